// A hand-off queue between the pipeline's broadcast and one watcher's stream loop: a put
// completes only when the watcher has taken the value, or when the queue has been closed
// because the watcher's call ended. So a gone watcher never keeps a broadcast waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "update.pb.h"

namespace vantrel::update {

class StatusQueue {
 public:
  // Hands the status over; false when the queue was closed before the watcher took it.
  bool put(const service::UpdateStatus& status);

  // Waits up to `wait` for a status; none on time-out or when closed.
  std::optional<service::UpdateStatus> take(std::chrono::milliseconds wait);

  // Ends every waiting and later put and take.
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<service::UpdateStatus> slot_;
  bool closed_ = false;
};

}  // namespace vantrel::update
