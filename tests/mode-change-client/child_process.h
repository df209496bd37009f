// Runs a program as a child process and collects what it writes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vantrel::test {

struct ChildResult {
  int exit_status = -1;  // exit status, or -1 when the child did not exit normally
  std::string out;       // everything written to standard output
  std::string err;       // everything written to standard error
  std::chrono::steady_clock::duration elapsed{};
};

// Runs `program` with `arguments`. The child gets this process's environment without proxy
// settings and gRPC tracing variables, so it dials its target directly and logs only its own
// lines.
ChildResult run_child(const std::string& program, const std::vector<std::string>& arguments = {});

}  // namespace vantrel::test
