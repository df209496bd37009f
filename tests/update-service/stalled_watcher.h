// A Steps watcher that never reads: a plain HTTP/2 client (nghttp2) that opens the Steps stream
// with a stream receive window of zero and never grants more, so the server can send it
// headers and trailers but not a single status.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct nghttp2_session;

namespace vantrel::test {

class StalledWatcher {
 public:
  explicit StalledWatcher(int port);
  ~StalledWatcher();
  StalledWatcher(const StalledWatcher&) = delete;
  StalledWatcher& operator=(const StalledWatcher&) = delete;

  struct CallStatus {
    int code = -1;
    std::string message;
  };

  // Waits (bounded) until the server's response headers arrived: the watcher is registered.
  bool waitForHeaders();
  // Waits (bounded) for the call's trailers.
  std::optional<CallStatus> waitForStatus();
  // DATA bytes that reached this client (none while its window stays closed).
  std::size_t dataBytes() const { return dataBytes_; }
  const std::string& error() const { return error_; }

 private:
  void run();
  template <typename Predicate>
  bool waitFor(Predicate done);

  // Called by nghttp2.
  friend struct StalledWatcherCallbacks;

  int fd_ = -1;
  nghttp2_session* session_ = nullptr;
  std::string grpcFrame_;  // the one empty request message
  std::size_t requestSent_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> headers_{false};
  std::atomic<std::size_t> dataBytes_{0};
  mutable std::mutex mutex_;
  std::optional<CallStatus> status_;
  CallStatus trailers_;
  std::string error_;
  std::thread loop_;
};

}  // namespace vantrel::test
