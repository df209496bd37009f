// The settings tests keep the user's and the machine's registry in a directory of their own.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("merovan-settings-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  setenv("XDG_CONFIG_HOME", (dir / "user").c_str(), 1);
  setenv("MEROVAN_MACHINE_REGISTRY", (dir / "machine.sqlite").c_str(), 1);
  setenv("MEROVAN_DEBUG_OUTPUT", (dir / "debug.log").c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(dir);
  return result;
}
