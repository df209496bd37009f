// The sharing tests keep their settings, trace log and windows' sockets in a directory of
// their own, so that they neither see nor disturb other programs of the same user.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("merovan-sharing-" + std::to_string(::getpid()));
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
