#include "status_queue.h"

namespace vantrel::update {

bool StatusQueue::put(const service::UpdateStatus& status) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || !slot_; });
  if (closed_) return false;
  slot_ = status;
  changed_.notify_all();
  changed_.wait(lock, [&] { return closed_ || !slot_; });
  if (slot_) {  // closed before the watcher took it
    slot_.reset();
    return false;
  }
  return true;
}

std::optional<service::UpdateStatus> StatusQueue::take(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, wait, [&] { return closed_ || slot_.has_value(); }))
    return std::nullopt;
  if (closed_) return std::nullopt;
  std::optional<service::UpdateStatus> status = std::move(slot_);
  slot_.reset();
  changed_.notify_all();
  return status;
}

void StatusQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool StatusQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace vantrel::update
