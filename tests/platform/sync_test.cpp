#include "merovan/platform/sync.h"

#include <gtest/gtest.h>

#include <thread>

namespace mp = merovan::platform;

TEST(TickCount, AdvancesWithTime) {
  auto before = mp::tick_count();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto elapsed = mp::tick_count() - before;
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
