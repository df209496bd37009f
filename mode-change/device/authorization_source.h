// Where the device host takes the authorization string from: the environment variable
// VANTREL_AUTHORIZATION when it is set, otherwise a configuration file that only its owner may
// read or write (mode 0600). Either way the value must be 6 visible ASCII characters (! to ~).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "utils/error.h"

namespace vantrel::device {

inline constexpr const char* kAuthorizationVariable = "VANTREL_AUTHORIZATION";

utils::Result<std::string> loadAuthorization(const std::optional<std::string>& environmentValue,
                                             const std::filesystem::path& configFile);

}  // namespace vantrel::device
