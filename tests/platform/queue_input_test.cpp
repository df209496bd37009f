// A thread whose own event loop serves its message queue: the queue-input descriptor.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "merovan/platform/sync.h"
#include "merovan/platform/window.h"

namespace mp = merovan::platform;

namespace {

constexpr UINT kDouble = mp::WM_USER + 40;

LRESULT doubling_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kDouble) return static_cast<LRESULT>(wParam * 2);
  return mp::def_window_proc(window, message, wParam, lParam);
}

bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN) != 0;
}

TEST(QueueInput, TheDescriptorTellsOfPostedSentAndQuitInputUntilItIsTaken) {
  static const bool registered = mp::register_window_class("QueueInputWindow", doubling_proc);
  ASSERT_TRUE(registered);
  std::promise<std::pair<HWND, DWORD>> made;
  std::promise<void> served;
  // The owner thread plays an event loop of its own: it waits only on the descriptor.
  std::thread owner([&] {
    const HWND window = mp::create_window("QueueInputWindow", mp::WindowKind::MessageOnly);
    mp::post_message(window, kDouble, 1, 0);  // input that comes before the descriptor
    const int fd = mp::queue_input_descriptor();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(mp::queue_input_descriptor(), fd);  // one per thread
    EXPECT_TRUE(readable(fd, 0));
    mp::queue_input_taken();
    EXPECT_FALSE(readable(fd, 0));
    mp::Message m{};
    ASSERT_TRUE(mp::peek_message(m, true));
    EXPECT_EQ(m.message, kDouble);
    made.set_value({window, mp::current_thread_id()});

    // A send from the other thread: readable, and served by peek_message.
    ASSERT_TRUE(readable(fd, 10000));
    mp::queue_input_taken();
    EXPECT_FALSE(mp::peek_message(m, true));
    served.set_value();
    // A thread message posted from the other thread.
    ASSERT_TRUE(readable(fd, 10000));
    mp::queue_input_taken();
    ASSERT_TRUE(mp::peek_message(m, true));
    EXPECT_EQ(m.message, kDouble + 1);
    // A quit of its own.
    mp::post_quit_message(3);
    EXPECT_TRUE(readable(fd, 0));
    mp::queue_input_taken();
    ASSERT_TRUE(mp::peek_message(m, true));
    EXPECT_EQ(m.message, mp::WM_QUIT);
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_FALSE(readable(fd, 0));
    mp::destroy_window(window);
  });
  const auto [window, thread] = made.get_future().get();
  EXPECT_EQ(mp::send_message(window, kDouble, 21, 0), 42);
  served.get_future().wait();
  EXPECT_TRUE(mp::post_thread_message(thread, kDouble + 1, 0, 0));
  owner.join();
}

// A toolkit loop of the tests: its events are bytes on a pipe of its own; each round waits for
// one of them or for the wait's wake-up descriptor, and counts the events it took.
class PipeLoop final : public mp::ThreadEventLoop {
 public:
  PipeLoop() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0); }
  ~PipeLoop() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void post_event() { EXPECT_EQ(::write(fds_[1], "e", 1), 1); }
  int processed() const { return processed_.load(); }
  bool running = true;

  bool process_events(int wake_descriptor, int timeout_ms) override {
    if (!running) return false;
    pollfd p[2] = {{fds_[0], POLLIN, 0}, {wake_descriptor, POLLIN, 0}};
    ::poll(p, 2, timeout_ms);
    char bytes[16];
    for (ssize_t n; (n = ::read(fds_[0], bytes, sizeof bytes)) > 0;) processed_ += static_cast<int>(n);
    return true;
  }

 private:
  int fds_[2] = {-1, -1};
  std::atomic<int> processed_{0};
};

// Posts an event to the loop and waits (10 s at most) until the loop has taken it.
bool deliver(PipeLoop& loop) {
  const int before = loop.processed();
  loop.post_event();
  for (int i = 0; i < 2000 && loop.processed() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return loop.processed() > before;
}

TEST(ThreadEventLoop, AWaitOnObjectsOrInputRunsTheThreadsLoopUntilItEnds) {
  PipeLoop loop;
  mp::set_thread_event_loop(&loop);
  const HANDLE done = mp::create_event(false, false);
  // The loop's events are taken while the thread waits; the object ends the wait at once.
  std::thread other([&] {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(deliver(loop)) << "event " << i;
    mp::set_event(done);
  });
  EXPECT_EQ(mp::wait_objects_or_input(&done, 1, mp::INFINITE), mp::WAIT_OBJECT_0);
  other.join();
  EXPECT_EQ(loop.processed(), 3);

  // Input for the thread's queue ends it too, and a time-out is kept.
  std::thread poster([&, thread = mp::current_thread_id()] {
    EXPECT_TRUE(deliver(loop));
    mp::post_thread_message(thread, mp::WM_USER, 0, 0);
  });
  EXPECT_EQ(mp::wait_objects_or_input(&done, 1, 20000), mp::WAIT_OBJECT_0 + 1);
  poster.join();
  mp::Message m{};
  ASSERT_TRUE(mp::peek_message(m, true));
  EXPECT_EQ(m.message, mp::WM_USER);
  EXPECT_EQ(mp::wait_objects_or_input(&done, 1, 30), static_cast<DWORD>(mp::WAIT_TIMEOUT));

  // A loop that cannot run leaves the wait to sleep as it would without one.
  loop.running = false;
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    mp::set_event(done);
  });
  EXPECT_EQ(mp::wait_objects_or_input(&done, 1, 20000), mp::WAIT_OBJECT_0);
  late.join();
  mp::set_thread_event_loop(nullptr);
  mp::close_handle(done);
}

// A toolkit that is running already gets the chance to install its loop when a thread without
// one first waits; threads it does not serve wait as before.
PipeLoop* g_provided = nullptr;
std::thread::id g_served_thread;

TEST(ThreadEventLoop, TheProviderInstallsTheLoopOfAThreadWithoutOne) {
  PipeLoop loop;
  g_provided = &loop;
  g_served_thread = std::this_thread::get_id();
  mp::set_event_loop_provider([] {
    if (std::this_thread::get_id() == g_served_thread) mp::set_thread_event_loop(g_provided);
  });
  const HANDLE done = mp::create_event(false, false);
  std::thread other([&] {
    EXPECT_TRUE(deliver(loop));
    // A thread the toolkit does not serve waits without the loop.
    EXPECT_EQ(mp::wait_objects_or_input(nullptr, 0, 10), static_cast<DWORD>(mp::WAIT_TIMEOUT));
    mp::set_event(done);
  });
  EXPECT_EQ(mp::wait_objects_or_input(&done, 1, mp::INFINITE), mp::WAIT_OBJECT_0);
  other.join();
  EXPECT_EQ(loop.processed(), 1);
  mp::set_event_loop_provider(nullptr);
  mp::set_thread_event_loop(nullptr);
  mp::close_handle(done);
}

}  // namespace
