// Shortcut files. The system's shell links have no Linux counterpart; symbolic links stand in
// for them.
#pragma once

#include <optional>
#include <string>

namespace merovan::platform {

// The target of the symbolic link at path (made absolute against the link's directory when
// it is relative), or nothing when path is not a symbolic link.
std::optional<std::string> ResolveShortcut(const std::string& path);

}  // namespace merovan::platform
