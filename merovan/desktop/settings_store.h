// Internals of the settings store shared by its files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/hresult.h"
#include "merovan/platform/registry.h"

namespace merovan::desktop {

// The settings key's name below software\Kelderan for DeleteSettings and ExportSettings.
inline constexpr const char* kFixedProgramName = "MerovanWin";

// Stored UTF-16 text: little-endian units (with a terminator when asked) and back (an odd last
// byte is dropped).
std::vector<std::uint8_t> utf16le_bytes(std::u16string_view text, bool terminated);
std::u16string utf16le_text(std::span<const std::uint8_t> bytes);

// The dialog name of a window title: cut before the character preceding the first "(" when a
// ";" follows that "(" (at the "(" itself when it is the first character).
std::u16string dialog_name(std::u16string_view title);

// A hive's root key for the settings store. When the hive's file was found damaged or cannot be
// used, the calling thread's error record says which file and why (the registry has written the
// line on the debugger output).
platform::registry::Key hive_root(platform::registry::Root hive);

// E_FAIL for a write the store could not make; when the registry said why (a read-only, full,
// locked or damaged file), the calling thread's error record says so too.
HRESULT write_failed();

// Tells what went wrong in the settings store: a line on the debugger output and the calling
// thread's error record, whose description is text.
void report_settings_problem(const std::string& text);

// The dialog key "Dialogs\<name>" below the settings key, created when missing; created (when
// given) tells whether this call created the settings key or the dialog key. A key that is not
// open when the store refuses.
platform::registry::Key dialog_key(std::u16string_view name, bool* created = nullptr);

}  // namespace merovan::desktop
