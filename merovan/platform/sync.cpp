/*
 * Implements events, recursive mutexes and thread objects as Waitable entries of the handle table,
 * and one wait routine that serves all of them. Each Waitable keeps its state under its own mutex,
 * along with a list of Waker pointers. A state change that can satisfy a wait calls
 * wake_waiters_locked while it still holds that mutex. wait_any first tries every object without
 * registering, then registers the thread's waker with each one and loops through arm, check and
 * sleep until it acquires an object, input is ready or the deadline passes.
 */
#include "merovan/platform/sync.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "merovan/platform/waitable.h"

namespace merovan::platform {
namespace detail {

void Waitable::add_waiter(Waker* w) {
  std::lock_guard lock(mutex);
  waiters_.push_back(w);
}

void Waitable::remove_waiter(Waker* w) {
  std::lock_guard lock(mutex);
  auto it = std::find(waiters_.begin(), waiters_.end(), w);
  if (it != waiters_.end()) waiters_.erase(it);
}

// The caller must already hold mutex; waiters_ is only changed under it, so the list cannot shift
// during the loop.
void Waitable::wake_waiters_locked() {
  for (auto* w : waiters_) w->wake();
}

DWORD wait_any(const HANDLE* handles, DWORD n, DWORD timeout,
               const std::function<bool()>& input_ready,
               const std::function<void(Waker&, int)>& sleeper) {
  // An n of 0 is accepted here, so a wait can depend on input_ready alone; the public wait_any
  // rejects it.
  if (n > MAXIMUM_WAIT_OBJECTS || (n > 0 && handles == nullptr)) return WAIT_FAILED;
  // A wait on one or a few objects allocates nothing.
  std::array<std::shared_ptr<Waitable>, 4> few;
  // For n up to 4 the array is used and the vector stays empty; an n of 10 allocates a vector of
  // 10.
  std::vector<std::shared_ptr<Waitable>> many(n > few.size() ? n : 0);
  std::shared_ptr<Waitable>* objects = n > few.size() ? many.data() : few.data();
  for (DWORD i = 0; i < n; ++i) {
    objects[i] = detail::cached_lookup_as<Waitable>(handles[i]);
    if (!objects[i]) return WAIT_FAILED;
  }

  const auto tid = current_thread_id();
  // Most waits find an object free at once: no clock and no waiter registration for them.
  for (DWORD i = 0; i < n; ++i) {
    std::lock_guard lock(objects[i]->mutex);
    if (objects[i]->try_acquire_locked(tid)) return WAIT_OBJECT_0 + i;
  }
  if (input_ready && input_ready()) return WAIT_OBJECT_0 + n;
  if (timeout == 0) return WAIT_TIMEOUT;

  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout);
  auto& waker = ThreadContext::current().waker();
  for (DWORD i = 0; i < n; ++i) objects[i]->add_waiter(&waker);

  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    waker.arm();
    bool done = false;
    for (DWORD i = 0; i < n && !done; ++i) {
      std::lock_guard lock(objects[i]->mutex);
      if (objects[i]->try_acquire_locked(tid)) {
        result = WAIT_OBJECT_0 + i;
        done = true;
      }
    }
    if (!done && input_ready && input_ready()) {
      result = WAIT_OBJECT_0 + n;
      done = true;
    }
    if (done) break;
    int sleep_ms = -1;
    if (timeout != INFINITE) {
      // Rounding up keeps a small remainder, such as 0.3 ms, from becoming a zero-length sleep
      // that would spin; the clamp to 2^30 keeps the value within an int.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
      if (left <= 0) break;
      sleep_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    if (sleeper) {
      sleeper(waker, sleep_ms);
    } else {
      waker.sleep(sleep_ms);
    }
  }
  waker.disarm();
  // Waiters are removed on every exit from the loop, including a timeout, so no object keeps a
  // pointer to this waker after the wait ends.
  for (DWORD i = 0; i < n; ++i) objects[i]->remove_waiter(&waker);
  return result;
}

namespace {

class Event : public Waitable {
 public:
  Event(bool manual, bool signalled) : manual_(manual), signalled_(signalled) {}
  bool try_acquire_locked(std::uint32_t) override {
    if (!signalled_) return false;
    if (!manual_) signalled_ = false;
    return true;
  }
  void set(bool signalled) {
    std::lock_guard lock(mutex);
    signalled_ = signalled;
    // Resetting wakes nobody, because no wait can be satisfied by it.
    if (signalled) wake_waiters_locked();
  }

 private:
  const bool manual_;
  bool signalled_;
};

class Mutex : public Waitable {
 public:
  // An owner_ of 0 means no owner, so an initially owned mutex starts with count 1.
  explicit Mutex(std::uint32_t owner) : owner_(owner), count_(owner ? 1 : 0) {}
  bool try_acquire_locked(std::uint32_t tid) override {
    if (count_ != 0 && owner_ != tid) return false;
    owner_ = tid;
    ++count_;
    return true;
  }
  bool release(std::uint32_t tid) {
    std::lock_guard lock(mutex);
    if (count_ == 0 || owner_ != tid) return false;
    // Waiters are woken only when the last recursive hold is released: after two acquires, the
    // first release returns true without waking anyone.
    if (--count_ == 0) {
      owner_ = 0;
      wake_waiters_locked();
    }
    return true;
  }

 private:
  std::uint32_t owner_;
  std::uint32_t count_;
};

class Thread : public Waitable {
 public:
  // Acquiring does not consume the end, so every waiter on an ended thread gets through.
  bool try_acquire_locked(std::uint32_t) override { return ended_; }
  void end(DWORD code) {
    std::lock_guard lock(mutex);
    code_ = code;
    ended_ = true;
    wake_waiters_locked();
  }
  DWORD exit_code() {
    std::lock_guard lock(mutex);
    return ended_ ? code_ : STILL_ACTIVE;
  }
  std::uint32_t tid = 0;

 private:
  bool ended_ = false;
  DWORD code_ = 0;
};

}  // namespace
}  // namespace detail

using detail::handle_lookup_as;

void sleep_ms(DWORD milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::uint32_t tick_count() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  // Truncating to 32 bits gives the wrap at 2^32 ms, about 49.7 days.
  return static_cast<std::uint32_t>(ms);
}

std::uint32_t current_thread_id() {
  thread_local const auto tid = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  return tid;
}

HANDLE create_event(bool manual_reset, bool initially_signalled) {
  return detail::handle_insert(std::make_shared<detail::Event>(manual_reset, initially_signalled));
}

bool set_event(HANDLE event) {
  auto e = detail::cached_lookup_as<detail::Event>(event);
  if (e) e->set(true);
  return e != nullptr;
}

bool reset_event(HANDLE event) {
  auto e = handle_lookup_as<detail::Event>(event);
  if (e) e->set(false);
  return e != nullptr;
}

HANDLE create_mutex(bool initially_owned) {
  return detail::handle_insert(
      std::make_shared<detail::Mutex>(initially_owned ? current_thread_id() : 0));
}

bool release_mutex(HANDLE mutex) {
  auto m = detail::cached_lookup_as<detail::Mutex>(mutex);
  return m && m->release(current_thread_id());
}

DWORD wait_one(HANDLE object, DWORD timeout) { return wait_any(&object, 1, timeout); }

DWORD wait_any(const HANDLE* objects, DWORD count, DWORD timeout) {
  if (count == 0) return WAIT_FAILED;
  return detail::wait_any(objects, count, timeout, {});
}

HANDLE create_thread(std::function<DWORD()> body, DWORD* thread_id) {
  auto thread = std::make_shared<detail::Thread>();
  auto started = std::make_shared<detail::Event>(true, false);
  try {
    // The lambda holds shared ownership of thread and started, so both live beyond the handles
    // that are closed or returned below.
    std::thread([thread, started, body = std::move(body)] {
      thread->tid = current_thread_id();
      started->set(true);
      DWORD code = body();
      // Windows and the message queue of the thread go before the thread counts as ended.
      detail::ThreadContext::current().finish();
      thread->end(code);
    }).detach();
  } catch (const std::system_error&) {
    return 0;
  }
  HANDLE latch = detail::handle_insert(started);
  // Waiting on started guarantees tid has been written before it is read; the event's mutex orders
  // the write before the read.
  wait_one(latch, INFINITE);
  detail::handle_close(latch);
  if (thread_id) *thread_id = thread->tid;
  return detail::handle_insert(thread);
}

bool thread_exit_code(HANDLE thread, DWORD& code) {
  auto t = handle_lookup_as<detail::Thread>(thread);
  if (!t) return false;
  code = t->exit_code();
  return true;
}

bool set_thread_priority(HANDLE thread, ThreadPriority priority) {
  auto t = handle_lookup_as<detail::Thread>(thread);
  if (!t) return false;
  // A thread's nice value is its own on Linux; below normal is one step nicer than the process.
  errno = 0;
  int base = ::getpriority(PRIO_PROCESS, 0);
  if (base == -1 && errno != 0) return false;
  int nice = priority == ThreadPriority::BelowNormal ? std::min(base + 1, 19) : base;
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(t->tid), nice) == 0;
}

bool close_handle(HANDLE handle) { return detail::handle_close(handle); }

}  // namespace merovan::platform
