#include "merovan/platform/sync.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

namespace merovan::platform {

std::uint32_t tick_count() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<std::uint32_t>(ms);
}

std::uint32_t current_thread_id() {
  thread_local const auto tid = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  return tid;
}

}  // namespace merovan::platform
