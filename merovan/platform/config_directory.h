// The user's private configuration directory of the library, where the user's registry hive and
// the key of the per-user data protection live. Internal to the platform layer.
#pragma once

#include <filesystem>

namespace merovan::platform::detail {

// $XDG_CONFIG_HOME/merovan (an absolute XDG_CONFIG_HOME only), else ~/.config/merovan; empty
// when neither can be named. Nothing is created.
std::filesystem::path user_config_directory();

// Creates the directory (and its parents) when missing and makes it accessible to its owner
// only. False when it cannot be made.
bool make_private_directory(const std::filesystem::path& dir);

}  // namespace merovan::platform::detail
