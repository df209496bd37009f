/*
 * Exercises the handle-based synchronisation of the platform layer: events, mutexes, waits on
 * several objects, thread handles, the tick count and thread ids. Handle closes a handle when it
 * goes out of scope. Waiters starts threads that each call wait_one once and counts the waits that
 * succeed. Most tests sleep briefly before signalling so the waiters are blocked first, then check
 * the result codes WAIT_OBJECT_0, WAIT_TIMEOUT and WAIT_FAILED.
 */
#include "merovan/platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace mp = merovan::platform;
using namespace std::chrono_literals;

namespace {

// Closes the handle at the end of the test.
struct Handle {
  explicit Handle(HANDLE v) : value(v) {}
  ~Handle() {
    if (value) mp::close_handle(value);
  }
  HANDLE value;
};

// Starts `count` threads that each wait on the object and count the waits that succeed.
struct Waiters {
  // Each thread captures this, so the object must outlive them. woken is atomic because the
  // threads increment it concurrently.
  Waiters(HANDLE object, int count, DWORD timeout) {
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([this, object, timeout] {
        if (mp::wait_one(object, timeout) == mp::WAIT_OBJECT_0) ++woken;
      });
    }
  }
  // join skips threads that are no longer joinable, so an explicit join followed by the destructor
  // is fine.
  ~Waiters() { join(); }
  void join() {
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
};

}  // namespace

TEST(TickCount, AdvancesWithTime) {
  auto before = mp::tick_count();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto elapsed = mp::tick_count() - before;
  // Ticks count milliseconds, so a 20 ms sleep must advance them by at least 20.
  EXPECT_GE(elapsed, 20u);
}

TEST(ThreadId, DiffersBetweenThreads) {
  auto mine = mp::current_thread_id();
  std::uint32_t other = 0;
  std::thread([&] { other = mp::current_thread_id(); }).join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(mine, other);
  EXPECT_EQ(mine, mp::current_thread_id());
}

TEST(Event, AutoResetLetsOneWaitThroughPerSignal) {
  Handle event(mp::create_event(false, false));
  ASSERT_NE(event.value, 0u);
  // All three wait up to 1 s. Only one is let through, and the other two time out, so join takes
  // about a second.
  Waiters waiters(event.value, 3, 1000);
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(mp::set_event(event.value));
  waiters.join();
  EXPECT_EQ(waiters.woken, 1);
  // The signal was taken: the event is no longer set.
  EXPECT_EQ(mp::wait_one(event.value, 0), mp::WAIT_TIMEOUT);
}

TEST(Event, ManualResetLetsEveryWaitThroughUntilReset) {
  Handle event(mp::create_event(true, false));
  // A manual-reset event stays set after waking all three and keeps passing waits until it is
  // reset.
  Waiters waiters(event.value, 3, 5000);
  std::this_thread::sleep_for(50ms);
  mp::set_event(event.value);
  waiters.join();
  EXPECT_EQ(waiters.woken, 3);
  EXPECT_EQ(mp::wait_one(event.value, 0), mp::WAIT_OBJECT_0);
  mp::reset_event(event.value);
  EXPECT_EQ(mp::wait_one(event.value, 0), mp::WAIT_TIMEOUT);
}

TEST(Event, InitiallySignalledAndTimeOuts) {
  Handle manual(mp::create_event(true, true));
  Handle automatic(mp::create_event(false, true));
  EXPECT_EQ(mp::wait_one(manual.value, 0), mp::WAIT_OBJECT_0);
  EXPECT_EQ(mp::wait_one(automatic.value, 0), mp::WAIT_OBJECT_0);
  auto before = mp::tick_count();
  EXPECT_EQ(mp::wait_one(automatic.value, 60), mp::WAIT_TIMEOUT);
  // 59 rather than 60 allows for a tick boundary falling inside the wait.
  EXPECT_GE(mp::tick_count() - before, 59u);
}

TEST(Event, InfiniteWaitEndsOnSignal) {
  Handle event(mp::create_event(false, false));
  std::thread setter([&] {
    std::this_thread::sleep_for(30ms);
    mp::set_event(event.value);
  });
  EXPECT_EQ(mp::wait_one(event.value, mp::INFINITE), mp::WAIT_OBJECT_0);
  setter.join();
}

// After close, the value names nothing: close and set fail, and waits report WAIT_FAILED. A newly
// made handle gets a different value, so the old one still fails.
TEST(Handles, ClosedHandleNamesNothingAndIsNotReused) {
  HANDLE first = mp::create_event(true, true);
  ASSERT_TRUE(mp::close_handle(first));
  EXPECT_FALSE(mp::close_handle(first));
  EXPECT_FALSE(mp::set_event(first));
  EXPECT_EQ(mp::wait_one(first, 0), mp::WAIT_FAILED);
  Handle second(mp::create_event(true, true));
  EXPECT_NE(second.value, first);
  EXPECT_EQ(mp::wait_one(first, 0), mp::WAIT_FAILED);
  // Handles of one kind do not work as another.
  EXPECT_FALSE(mp::release_mutex(second.value));
}

TEST(Mutex, IsRecursiveAndExcludesOtherThreads) {
  Handle mutex(mp::create_mutex(false));
  // The owner takes the mutex twice, so its count is 2, and one release leaves it still owned.
  ASSERT_EQ(mp::wait_one(mutex.value, 0), mp::WAIT_OBJECT_0);
  ASSERT_EQ(mp::wait_one(mutex.value, 0), mp::WAIT_OBJECT_0);
  DWORD other = 0;
  std::thread([&] { other = mp::wait_one(mutex.value, 20); }).join();
  EXPECT_EQ(other, mp::WAIT_TIMEOUT);
  EXPECT_TRUE(mp::release_mutex(mutex.value));
  // Still owned once: another thread cannot take or release it.
  std::thread([&] {
    other = mp::wait_one(mutex.value, 20);
    EXPECT_FALSE(mp::release_mutex(mutex.value));
  }).join();
  EXPECT_EQ(other, mp::WAIT_TIMEOUT);
  // The second release frees the mutex. A third fails because the thread no longer owns it.
  EXPECT_TRUE(mp::release_mutex(mutex.value));
  EXPECT_FALSE(mp::release_mutex(mutex.value));
  std::thread([&] {
    other = mp::wait_one(mutex.value, 1000);
    mp::release_mutex(mutex.value);
  }).join();
  EXPECT_EQ(other, mp::WAIT_OBJECT_0);
}

// create_mutex(true) makes the creating thread the owner, so the waiter stays blocked until the
// release below.
TEST(Mutex, InitiallyOwnedWakesWaiterOnRelease) {
  Handle mutex(mp::create_mutex(true));
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    got = mp::wait_one(mutex.value, 5000) == mp::WAIT_OBJECT_0;
    mp::release_mutex(mutex.value);
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(got);
  mp::release_mutex(mutex.value);
  waiter.join();
  EXPECT_TRUE(got);
}

TEST(WaitAny, ReportsTheSignalledObjectLowestIndexFirst) {
  Handle a(mp::create_event(false, false));
  Handle b(mp::create_event(false, false));
  Handle c(mp::create_event(true, false));
  HANDLE all[] = {a.value, b.value, c.value};
  EXPECT_EQ(mp::wait_any(all, 3, 10), mp::WAIT_TIMEOUT);

  std::thread setter([&] {
    std::this_thread::sleep_for(30ms);
    mp::set_event(c.value);
  });
  // c is manual-reset and stays set, so the later calls pass a count of 2 to leave c out.
  EXPECT_EQ(mp::wait_any(all, 3, 5000), mp::WAIT_OBJECT_0 + 2);
  setter.join();

  mp::set_event(b.value);
  mp::set_event(a.value);
  // When a and b are both set, the lowest index wins. Because a is auto-reset, that wait also
  // clears it.
  EXPECT_EQ(mp::wait_any(all, 3, 0), mp::WAIT_OBJECT_0 + 0);  // a, then
  EXPECT_EQ(mp::wait_any(all, 2, 0), mp::WAIT_OBJECT_0 + 1);  // b; a was taken
  EXPECT_EQ(mp::wait_any(all, 2, 0), mp::WAIT_TIMEOUT);
}

TEST(WaitAny, MixesMutexAndEventAndRejectsBadHandles) {
  // The shape "take the lock, or give up when closing is set".
  Handle lock(mp::create_mutex(false));
  Handle closing(mp::create_event(true, false));
  HANDLE both[] = {lock.value, closing.value};
  Handle held(mp::create_event(true, false));
  // The holder keeps the lock for about 100 ms and sets closing halfway through. Waiting for held
  // first makes sure the lock is taken before wait_any runs, so the event at index 1 must win.
  std::thread holder([&] {
    mp::wait_one(lock.value, mp::INFINITE);
    mp::set_event(held.value);
    std::this_thread::sleep_for(50ms);
    mp::set_event(closing.value);
    std::this_thread::sleep_for(50ms);
    mp::release_mutex(lock.value);
  });
  mp::wait_one(held.value, mp::INFINITE);
  EXPECT_EQ(mp::wait_any(both, 2, 5000), mp::WAIT_OBJECT_0 + 1);
  holder.join();

  // One invalid handle fails the whole wait, and so does a count of zero.
  HANDLE bad[] = {lock.value, 0x7777777};
  EXPECT_EQ(mp::wait_any(bad, 2, 0), mp::WAIT_FAILED);
  EXPECT_EQ(mp::wait_any(both, 0, 0), mp::WAIT_FAILED);
}

TEST(Thread, HandleIsSignalledAtExitWithTheResult) {
  Handle go(mp::create_event(true, false));
  DWORD tid = 0;
  // The thread blocks on go, so its exit code reads STILL_ACTIVE and waits on its handle time out
  // until go is set. Its return value of 42 becomes the exit code.
  Handle thread(mp::create_thread(
      [&] {
        mp::wait_one(go.value, mp::INFINITE);
        return DWORD{42};
      },
      &tid));
  ASSERT_NE(thread.value, 0u);
  EXPECT_NE(tid, 0u);
  EXPECT_NE(tid, mp::current_thread_id());
  DWORD code = 0;
  ASSERT_TRUE(mp::thread_exit_code(thread.value, code));
  EXPECT_EQ(code, mp::STILL_ACTIVE);
  EXPECT_EQ(mp::wait_one(thread.value, 20), mp::WAIT_TIMEOUT);
  EXPECT_TRUE(mp::set_thread_priority(thread.value, mp::ThreadPriority::BelowNormal));
  mp::set_event(go.value);
  EXPECT_EQ(mp::wait_one(thread.value, 5000), mp::WAIT_OBJECT_0);
  EXPECT_EQ(mp::wait_one(thread.value, 0), mp::WAIT_OBJECT_0);  // stays signalled
  ASSERT_TRUE(mp::thread_exit_code(thread.value, code));
  EXPECT_EQ(code, 42u);
}
