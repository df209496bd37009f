// Messages that the window tests and their second process exchange.
#pragma once

#include <cstdint>

#include "merovan/platform/window.h"

namespace merovan_test::peer {

inline constexpr UINT kAnswer = merovan::platform::WM_USER + 1;       // answered wParam + 100
inline constexpr UINT kAskBack = merovan::platform::WM_USER + 2;      // peer sends kAnswer(5) to wParam
inline constexpr UINT kPostBack = merovan::platform::WM_USER + 3;     // peer posts kPostedReply
inline constexpr UINT kPostedReply = merovan::platform::WM_USER + 4;  // (wParam + 1) to lParam
inline constexpr UINT kEnd = merovan::platform::WM_USER + 9;          // peer ends

// The answer to WM_COPYDATA: it shows that kind, size and every byte arrived.
inline LRESULT copy_data_answer(std::uint64_t kind, const void* data, DWORD size) {
  std::uint64_t sum = 0;
  for (DWORD i = 0; i < size; ++i) sum = sum * 31 + static_cast<const unsigned char*>(data)[i];
  return static_cast<LRESULT>((kind * 1000003 + sum * 7 + size) & 0x7FFFFFFFFFFFFFFF);
}

}  // namespace merovan_test::peer
