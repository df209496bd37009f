/*
 * Tests the in-process window message layer: classes and creation, send versus post on one thread
 * and across threads, thread queues, quit ordering, waits that wake on input, destruction with
 * discard callbacks, and enumeration. test_proc records each kEcho and kRecord under g_mutex,
 * together with the id of the thread that ran it, so each test can check which thread handled a
 * message and in what order. WindowThread supplies a window owned by a separate thread, which runs
 * get_message and dispatch_message until a kStop thread message turns into a quit with code 7. The
 * suite registers "TestWindow" and "OtherClass" once, and SetUp clears the record before each
 * test.
 */
#include "merovan/platform/window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "merovan/platform/sync.h"

namespace mp = merovan::platform;
using namespace std::chrono_literals;

namespace {

// test_proc gives these three numbers above WM_USER their meaning.
constexpr UINT kEcho = mp::WM_USER + 1;         // answers wParam * 2
constexpr UINT kSendTo = mp::WM_USER + 2;       // sends kEcho(lParam) to window wParam, answers + 1
constexpr UINT kRecord = mp::WM_USER + 3;       // recorded, answers 0

// One handled message: its window, message and wParam, and the id of the thread whose procedure
// ran it.
struct Handled {
  HWND window;
  UINT message;
  WPARAM wParam;
  std::uint32_t thread;
};

// Procedures append from owner threads while tests read from the main thread, so every access
// takes this lock.
std::mutex g_mutex;
std::vector<Handled> g_handled;

// Returns a copy taken under the lock, so the caller can inspect it while owner threads keep
// appending.
std::vector<Handled> handled() {
  std::lock_guard lock(g_mutex);
  return g_handled;
}

// kSendTo nests a send inside a procedure: with wParam w2 and lParam 4 it sends kEcho(4) to w2,
// gets 8 back and answers 9. Because WM_CREATE returns lParam, a caller can pass -1 through
// create_window to refuse the creation, as ClassesAndCreation does.
LRESULT test_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kEcho:
    case kRecord: {
      std::lock_guard lock(g_mutex);
      g_handled.push_back({window, message, wParam, mp::current_thread_id()});
      return message == kEcho ? static_cast<LRESULT>(wParam * 2) : 0;
    }
    case kSendTo:
      return mp::send_message(static_cast<HWND>(wParam), kEcho, static_cast<WPARAM>(lParam), 0) + 1;
    case mp::WM_CREATE:
      return lParam;  // -1 cancels the creation
    default:
      return mp::def_window_proc(window, message, wParam, lParam);
  }
}

class Window : public testing::Test {
 protected:
  // Registered once per suite; registering "TestWindow" again fails, which ClassesAndCreation
  // checks.
  static void SetUpTestSuite() {
    mp::register_window_class("TestWindow", test_proc);
    mp::register_window_class("OtherClass", test_proc);
  }
  void SetUp() override {
    std::lock_guard lock(g_mutex);
    g_handled.clear();
  }
};

// Posted as a thread message with window 0, so the loop can tell it apart from window messages.
constexpr UINT kStop = mp::WM_USER + 50;  // thread message: leave the loop

// A thread that owns one window and runs a message loop until it is told to stop.
class WindowThread {
 public:
  // The constructor blocks until the thread has created its window. That wait makes capturing
  // created by reference valid, and because thread_id_ is written before set_value, the thread id
  // is already visible when the constructor returns.
  explicit WindowThread(mp::WindowKind kind = mp::WindowKind::MessageOnly) {
    std::promise<HWND> created;
    thread_ = std::thread([&created, kind, this] {
      thread_id_ = mp::current_thread_id();
      created.set_value(mp::create_window("TestWindow", kind));
      mp::Message m;
      // After kStop the quit is queued, so the next get_message returns false and carries the quit
      // code 7 in wParam.
      while (mp::get_message(m)) {
        if (m.window == 0 && m.message == kStop) mp::post_quit_message(7);
        mp::dispatch_message(m);
      }
      quit_code_ = m.wParam;
    });
    window = created.get_future().get();
  }
  ~WindowThread() { stop(); }
  // Can be called more than once: after the join, joinable is false and stop just returns the
  // saved quit code, so the destructor adds nothing after an explicit stop.
  WPARAM stop() {
    if (thread_.joinable()) {
      EXPECT_TRUE(mp::post_thread_message(thread_id_, kStop, 0, 0));
      thread_.join();
    }
    return quit_code_;
  }
  std::uint32_t thread_id() const { return thread_id_; }
  HWND window = 0;

 private:
  std::thread thread_;
  std::uint32_t thread_id_ = 0;
  WPARAM quit_code_ = 0;
};

// Runs the calling thread's loop until nothing is queued.
void pump() {
  // Only peeks with removal and never waits, so it handles exactly what is queued at the moment.
  mp::Message m;
  while (mp::peek_message(m, true)) mp::dispatch_message(m);
}

}  // namespace

// A send on the owning thread runs test_proc at once, turning 21 into 42 on this thread; the posts
// stay queued until pump, and then run in the order they were posted.
TEST_F(Window, SameThreadSendCallsTheProcedureDirectlyPostWaitsForTheLoop) {
  HWND w = mp::create_window("TestWindow", mp::WindowKind::MessageOnly);
  ASSERT_NE(w, 0u);
  EXPECT_TRUE(mp::is_window_of_this_process(w));
  EXPECT_EQ(static_cast<std::uint64_t>(w >> 32), static_cast<std::uint64_t>(::getpid()));

  EXPECT_EQ(mp::send_message(w, kEcho, 21, 0), 42);
  ASSERT_EQ(handled().size(), 1u);
  EXPECT_EQ(handled()[0].thread, mp::current_thread_id());

  EXPECT_TRUE(mp::post_message(w, kRecord, 1, 0));
  EXPECT_TRUE(mp::post_message(w, kRecord, 2, 0));
  EXPECT_EQ(handled().size(), 1u);  // nothing runs before the loop takes it
  pump();
  ASSERT_EQ(handled().size(), 3u);
  EXPECT_EQ(handled()[1].wParam, 1u);
  EXPECT_EQ(handled()[2].wParam, 2u);
  EXPECT_TRUE(mp::destroy_window(w));
}

// The kEcho send can fall anywhere among the 100 posts, so the test counts the kRecord entries in
// order instead of checking positions. After stop, all 101 entries must show the owner's thread.
TEST_F(Window, CrossThreadPostsKeepOrderAndSendsBlockUntilHandled) {
  WindowThread owner;
  ASSERT_NE(owner.window, 0u);
  for (WPARAM i = 0; i < 100; ++i) ASSERT_TRUE(mp::post_message(owner.window, kRecord, i, 0));
  // The send comes back only after it was handled, on the owner's thread, after the posts
  // that the owner's loop took before it.
  EXPECT_EQ(mp::send_message(owner.window, kEcho, 5, 0), 10);
  auto h = handled();
  ASSERT_FALSE(h.empty());
  EXPECT_EQ(std::count_if(h.begin(), h.end(), [](auto& e) { return e.message == kEcho; }), 1);
  EXPECT_EQ(owner.stop(), 7u);
  h = handled();
  for (auto& e : h) EXPECT_EQ(e.thread, owner.thread_id());
  ASSERT_EQ(h.size(), 101u);
  WPARAM expected = 0;
  for (auto& e : h) {
    if (e.message == kRecord) {
      EXPECT_EQ(e.wParam, expected++);
    }
  }
}

// Both owner threads block in nested sends to each other at the same time, so each must serve
// sends to its own window while it waits. Each answer must be 2*i + 1: for i = 3, kEcho(3) gives
// 6, plus 1 gives 7.
TEST_F(Window, ThreadsSendingToEachOtherDoNotDeadlock) {
  // Each thread's window, when asked, sends to the other thread's window; both ask at once.
  WindowThread a, b;
  std::atomic<int> wrong{0};
  auto ask = [&](HWND first, HWND second) {
    for (int i = 0; i < 200; ++i) {
      if (mp::send_message(first, kSendTo, second, i) != 2 * i + 1) ++wrong;
    }
  };
  std::thread t1(ask, a.window, b.window);
  std::thread t2(ask, b.window, a.window);
  t1.join();
  t2.join();
  EXPECT_EQ(wrong, 0);
}

// other's procedure sends kEcho(4) to mine. This thread, blocked in its own send, runs test_proc
// for mine (4 → 8), and other answers 8 + 1 = 9.
TEST_F(Window, SenderServesMessagesSentToItsOwnWindowsWhileItWaits) {
  HWND mine = mp::create_window("TestWindow", mp::WindowKind::MessageOnly);
  WindowThread other;
  // other's procedure sends back to our window while we wait for it.
  EXPECT_EQ(mp::send_message(other.window, kSendTo, mine, 4), 9);
  auto h = handled();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].window, mine);
  EXPECT_EQ(h[0].thread, mp::current_thread_id());
  mp::destroy_window(mine);
}

// wait_one_serving_sends handles incoming sends while it waits on the thread handle, so the
// worker's send returns 42, which becomes its exit code. The earlier post stays queued until pump.
TEST_F(Window, WaitForAThreadServesWhatItSendsButLeavesPostsQueued) {
  HWND mine = mp::create_window("TestWindow", mp::WindowKind::MessageOnly);
  ASSERT_TRUE(mp::post_message(mine, kRecord, 1, 0));
  // The thread sends to our window before it ends; a plain wait for it would never return.
  HANDLE worker = mp::create_thread([mine]() -> DWORD {
    return static_cast<DWORD>(mp::send_message(mine, kEcho, 21, 0));
  });
  ASSERT_EQ(mp::wait_one_serving_sends(worker, 10000), mp::WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(mp::thread_exit_code(worker, code));
  EXPECT_EQ(code, 42u);
  ASSERT_EQ(handled().size(), 1u);  // the send only; the post waits for the loop
  pump();
  EXPECT_EQ(handled().size(), 2u);
  mp::close_handle(worker);
  mp::destroy_window(mine);
}

// Posting to a thread fails until that thread has a queue, and peek_message(m, false) creates one
// without removing anything. The retry loop covers the gap between set_value and the peek. seen
// ends up holding kRecord(2) and kStop.
TEST_F(Window, ThreadMessagesNeedAQueueAndQuitEndsTheLoop) {
  std::promise<std::uint32_t> id;
  std::promise<void> queue_ready;
  std::vector<mp::Message> seen;
  WPARAM quit_code = 0;
  std::thread t([&] {
    id.set_value(mp::current_thread_id());
    queue_ready.get_future().wait();
    mp::Message m;
    mp::peek_message(m, false);  // creates the queue
    while (mp::get_message(m)) {
      seen.push_back(m);
      if (m.message == kStop) mp::post_quit_message(3);
    }
    quit_code = m.wParam;
  });
  auto tid = id.get_future().get();
  EXPECT_FALSE(mp::post_thread_message(tid, kRecord, 1, 0));  // no queue yet
  queue_ready.set_value();
  while (!mp::post_thread_message(tid, kRecord, 2, 0)) std::this_thread::yield();
  ASSERT_TRUE(mp::post_thread_message(tid, kStop, 0, 0));
  t.join();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].window, 0u);
  EXPECT_EQ(seen[0].message, kRecord);
  EXPECT_EQ(seen[0].wParam, 2u);
  EXPECT_EQ(quit_code, 3u);
  // After the thread has ended, posts to its id fail again.
  EXPECT_FALSE(mp::post_thread_message(tid, kRecord, 3, 0));  // the thread has ended
}

// A quit posted before a message still comes after it: get_message first returns kRecord, then
// returns false with WM_QUIT and code 9.
TEST_F(Window, QuitComesAfterThePostedMessages) {
  HWND w = mp::create_window("TestWindow", mp::WindowKind::MessageOnly);
  mp::post_quit_message(9);
  mp::post_message(w, kRecord, 1, 0);
  mp::Message m;
  ASSERT_TRUE(mp::get_message(m));
  EXPECT_EQ(m.message, kRecord);
  EXPECT_FALSE(mp::get_message(m));
  EXPECT_EQ(m.message, mp::WM_QUIT);
  EXPECT_EQ(m.wParam, 9u);
  mp::destroy_window(w);
}

// The cases: WAIT_OBJECT_0 + count for queued input, WAIT_OBJECT_0 + index for a signalled object,
// WAIT_TIMEOUT at the limit. With a count of 0, input returns WAIT_OBJECT_0. Queued input keeps
// the wait returning at once until pump empties the queue.
TEST_F(Window, WaitReturnsOnObjectsOrOnInput) {
  HWND w = mp::create_window("TestWindow", mp::WindowKind::MessageOnly);
  HANDLE event = mp::create_event(false, false);
  EXPECT_EQ(mp::wait_objects_or_input(&event, 1, 20), mp::WAIT_TIMEOUT);

  std::thread poster([w] {
    std::this_thread::sleep_for(30ms);
    mp::post_message(w, kRecord, 1, 0);
  });
  EXPECT_EQ(mp::wait_objects_or_input(&event, 1, 5000), mp::WAIT_OBJECT_0 + 1);
  poster.join();
  // Input already queued counts until it is taken.
  EXPECT_EQ(mp::wait_objects_or_input(&event, 1, 0), mp::WAIT_OBJECT_0 + 1);
  pump();
  EXPECT_EQ(mp::wait_objects_or_input(&event, 1, 0), mp::WAIT_TIMEOUT);

  std::thread setter([event] {
    std::this_thread::sleep_for(30ms);
    mp::set_event(event);
  });
  EXPECT_EQ(mp::wait_objects_or_input(&event, 1, 5000), mp::WAIT_OBJECT_0);
  setter.join();

  // A message sent from another thread wakes the wait; peeking handles it.
  std::thread sender([w] { mp::send_message(w, kEcho, 1, 0); });
  EXPECT_EQ(mp::wait_objects_or_input(nullptr, 0, 5000), mp::WAIT_OBJECT_0);
  pump();
  sender.join();
  EXPECT_EQ(handled().back().message, kEcho);
  mp::close_handle(event);
  mp::destroy_window(w);
}

// Once destroyed, a handle stays dead: destroy and post fail, send and user data read 0, the
// queued post is dropped without running, and the next window gets a different handle with no user
// data.
TEST_F(Window, DestroyedWindowDropsItsMessagesAndItsHandleStaysDead) {
  HWND w = mp::create_window("TestWindow", mp::WindowKind::MessageOnly);
  mp::set_window_user_data(w, 1234);
  EXPECT_EQ(mp::get_window_user_data(w), 1234);
  mp::post_message(w, kRecord, 1, 0);
  EXPECT_TRUE(mp::destroy_window(w));
  EXPECT_FALSE(mp::destroy_window(w));
  EXPECT_FALSE(mp::post_message(w, kRecord, 2, 0));
  EXPECT_EQ(mp::send_message(w, kEcho, 3, 0), 0);
  EXPECT_EQ(mp::get_window_user_data(w), 0);
  pump();
  EXPECT_TRUE(handled().empty());
  HWND next = mp::create_window("TestWindow", mp::WindowKind::MessageOnly);
  EXPECT_NE(next, w);
  EXPECT_EQ(mp::get_window_user_data(next), 0);
  mp::destroy_window(next);
}

// Sums the wParams of discarded kRecord posts, so the total shows which posts were dropped: 10 +
// 100 = 110.
std::atomic<int> g_discarded{0};
void count_discard(UINT message, WPARAM wParam, LPARAM) {
  if (message == kRecord) g_discarded += static_cast<int>(wParam);
}

// The fifth argument of post_message runs only for a post dropped unhandled. Post 1 is handled by
// pump and not counted, while 10 and 100 are dropped when the window is destroyed. A failed post
// runs no callback. When an owner thread ends with a post still queued, that post is discarded too
// (5). send_message_handled reports whether the procedure ran, along with its result.
TEST_F(Window, MessagesDroppedUnhandledRunTheirDiscardAndSendsSayIfHandled) {
  g_discarded = 0;
  // Destroyed with two messages queued: each runs its discard, a handled one does not.
  HWND w = mp::create_window("TestWindow", mp::WindowKind::MessageOnly);
  ASSERT_TRUE(mp::post_message(w, kRecord, 1, 0, count_discard));
  pump();
  ASSERT_TRUE(mp::post_message(w, kRecord, 10, 0, count_discard));
  ASSERT_TRUE(mp::post_message(w, kRecord, 100, 0, count_discard));
  LRESULT result = -1;
  EXPECT_TRUE(mp::send_message_handled(w, kEcho, 4, 0, &result));
  EXPECT_EQ(result, 8);
  mp::destroy_window(w);
  EXPECT_EQ(g_discarded.load(), 110);
  EXPECT_FALSE(mp::send_message_handled(w, kEcho, 4, 0, &result));
  EXPECT_FALSE(mp::post_message(w, kRecord, 1000, 0, count_discard));  // failed: not discarded

  // The owner thread ends with a message queued.
  g_discarded = 0;
  {
    std::promise<HWND> created;
    std::promise<void> go;
    std::thread owner([&] {
      created.set_value(mp::create_window("TestWindow", mp::WindowKind::MessageOnly));
      go.get_future().wait();
    });
    HWND theirs = created.get_future().get();
    ASSERT_TRUE(mp::post_message(theirs, kRecord, 5, 0, count_discard));
    go.set_value();
    owner.join();
  }
  EXPECT_EQ(g_discarded.load(), 5);
  // kRecord(1) and kEcho(4); none of the discarded posts.
  EXPECT_EQ(handled().size(), 2u);  // the echo and the message handled before
}

// The owner thread and its window end when WindowThread leaves its scope, so a later send answers
// 0 and a post fails.
TEST_F(Window, SendToAWindowWhoseThreadEndsReturnsZero) {
  HWND w = 0;
  {
    WindowThread owner;
    w = owner.window;
  }
  EXPECT_EQ(mp::send_message(w, kEcho, 1, 0), 0);
  EXPECT_FALSE(mp::post_message(w, kEcho, 1, 0));
}

// From a thread that does not own the window, destroy fails and dispatch returns 0 without calling
// the procedure. A WM_CLOSE sent to the owner reaches def_window_proc, which destroys the window,
// so the post afterwards fails.
TEST_F(Window, OnlyTheOwnerThreadDestroysAndDispatches) {
  WindowThread owner;
  EXPECT_FALSE(mp::destroy_window(owner.window));
  EXPECT_EQ(mp::dispatch_message({owner.window, kEcho, 1, 0}), 0);
  EXPECT_TRUE(handled().empty());
  EXPECT_EQ(mp::send_message(owner.window, mp::WM_CLOSE, 0, 0), 0);  // default: destroys
  EXPECT_FALSE(mp::post_message(owner.window, kRecord, 1, 0));
}

// A duplicate registration fails; an unknown class and a WM_CREATE answer of -1 both give 0; a
// class with a living window cannot be unregistered until that window is gone.
TEST_F(Window, ClassesAndCreation) {
  EXPECT_FALSE(mp::register_window_class("TestWindow", test_proc));
  EXPECT_EQ(mp::create_window("NoSuchClass", mp::WindowKind::MessageOnly), 0u);
  EXPECT_EQ(mp::create_window("TestWindow", mp::WindowKind::MessageOnly, -1), 0u);  // refused
  ASSERT_TRUE(mp::register_window_class("Temporary", test_proc));
  HWND w = mp::create_window("Temporary", mp::WindowKind::MessageOnly);
  ASSERT_NE(w, 0u);
  EXPECT_FALSE(mp::unregister_window_class("Temporary"));
  mp::destroy_window(w);
  EXPECT_TRUE(mp::unregister_window_class("Temporary"));
}

// Only TopLevel windows of the named class are listed, from every thread of the process, in
// creation order. Message-only windows and other classes are left out, and a destroyed window
// drops out.
TEST_F(Window, EnumerationFindsLivingTopLevelWindowsOfTheClassInCreationOrder) {
  HWND first = mp::create_window("TestWindow", mp::WindowKind::TopLevel);
  HWND hidden = mp::create_window("TestWindow", mp::WindowKind::MessageOnly);
  HWND other = mp::create_window("OtherClass", mp::WindowKind::TopLevel);
  WindowThread second(mp::WindowKind::TopLevel);
  HWND third = mp::create_window("TestWindow", mp::WindowKind::TopLevel);
  ASSERT_NE(first, 0u);
  ASSERT_NE(third, 0u);
  EXPECT_EQ(mp::find_windows("TestWindow"), (std::vector<HWND>{first, second.window, third}));
  EXPECT_EQ(mp::find_windows("OtherClass"), (std::vector<HWND>{other}));
  mp::destroy_window(first);
  EXPECT_EQ(mp::find_windows("TestWindow"), (std::vector<HWND>{second.window, third}));
  EXPECT_TRUE(mp::find_windows("Absent").empty());
  for (HWND w : {hidden, other, third}) mp::destroy_window(w);
}
