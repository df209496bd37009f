/*
 * Reads the file named by the debugger output environment variable as raw bytes, or returns an
 * empty string when the variable is unset.
 */
#include "debug_output.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "merovan/platform/debugout.h"

namespace merovan::test {

std::string debug_output() {
  const char* path = std::getenv(merovan::platform::kDebugOutputVariable);
  if (path == nullptr) return {};
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace merovan::test
