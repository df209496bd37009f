// What the result of a device's auto-configuration means, in one line for the people who run
// the tools (merovan configure, merovan-coinstall).
#pragma once

#include <string>

#include "merovan/coinstaller/adapter_config.h"
#include "merovan/win_types.h"

namespace merovan::coinstaller {

// The cause of a failed configuration, from its result and the note of the configuration
// (adapter_config.h): for a lock that was not obtained, whether the caller may not take it
// (not root), who held it, or what was wrong with it; the step that failed.
std::string DescribeConfigurationResult(DWORD result, const ConfigurationNote& note);

}  // namespace merovan::coinstaller
