/*
 * Holds a bounded FIFO of statuses under one mutex; put never blocks, take waits on a condition
 * variable, and closing or overflowing wakes every waiter and empties the backlog.
 */
#include "status_queue.h"

namespace vantrel::update {

// A capacity of 0 becomes 1, so a put into an empty open queue always succeeds.
StatusQueue::StatusQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

bool StatusQueue::put(const service::UpdateStatus& status) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  if (backlog_.size() >= capacity_) {
    overflowed_ = true;
    closed_ = true;
    backlog_.clear();
    changed_.notify_all();
    return false;
  }
  backlog_.push_back(status);
  changed_.notify_all();
  return true;
}

std::optional<service::UpdateStatus> StatusQueue::take(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups; false means the wait timed out with nothing to
  // take.
  if (!changed_.wait_for(lock, wait, [&] { return closed_ || !backlog_.empty(); }))
    return std::nullopt;
  if (closed_) return std::nullopt;
  std::optional<service::UpdateStatus> status = std::move(backlog_.front());
  backlog_.pop_front();
  return status;
}

void StatusQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  backlog_.clear();
  changed_.notify_all();
}

bool StatusQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool StatusQueue::overflowed() const {
  std::lock_guard lock(mutex_);
  return overflowed_;
}

}  // namespace vantrel::update
