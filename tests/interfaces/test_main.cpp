// The interface tests keep their saved settings in a store of their own.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("merovan-interfaces-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  setenv("MEROVAN_DEBUG_OUTPUT", (dir / "debug.log").c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(dir);
  return result;
}
