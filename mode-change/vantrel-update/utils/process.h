// Running a command-line program: the program is looked up on PATH (unless the name holds a
// slash), standard input is empty or fed from a buffer, standard output is discarded or
// captured, standard error is discarded, and the call waits for the program to end.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "error.h"

namespace vantrel::utils {

struct ProcessOptions {
  bool captureStdout = false;
  // Bytes written to the program's standard input, which is then closed. Without it the
  // program reads end of file.
  std::optional<std::string> stdinData;
};

// Standard output captured.
inline ProcessOptions capturingStdout() {
  ProcessOptions options;
  options.captureStdout = true;
  return options;
}

// Standard input fed from the data.
inline ProcessOptions feedingStdin(std::string data) {
  ProcessOptions options;
  options.stdinData = std::move(data);
  return options;
}

struct ProcessOutcome {
  bool exited = false;           // ended by exit (else killed by a signal)
  int exitStatus = 0;            // valid when exited
  int signal = 0;                // valid when !exited
  std::string stdoutText;        // captured output
  std::size_t stdinWritten = 0;  // bytes of stdinData the program accepted
  // Why feeding standard input stopped early (the program closed it, say); none when every
  // byte was accepted.
  std::optional<Error> stdinError;

  bool succeeded() const { return exited && exitStatus == 0; }
  // "exit status N" or "signal: N"; empty on success.
  std::string failureText() const;
};

// An error only when the program could not be started or its pipes failed; a program that
// ran is reported in the outcome whatever its exit status.
Result<ProcessOutcome> runProcess(const std::vector<std::string>& argv,
                                  const ProcessOptions& options = {});

// runProcess, with a non-zero exit status or a signal turned into an error as well.
Result<ProcessOutcome> runChecked(const std::vector<std::string>& argv,
                                  const ProcessOptions& options = {});

// The text quoted for a POSIX shell: single quotes, with embedded single quotes escaped.
std::string shellQuote(const std::string& text);

}  // namespace vantrel::utils
