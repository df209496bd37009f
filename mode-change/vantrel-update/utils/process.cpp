/*
 * Starts a program with posix_spawnp, wiring its standard streams through spawn file actions, then
 * pumps input and output with poll until both are closed, and only then reaps the child with
 * waitpid. Pumping must finish before the wait: a child blocked on a full output pipe would
 * otherwise never exit. Fd and FileActions release descriptors and spawn actions on every return
 * path, so the early error returns leave nothing open. runProcess reports how the program ended in
 * a ProcessOutcome; runChecked turns an unsuccessful ending into an error.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vantrel::utils {
namespace {

std::string errnoText(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // Closes the held descriptor before taking the new one; reset() without an argument only closes.
  // Copying is deleted so no two Fd objects close the same descriptor.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// posix_spawn_file_actions_t with automatic destruction.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

// Feeds the program's standard input and collects its standard output until both are done.
// Standard input is a socket so that a program that stops reading gives EPIPE, not SIGPIPE.
MaybeError pumpPipes(Fd& input, Fd& output, const std::string& data, const std::string& program,
                     ProcessOutcome& outcome) {
  // offset counts the bytes of data already sent; with empty data, input is closed at once so the
  // program reads end of file.
  std::size_t offset = 0;
  if (input.get() >= 0 && data.empty()) input.reset();
  // The loop ends only when both are closed: input once all data is sent or a send fails, output
  // at end of file.
  while (input.get() >= 0 || output.get() >= 0) {
    pollfd fds[2];
    nfds_t count = 0;
    if (input.get() >= 0) fds[count++] = {input.get(), POLLOUT, 0};
    if (output.get() >= 0) fds[count++] = {output.get(), POLLIN, 0};
    // A timeout of -1 waits without limit; after EINTR the sets are rebuilt from whichever
    // descriptors are still open.
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return Error(errnoText("poll", errno));
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == input.get()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error, and MSG_DONTWAIT keeps a large
        // remainder from blocking the loop, so a partial send is normal.
        ssize_t n = ::send(input.get(), data.data() + offset, data.size() - offset,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        // The socket filled since poll: the next descriptor is handled and poll waits again.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n < 0) {  // the program closed its input: what it took is all it gets
          outcome.stdinError = Error(errnoText("write to " + program + "'s standard input", errno));
          input.reset();
          continue;
        }
        offset += static_cast<std::size_t>(n);
        outcome.stdinWritten = offset;
        if (offset == data.size()) input.reset();
      } else {
        char buffer[4096];
        ssize_t n = ::read(output.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A read failure ends the pump with an error; runProcess still reaps the child before
        // returning it.
        if (n < 0) return Error(errnoText("read", errno));
        if (n == 0) {
          output.reset();
          continue;
        }
        outcome.stdoutText.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// Exit with status 3 gives "exit status 3"; termination by SIGKILL gives "signal: 9".
std::string ProcessOutcome::failureText() const {
  if (succeeded()) return {};
  if (exited) return "exit status " + std::to_string(exitStatus);
  return "signal: " + std::to_string(signal);
}

Result<ProcessOutcome> runProcess(const std::vector<std::string>& argv,
                                  const ProcessOptions& options) {
  // An empty argv would leave no program name for args[0].
  if (argv.empty()) return Error("no program given");

  FileActions actions;
  Fd parentIn, childIn, parentOut, childOut;
  if (options.stdinData) {
    int pair[2];
    // SOCK_CLOEXEC, like O_CLOEXEC on the pipe, keeps both ends out of the program; only the
    // descriptor dup2 places on standard input survives the exec, since dup2 clears the flag on
    // its target.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      return Error(errnoText("socketpair", errno));
    parentIn.reset(pair[0]);
    childIn.reset(pair[1]);
    ::shutdown(parentIn.get(), SHUT_RD);
    posix_spawn_file_actions_adddup2(actions.get(), childIn.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (options.captureStdout) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Error(errnoText("pipe", errno));
    parentOut.reset(pipeFds[0]);
    childOut.reset(pipeFds[1]);
    posix_spawn_file_actions_adddup2(actions.get(), childOut.get(), STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Standard error always goes to /dev/null, whatever the options.
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The posix_spawn signature takes char* arguments; the strings belong to argv, which outlives
  // the call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawnp returns its error number instead of setting errno, so rc is what errnoText
  // receives.
  int rc = ::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
  if (rc != 0) return Error(errnoText("cannot start " + argv[0], rc));
  // The parent must drop the child ends: its own copy of the pipe's write end would otherwise keep
  // the output open, and the pump would never see end of file.
  childIn.reset();
  childOut.reset();

  ProcessOutcome outcome;
  MaybeError pumpError =
      pumpPipes(parentIn, parentOut, options.stdinData ? *options.stdinData : std::string(),
                argv[0], outcome);
  parentIn.reset();
  parentOut.reset();

  int status = 0;
  // The wait runs even when the pump failed, so the child is always reaped; EINTR retries.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error(errnoText("wait", errno));
  }
  // A pump failure takes precedence over the exit status, but only after the child was reaped. A
  // refused standard input is not such a failure: it stays in stdinError.
  if (pumpError) return *pumpError;
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exitStatus = WEXITSTATUS(status);
  } else {
    // A status that is neither an exit nor a signal leaves signal at 0.
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return outcome;
}

Result<ProcessOutcome> runChecked(const std::vector<std::string>& argv,
                                  const ProcessOptions& options) {
  auto result = runProcess(argv, options);
  // A program that could not start passes through as the same error.
  if (result && !result.value().succeeded()) return Error(result.value().failureText());
  return result;
}

// Each embedded quote becomes '\'' (close the quote, an escaped quote, reopen): it's becomes
// 'it'\''s'.
std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += "'";
  return quoted;
}

}  // namespace vantrel::utils
