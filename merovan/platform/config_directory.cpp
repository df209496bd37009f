/*
 * Names the per-user configuration directory from the environment, following the XDG
 * base-directory rule, and creates it for its owner only.
 */
#include "merovan/platform/config_directory.h"

#include <cstdlib>
#include <system_error>

namespace merovan::platform::detail {

std::filesystem::path user_config_directory() {
  std::filesystem::path base;
  // A relative XDG_CONFIG_HOME is ignored. An empty one also fails the slash test, so HOME is used
  // instead.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  return base / "merovan";
}

bool make_private_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  // create_directories leaves an existing directory's mode unchanged, so the permissions are set
  // afterwards in either case.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  return !ec;
}

}  // namespace merovan::platform::detail
