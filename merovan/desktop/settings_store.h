// Internals of the settings store shared by its files.
#pragma once

#include <string>
#include <string_view>

#include "merovan/platform/registry.h"

namespace merovan::desktop {

// The settings key's name below software\Kelderan for DeleteSettings and ExportSettings.
inline constexpr const char* kFixedProgramName = "MerovanWin";

// The dialog name of a window title: cut before the character preceding the first "(" when a
// ";" follows that "(" (at the "(" itself when it is the first character).
std::u16string dialog_name(std::u16string_view title);

// The dialog key "Dialogs\<name>" below the settings key, created when missing; created (when
// given) tells whether this call created the settings key or the dialog key. A key that is not
// open when the store refuses.
platform::registry::Key dialog_key(std::u16string_view name, bool* created = nullptr);

}  // namespace merovan::desktop
