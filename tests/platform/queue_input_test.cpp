// A thread whose own event loop serves its message queue: the queue-input descriptor.
#include <poll.h>

#include <gtest/gtest.h>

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

}  // namespace
