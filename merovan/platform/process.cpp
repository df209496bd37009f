/*
 * Reads the /proc/self/exe link, which names the running executable; failure gives an empty path.
 */
#include "merovan/platform/process.h"

#include <unistd.h>

#include <climits>

namespace merovan::platform {

std::string executable_path() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string{};
}

}  // namespace merovan::platform
