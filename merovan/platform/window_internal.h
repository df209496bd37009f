// What the in-process message layer offers the cross-process transport. Internal to the
// platform layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "merovan/win_types.h"

namespace merovan::platform::detail {

struct WindowStamp {
  HWND window;
  std::int64_t created;  // monotonic clock in nanoseconds, the same for every process
};

// Creation order; the handle decides between equal stamps.
inline bool created_before(const WindowStamp& a, const WindowStamp& b) {
  return a.created != b.created ? a.created < b.created : a.window < b.window;
}

// Top-level windows of this process of the class, living, in creation order.
std::vector<WindowStamp> local_top_level_windows(const std::string& class_name);

// Waits until fd is readable or the time-out (milliseconds, negative for none) ends, handling
// messages sent to the calling thread's windows meanwhile. True when fd is readable.
bool wait_readable_serving_sends(int fd, int timeout_ms);

}  // namespace merovan::platform::detail
