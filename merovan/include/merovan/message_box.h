// Message boxes of the library (the protocol registry's warnings). The library shows none
// itself: an application with a window toolkit installs a hook that shows the box; without one
// the text goes to the debugger output and the box counts as answered with OK (1).
#pragma once

#include <cstdint>

#include "merovan/api.h"
#include "merovan/win_types.h"

// Shows the box (owner window, text, caption, style such as 0x30 for an exclamation icon and
// an OK button) and returns the button pressed (1 for OK).
using MessageBoxHook = int (*)(HWND owner, const char16_t* text, const char16_t* caption,
                               std::uint32_t style);

// Installs hook (null removes it) and returns the previous one.
MEROVAN_API MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);
