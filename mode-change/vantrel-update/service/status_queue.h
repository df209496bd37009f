// The statuses broadcast to one Steps watcher that its stream has not sent yet, in the order in
// which they were broadcast. A broadcast never waits on it: a put that finds the backlog full is
// refused and marks the queue overflowed, and the service then drops the watcher. So a watcher
// that stops reading (its HTTP/2 receive window closed) can neither stall the pipeline nor the
// other watchers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "update.pb.h"

namespace vantrel::update {

class StatusQueue {
 public:
  explicit StatusQueue(std::size_t capacity);

  // Appends the status without waiting. False when the queue was closed, or when it already
  // holds `capacity` statuses; the latter also closes it and marks it overflowed.
  bool put(const service::UpdateStatus& status);

  // Waits up to `wait` for the oldest status; none on time-out or once closed.
  std::optional<service::UpdateStatus> take(std::chrono::milliseconds wait);

  // Ends every waiting and later take; later puts are refused.
  void close();
  bool closed() const;
  // Whether a put found the backlog full.
  bool overflowed() const;
  std::size_t capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<service::UpdateStatus> backlog_;
  bool closed_ = false;
  bool overflowed_ = false;
};

}  // namespace vantrel::update
