/*
 * Finds or creates a per-user directory for runtime files, accepting it only if it is a real
 * directory owned by the caller with no group or other permissions.
 */
#include "merovan/platform/runtime_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace merovan::platform::detail {
namespace {

bool private_directory(const std::string& path) {
  // An existing path is accepted here and vetted by the checks below.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat does not follow links, so a symbolic link planted at the path fails S_ISDIR.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::string private_runtime_directory(const std::string& name) {
  std::string base;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Only absolute values count; a relative or empty variable falls back to TMPDIR or /tmp.
  if (runtime != nullptr && runtime[0] == '/') {
    base = runtime;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
    // The uid in the name, e.g. /tmp/merovan-1000, keeps users apart, and the directory is vetted
    // like the final one.
    base += "/merovan-" + std::to_string(::geteuid());
    if (!private_directory(base)) return {};
  }
  std::string path = base + "/" + name;
  return private_directory(path) ? path : std::string{};
}

}  // namespace merovan::platform::detail
