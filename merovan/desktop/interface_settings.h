// The per-user settings key of the desktop library.
#pragma once

#include <string>

#include "merovan/platform/registry.h"

namespace merovan::desktop {

// The program name: the host executable's file name without its directory and without
// everything from its first dot.
std::string program_name();

// Opens (creating when missing) software\Kelderan\<program name> in the user's hive; disposition
// (when given) tells whether it was created. A key that is not open on failure.
platform::registry::Key open_settings_key(platform::registry::Disposition* disposition);

}  // namespace merovan::desktop
