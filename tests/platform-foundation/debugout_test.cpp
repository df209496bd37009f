#include "merovan/platform/debugout.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs body in a child process with the channel variable set to `file` (or unset when empty)
// and its standard error going to a pipe; returns what arrived on the pipe.
template <typename Body>
std::string run_child(const std::string& file, Body body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[0]);
    if (file.empty()) {
      ::unsetenv(merovan::platform::kDebugOutputVariable);
    } else {
      ::setenv(merovan::platform::kDebugOutputVariable, file.c_str(), 1);
    }
    body();
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string received;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    received.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return received;
}

TEST(DebugOutput, StandardErrorByDefault) {
  EXPECT_EQ(run_child("", [] { merovan::platform::debug_output("one line\n"); }), "one line\n");
}

TEST(DebugOutput, AppendsToTheFileTheVariableNames) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("merovan-debugout-" + std::to_string(::getpid()) + ".txt");
  {
    std::ofstream(file) << "earlier\n";
  }
  const std::string onStderr = run_child(file.string(), [] {
    merovan::platform::debug_output("first\n");
    merovan::platform::debug_output("second\n");
  });
  EXPECT_EQ(onStderr, "");
  std::stringstream content;
  content << std::ifstream(file).rdbuf();
  EXPECT_EQ(content.str(), "earlier\nfirst\nsecond\n");
  std::filesystem::remove(file);
}

// A symbolic link in the variable's place (in a directory others may write to, such as /tmp)
// does not lead the output into the file it points at.
TEST(DebugOutput, ASymbolicLinkIsNotFollowed) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("merovan-debugout-link-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "target") << "kept\n"; }
  std::filesystem::create_symlink(dir / "target", dir / "link");
  const std::string onStderr =
      run_child((dir / "link").string(), [] { merovan::platform::debug_output("line\n"); });
  EXPECT_EQ(onStderr, "line\n");
  std::stringstream content;
  content << std::ifstream(dir / "target").rdbuf();
  EXPECT_EQ(content.str(), "kept\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
