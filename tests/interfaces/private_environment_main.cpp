// A test main that gives the test process a directory of its own, named after the program and
// the process, for its settings (XDG_CONFIG_HOME), trace log (MEROVAN_DEBUG_OUTPUT) and the
// sockets of its windows (XDG_RUNTIME_DIR), so that its windows neither see nor disturb other
// programs of the same user. The directory goes when the tests end.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  const std::string program = std::filesystem::path(argv[0]).filename().string();
  const auto dir = std::filesystem::temp_directory_path() / (program + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "runtime");
  std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
  setenv("MEROVAN_DEBUG_OUTPUT", (dir / "debug.log").c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(dir);
  return result;
}
