// Synchronisation objects (events, recursive mutexes, threads), waits with time-outs on one
// or several of them, and the tick count. Objects are named by handles (64-bit values) and
// released with close_handle; a closed handle never names another object.
#pragma once

#include <cstdint>
#include <functional>

#include "merovan/win_types.h"

namespace merovan::platform {

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 0x102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
inline constexpr DWORD STILL_ACTIVE = 259;

// Milliseconds since an arbitrary fixed point (the monotonic clock), wrapping at 2^32,
// like the system's tick count.
std::uint32_t tick_count();

// Suspends the calling thread for the given milliseconds.
void sleep_ms(DWORD milliseconds);

// Identifier of the calling thread, stable for the thread's life.
std::uint32_t current_thread_id();

// Events. An auto-reset event lets exactly one wait through per signal and resets itself;
// a manual-reset event lets every wait through until it is reset. 0 on failure.
HANDLE create_event(bool manual_reset, bool initially_signalled);
bool set_event(HANDLE event);
bool reset_event(HANDLE event);

// Recursive mutex: the owning thread may take it again and must release it as often.
// A wait on the handle takes it. release_mutex fails for a thread that does not own it.
HANDLE create_mutex(bool initially_owned);
bool release_mutex(HANDLE mutex);

// Waits with a time-out in milliseconds (INFINITE for none). Results: WAIT_OBJECT_0 + i for
// the object that satisfied the wait (the lowest index when several could), WAIT_TIMEOUT,
// WAIT_FAILED for a handle that names no waitable object.
DWORD wait_one(HANDLE object, DWORD timeout);
DWORD wait_any(const HANDLE* objects, DWORD count, DWORD timeout);

// Threads. The handle is signalled when the thread has ended, after the thread's windows and
// message queue are gone. thread_id, when not null, receives the new thread's identifier.
HANDLE create_thread(std::function<DWORD()> body, DWORD* thread_id = nullptr);
// The thread's result, or STILL_ACTIVE while it runs; false for a handle that is no thread.
bool thread_exit_code(HANDLE thread, DWORD& code);

enum class ThreadPriority { Normal, BelowNormal };
bool set_thread_priority(HANDLE thread, ThreadPriority priority);

// Releases the handle of any object of the platform layer (events, mutexes, threads, serial
// lines). A thread keeps running when its handle is closed.
bool close_handle(HANDLE handle);

}  // namespace merovan::platform
