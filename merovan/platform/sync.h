// Synchronisation primitives and the tick count.
#pragma once

#include <cstdint>

namespace merovan::platform {

// Milliseconds since an arbitrary fixed point (the monotonic clock), wrapping at 2^32,
// like the system's tick count.
std::uint32_t tick_count();

// Identifier of the calling thread, stable for the thread's life.
std::uint32_t current_thread_id();

}  // namespace merovan::platform
