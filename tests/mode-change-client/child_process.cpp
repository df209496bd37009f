/*
 * Starts a program with posix_spawnp, its standard input read from /dev/null and its standard
 * output and error sent into two pipes, reads both pipes to their end, then waits for the child
 * and reports its exit status, output and elapsed time. The child's environment is this process's,
 * minus entries that inherited rejects. The pipes are close-on-exec, and the parent closes its
 * write ends right after spawning, so its reads see end of file once the child has closed its
 * copies. Draining both pipes before waitpid keeps a child that writes more than a pipe holds from
 * blocking on a full pipe.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace vantrel::test {
namespace {

// The error number goes into a std::system_error with the failing call's name as its text.
[[noreturn]] void fail(const char* what, int error) {
  throw std::system_error(error, std::generic_category(), what);
}

bool inherited(std::string_view entry) {
  // The name is the part before the first '=', or the whole entry when there is none; it is
  // lowercased, so "HTTPS_PROXY" and "GRPC_TRACE" are both dropped.
  std::string name(entry.substr(0, entry.find('=')));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return !(name.ends_with("_proxy") || name.starts_with("grpc_"));
}

struct Pipe {
  std::array<int, 2> fd{-1, -1};
  Pipe() {
    // O_CLOEXEC keeps the pipe ends out of the child except those duplicated onto its standard
    // output and error.
    if (pipe2(fd.data(), O_CLOEXEC) != 0) fail("pipe2", errno);
  }
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) close(f);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void close_write() {
    close(fd[1]);
    fd[1] = -1;
  }
};

// Reads both pipes until the child has closed them.
void drain(Pipe& out, Pipe& err, ChildResult& result) {
  std::array<pollfd, 2> fds{{{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll", errno);
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A pipe already at its end has fd -1 and is skipped here; poll also ignores negative
      // descriptors.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      std::array<char, 4096> buffer{};
      const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

ChildResult run_child(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> env;
  // The entries point into environ itself, so env is valid only while the environment is
  // unchanged.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (inherited(*entry)) env.push_back(*entry);
  }
  env.push_back(nullptr);

  Pipe out;
  Pipe err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], STDERR_FILENO);

  ChildResult result;
  const auto start = std::chrono::steady_clock::now();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned =
      posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) fail("posix_spawn", spawned);
  // Without closing the parent's write ends, drain would never see end of file.
  out.close_write();
  err.close_write();

  drain(out, err, result);
  int status = 0;
  // Interrupted waits are retried; any other failure throws.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid", errno);
  }
  result.elapsed = std::chrono::steady_clock::now() - start;
  // A child ended by a signal reports -1.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace vantrel::test
