// A point in time by which a wait of the co-installer must have ended. Every step that can
// block within such a wait (an ARP request, the pause between ARP requests, a discovery's
// pause and collection window) takes no more than what is left, so the wait ends by its
// deadline however long the steps inside it could take on their own.
#pragma once

#include <algorithm>
#include <cstdint>

#include "merovan/platform/sync.h"
#include "merovan/win_types.h"

namespace merovan::coinstaller {

class Deadline {
 public:
  // No deadline: every step takes its own time.
  static Deadline none() { return Deadline(); }
  static Deadline after(DWORD ms) {
    Deadline d;
    d.bounded_ = true;
    d.start_ = platform::tick_count();
    d.length_ = ms;
    return d;
  }

  bool bounded() const { return bounded_; }
  bool passed() const { return bounded_ && elapsed() >= length_; }
  // Milliseconds left (0 once passed; without a deadline, the largest value).
  DWORD remaining() const {
    if (!bounded_) return 0xFFFFFFFFu;
    const std::uint32_t spent = elapsed();
    return spent >= length_ ? 0 : length_ - spent;
  }
  // A step's own time, cut to what is left.
  DWORD cap(DWORD ms) const { return std::min(ms, remaining()); }

 private:
  Deadline() = default;
  std::uint32_t elapsed() const { return platform::tick_count() - start_; }

  bool bounded_ = false;
  std::uint32_t start_ = 0;
  DWORD length_ = 0;
};

}  // namespace merovan::coinstaller
