// Message boxes, shown through the hook that the application sets (merovan/message_box.h);
// without one the text goes to the debugger output and the box counts as answered with OK.
#pragma once

#include <cstdint>
#include <string_view>

#include "merovan/message_box.h"
#include "merovan/win_types.h"

namespace merovan::platform {

inline constexpr int kIdOk = 1;
inline constexpr std::uint32_t kMbIconExclamation = 0x30;  // with the single OK button (0)

int ShowMessageBox(HWND owner, std::u16string_view text, std::u16string_view caption,
                   std::uint32_t style);

}  // namespace merovan::platform
