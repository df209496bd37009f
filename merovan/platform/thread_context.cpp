/*
 * Implements the per-thread waker over an eventfd, and the thread-local context that runs the
 * thread's registered exit work.
 */
#include "merovan/platform/thread_context.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace merovan::platform::detail {

Waker::Waker() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Without its wake-up descriptor the thread could never wait; there is no way to go on.
  if (fd_ < 0) std::abort();
}

Waker::~Waker() { ::close(fd_); }

void Waker::wake() {
  // exchange clears armed_, so concurrent wakes write at most once per arming.
  if (armed_.exchange(false)) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
  }
}

bool Waker::sleep(int timeout_ms, int extra_fd) {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {extra_fd, POLLIN, 0}};
  int n = ::poll(fds, extra_fd >= 0 ? 2 : 1, timeout_ms);
  disarm();
  if (n <= 0) return false;
  if (fds[0].revents & POLLIN) {
    std::uint64_t count;
    // Reading drains the counter; otherwise every later sleep would return at once.
    [[maybe_unused]] auto r = ::read(fd_, &count, sizeof count);
  }
  return extra_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

ThreadContext& ThreadContext::current() {
  thread_local ThreadContext context;
  return context;
}

ThreadContext::~ThreadContext() { finish(); }

void ThreadContext::finish() {
  while (!exit_actions_.empty()) {
    // Each action is moved out and popped before it runs, so new registrations do not disturb it,
    // and the destructor's second finish finds nothing left to run.
    auto action = std::move(exit_actions_.back());
    exit_actions_.pop_back();
    action();
  }
}

}  // namespace merovan::platform::detail
