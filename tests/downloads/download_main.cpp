#include "download_main.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "merovan/platform/debugout.h"

namespace merovan::test {
namespace {
std::filesystem::path g_output;
}  // namespace

std::string debug_output() {
  std::ifstream in(g_output, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace merovan::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The channel is chosen at the first output of the process: point it at a fresh file.
  merovan::test::g_output = std::filesystem::temp_directory_path() /
                            ("merovan-downloads-debug-" + std::to_string(::getpid()) + ".txt");
  std::filesystem::remove(merovan::test::g_output);
  setenv(merovan::platform::kDebugOutputVariable, merovan::test::g_output.c_str(), 1);
  const int result = RUN_ALL_TESTS();
  std::filesystem::remove(merovan::test::g_output);
  return result;
}
