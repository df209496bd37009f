// Message boxes. The library shows none itself: an application that has a window toolkit sets
// a hook that shows the box; without one the text goes to the debugger output and the box
// counts as answered with OK.
#pragma once

#include <cstdint>
#include <string_view>

#include "merovan/api.h"
#include "merovan/win_types.h"

namespace merovan::platform {

inline constexpr int kIdOk = 1;
inline constexpr std::uint32_t kMbIconExclamation = 0x30;  // with the single OK button (0)

// Shows the box (owner window, text, caption, style) and returns the button pressed.
using MessageBoxHook = int (*)(HWND owner, const char16_t* text, const char16_t* caption,
                               std::uint32_t style);

// Installs hook (null removes it) and returns the previous one.
MEROVAN_API MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

int ShowMessageBox(HWND owner, std::u16string_view text, std::u16string_view caption,
                   std::uint32_t style);

}  // namespace merovan::platform
