// The widget tests run on Qt's offscreen platform, with their own settings store, and load the
// widget module that the build made.
#include <unistd.h>

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "merovan/message_parser.h"

int main(int argc, char** argv) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("merovan-widgets-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  setenv("XDG_CONFIG_HOME", (dir / "user").c_str(), 1);
  setenv("MEROVAN_MACHINE_REGISTRY", (dir / "machine.sqlite").c_str(), 1);
  setenv("MEROVAN_DEBUG_OUTPUT", (dir / "debug.log").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("MEROVAN_WIDGETS_MODULE", MEROVAN_WIDGETS_MODULE_PATH, 0);
  QApplication app(argc, argv);
  InitMessageParser();  // the built-in schema: protocol 0 has the sample's enumerations
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(dir);
  return result;
}
