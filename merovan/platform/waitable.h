// Objects a thread can wait on, and the wait that the message queue's wait also uses.
// Internal to the platform layer.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "merovan/platform/handle_table.h"
#include "merovan/platform/thread_context.h"

namespace merovan::platform::detail {

class Waitable : public HandleObject {
 public:
  // With mutex held: true when a wait by thread tid is satisfied now; the wait then takes
  // what it waited for (an auto-reset event is reset, a mutex becomes owned).
  virtual bool try_acquire_locked(std::uint32_t tid) = 0;

  void add_waiter(Waker* w);
  void remove_waiter(Waker* w);
  // With mutex held: wake every waiting thread; they compete for the object again.
  void wake_waiters_locked();

  std::mutex mutex;

 private:
  std::vector<Waker*> waiters_;
};

// Waits until one of the n objects is acquired (result WAIT_OBJECT_0 + its index, the lowest
// index first), until input_ready returns true (result WAIT_OBJECT_0 + n), or until the
// time-out in milliseconds (WAIT_TIMEOUT; INFINITE waits without limit). WAIT_FAILED when a
// handle names no waitable object or n is above MAXIMUM_WAIT_OBJECTS. input_ready is called
// from the waiting thread; whoever makes it true must wake that thread's waker. sleeper, when
// given, sleeps in place of Waker::sleep (with the waker armed and the time-out in milliseconds,
// negative for none); it may run other work, after which every condition is checked again.
DWORD wait_any(const HANDLE* handles, DWORD n, DWORD timeout,
               const std::function<bool()>& input_ready,
               const std::function<void(Waker&, int)>& sleeper = {});

}  // namespace merovan::platform::detail
