// The device host program, run as built: where it takes the authorization from, and a clean
// stop on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fake_device.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// The host program started with the given arguments and environment; its standard error is
// read until `until` appears or the stream ends.
struct HostRun {
  pid_t pid = -1;
  std::string stderrText;
};

HostRun startHost(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, const std::string& until) {
  int pipeFds[2];
  EXPECT_EQ(::pipe(pipeFds), 0);
  posix_spawn_file_actions_t actions;
  // Creates the pipe that will carry the child's standard error back to this process.
  posix_spawn_file_actions_init(&actions);
  // In the child, the pipe's write end becomes standard error, so everything the program logs
  // arrives in the parent's read loop.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  // The child drops its copy of the read end, so the pipe has only one reader: this process.
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<std::string> argv = {VANTREL_UPDATE_SERVICE_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args, env;
  // These pointers point into the strings of `argv` and `envCopy`, so both vectors must outlive
  // the `posix_spawn` call.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // The copy exists because `data()` on a const string gives `const char*`, while the spawn call
  // takes `char*`. An empty `environment` gives the child no variables at all.
  std::vector<std::string> envCopy = environment;
  for (auto& e : envCopy) env.push_back(e.data());
  env.push_back(nullptr);

  HostRun run;
  EXPECT_EQ(::posix_spawn(&run.pid, args[0], &actions, nullptr, args.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  char buffer[512];
  ssize_t n = 0;
  // `until` is checked before each read, so reading stops at the first chunk that completes it.
  // Reading also stops at end of stream or on a read error (`n <= 0`). With a marker the program
  // never prints, reading lasts until the program closes its standard error.
  while (run.stderrText.find(until) == std::string::npos &&
         (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
    run.stderrText.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  return run;
}

int waitForExit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Shell-style result: the exit code, or 128 plus the signal number. For example, a death by
  // SIGTERM gives 143 and SIGKILL gives 137, so 0 after a signal means the program handled it and
  // exited normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class HostProgram : public ::testing::Test {
 protected:
  FakeDevice device;
  const fs::path authFile = device.root() / "auth";
  std::vector<std::string> arguments() const {
    // Port 0 lets the program pick a free port; its log line reports the chosen one.
    return {"--listen",    "127.0.0.1:0",    "--work-dir", device.workDir().string(),
            "--auth-file", authFile.string()};
  }
  void writeAuth(const std::string& content, fs::perms mode) const {
    FakeDevice::writeFile(authFile, content);
    // The mode is set after the content is written, so each case controls the final permissions.
    fs::permissions(authFile, mode);
  }
};

TEST_F(HostProgram, StartsWithAnOwnerOnlyAuthorizationFileAndStopsOnSigterm) {
  writeAuth("a1b2c3\n", fs::perms::owner_read | fs::perms::owner_write);
  HostRun run = startHost(arguments(), {}, "listening on");
  ASSERT_NE(run.stderrText.find("listening on 127.0.0.1:0 (port "), std::string::npos)
      << run.stderrText;
  // The secret from the file must not appear anywhere in the log.
  EXPECT_EQ(run.stderrText.find("a1b2c3"), std::string::npos);
  ::kill(run.pid, SIGTERM);
  EXPECT_EQ(waitForExit(run.pid), 0);
}

TEST_F(HostProgram, RefusesAMissingWeakOrReadableAuthorization) {
  struct Case {
    std::string name;
    std::string fileContent;  // empty: no file
    fs::perms mode;
    std::vector<std::string> environment;
    std::string message;
  };
  const auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  const std::vector<Case> cases = {
      {"readable by others",
       "a1b2c3",
       ownerOnly | fs::perms::group_read | fs::perms::others_read,
       {},
       "must be a regular file of mode 0600"},
      {"no file, no variable", "", ownerOnly, {}, "No such file or directory"},
      {"five characters", "a1b2c", ownerOnly, {}, "exactly 6 visible ASCII characters (! to ~)"},
      {"variable of seven",
       "a1b2c3",
       ownerOnly,
       {"VANTREL_AUTHORIZATION=a1b2c3d"},
       "VANTREL_AUTHORIZATION: the authorization must be exactly 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's file, so "no file, no variable" really starts without one.
    fs::remove(authFile);
    if (!c.fileContent.empty()) writeAuth(c.fileContent, c.mode);
    // The marker is never printed, so all of standard error is collected until the program exits.
    HostRun run = startHost(arguments(), c.environment, "\x01never");
    // Every refusal ends with exit code 1.
    EXPECT_EQ(waitForExit(run.pid), 1);
    EXPECT_NE(run.stderrText.find(c.message), std::string::npos) << run.stderrText;
  }
}

TEST_F(HostProgram, TakesTheAuthorizationFromTheEnvironment) {
  // No authorization file is written in this test, so the program can only have taken the value
  // from the variable.
  HostRun run = startHost(arguments(), {"VANTREL_AUTHORIZATION=z9y8x7"}, "listening on");
  ASSERT_NE(run.stderrText.find("listening on"), std::string::npos) << run.stderrText;
  ::kill(run.pid, SIGINT);
  EXPECT_EQ(waitForExit(run.pid), 0);
}

}  // namespace
}  // namespace vantrel::test
