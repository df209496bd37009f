// Registry keys of the library's callers (HKEY) and the platform's keys behind them.
#pragma once

#include "merovan/platform/registry.h"
#include "merovan/registry_key.h"

namespace merovan::desktop {

// The key a caller's handle names: a hive's root for HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE,
// the opened key for a handle of RegOpenKeyExW / RegCreateKeyExW / OpenMerovanKey, else a key
// that is not open.
platform::registry::Key key_of(HKEY key);

// A new caller's handle for an open key.
HKEY handle_of(platform::registry::Key key);

}  // namespace merovan::desktop
