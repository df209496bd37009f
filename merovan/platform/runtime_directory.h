// The user's private runtime directory, where the platform layer keeps its sockets.
// Internal to the platform layer.
#pragma once

#include <string>

namespace merovan::platform::detail {

// A directory named `name` inside $XDG_RUNTIME_DIR, or, when that is not set, inside a
// directory of our own for this user in the temporary directory. Both are created with mode
// 0700 when missing and refused (empty result) unless they are real directories of the
// calling user that nobody else can enter.
std::string private_runtime_directory(const std::string& name);

}  // namespace merovan::platform::detail
