// Per-thread state of the platform layer: the thread's wake-up channel and the clean-up work
// that upper components attach to a thread. Internal to the platform layer.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

namespace merovan::platform::detail {

// One per thread. Every blocking wait of the platform layer (object waits, message waits,
// sends) sleeps on the waiting thread's waker; whoever changes a condition the thread may be
// waiting for calls wake() afterwards.
//
// Protocol of a waiting loop: do any work that may run callbacks, then arm(), then check the
// conditions (no callbacks between arm() and sleep()), then sleep(). A wake() that happens
// after arm() makes the next sleep() return at once, so no wake-up is lost.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  void arm() { armed_.store(true); }
  void disarm() { armed_.store(false); }
  void wake();
  // Sleeps until woken, until the time-out (milliseconds, negative for none) or, when
  // extra_fd is not -1, until that descriptor is readable. Returns true when extra_fd is
  // readable. Spurious returns are allowed; callers re-check their conditions.
  bool sleep(int timeout_ms, int extra_fd = -1);
  // The descriptor that becomes readable when the armed waker is woken, for a wait that lets
  // another event loop sleep in its place (sleep(0) afterwards takes the wake-up).
  int descriptor() const { return fd_; }

 private:
  int fd_;
  std::atomic<bool> armed_{false};
};

class ThreadContext {
 public:
  static ThreadContext& current();
  ~ThreadContext();

  Waker& waker() { return waker_; }
  // Work to run when the thread ends (in reverse order of registration).
  void at_exit(std::function<void()> action) { exit_actions_.push_back(std::move(action)); }
  // Runs the exit work now; the thread's own wrapper calls it before it reports its end.
  void finish();

 private:
  ThreadContext() = default;
  Waker waker_;
  std::vector<std::function<void()>> exit_actions_;
};

}  // namespace merovan::platform::detail
