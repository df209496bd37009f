/*
 * Follows one symbolic link step with std::filesystem, using error codes so that a failure returns
 * nothing instead of throwing.
 */
#include "merovan/platform/shortcut.h"

#include <filesystem>
#include <system_error>

namespace merovan::platform {

std::optional<std::string> ResolveShortcut(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path link(path);
  if (!std::filesystem::is_symlink(link, ec) || ec) return std::nullopt;
  std::filesystem::path target = std::filesystem::read_symlink(link, ec);
  if (ec) return std::nullopt;
  // A relative target such as ../c from the link /a/b/lnk becomes /a/b/../c, which normalises to
  // /a/c.
  if (target.is_relative()) target = link.parent_path() / target;
  return target.lexically_normal().string();
}

}  // namespace merovan::platform
