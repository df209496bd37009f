#include "merovan/platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "merovan/platform/errno_mapping.h"
#include "merovan/platform/handle_table.h"
#include "merovan/platform/serial_termios.h"
#include "merovan/platform/sync.h"
#include "merovan/platform/system_errors.h"

namespace merovan::platform {
namespace {

using Clock = std::chrono::steady_clock;

void signal_fd(int fd) {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

void drain_fd(int fd) {
  std::uint64_t count;
  [[maybe_unused]] auto n = ::read(fd, &count, sizeof count);
}

// Milliseconds left until the deadline for poll; -1 for no deadline.
int poll_timeout(const Clock::time_point* deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// Sets or clears modem control lines; devices without them (pseudo-terminals) are left alone.
void set_modem_line(int fd, int line, bool on) {
  ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line);
}

struct WriteRequest {
  std::vector<unsigned char> bytes;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  int result = -1;

  void finish(int r) {
    std::lock_guard lock(mutex);
    result = r;
    done = true;
    done_cv.notify_all();
  }
};

class SerialLine : public detail::HandleObject {
 public:
  explicit SerialLine(int fd)
      : fd_(fd),
        read_wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        write_wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~SerialLine() override {
    // Exclusive mode outlives this descriptor while another one holds the terminal (the far
    // end of a pseudo-terminal often does): without this, the next opener that is not root
    // would find the line busy for good.
    if (exclusive_) ::ioctl(fd_, TIOCNXCL);
    for (int fd : {fd_, read_wake_, write_wake_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  bool start() {
    if (read_wake_ < 0 || write_wake_ < 0) return false;
    try {
      writer_ = std::thread([this] { write_loop(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // Reads in progress hold their own reference; they see closed_ and return, and the
  // descriptor is closed when the last of them lets go.
  void on_close() override {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      ++generation_;
    }
    writer_cv_.notify_all();
    signal_fd(read_wake_);
    signal_fd(write_wake_);
    if (writer_.joinable()) writer_.join();
  }

  int fd() const { return fd_; }
  void set_exclusive() { exclusive_ = ::ioctl(fd_, TIOCEXCL) == 0; }

  void set_timeouts(DWORD per_byte, DWORD constant) {
    std::lock_guard lock(mutex_);
    per_byte_ms_ = per_byte;
    constant_ms_ = constant;
  }

  std::shared_ptr<WriteRequest> queue_write(const void* data, DWORD size) {
    auto request = std::make_shared<WriteRequest>();
    auto* p = static_cast<const unsigned char*>(data);
    request->bytes.assign(p, p + size);
    {
      std::lock_guard lock(mutex_);
      if (closed_) return nullptr;
      queue_.push_back(request);
    }
    writer_cv_.notify_one();
    return request;
  }

  SerialReadResult read(void* buffer, DWORD capacity, DWORD timeout, DWORD& received) {
    received = 0;
    std::uint64_t generation = current_generation();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
    bool hung_up = false;  // the last poll reported a hang-up or an error on the line
    for (;;) {
      if (current_generation() != generation) return SerialReadResult::Aborted;
      ssize_t n = ::read(fd_, buffer, capacity);
      if (n > 0) {
        received = static_cast<DWORD>(n);
        return SerialReadResult::Data;
      }
      // In raw mode without a minimum count an empty line reads as 0 bytes.
      if (n < 0 && errno != EAGAIN && errno != EINTR) return SerialReadResult::Failed;
      // A hung-up terminal polls readable (with POLLHUP and POLLERR) and reads as empty for
      // ever: once the line has said so and holds nothing more, the read has failed.
      if (hung_up) return SerialReadResult::Failed;
      pollfd fds[2] = {{fd_, POLLIN, 0}, {read_wake_, POLLIN, 0}};
      int ready = ::poll(fds, 2, poll_timeout(timeout == INFINITE ? nullptr : &deadline));
      if (ready == 0) return SerialReadResult::TimedOut;
      if (fds[1].revents & POLLIN) drain_fd(read_wake_);
      if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        if (current_generation() != generation) return SerialReadResult::Aborted;
        hung_up = true;  // bytes still buffered are read first
      }
    }
  }

  void purge() {
    std::deque<std::shared_ptr<WriteRequest>> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(queue_);
      ++generation_;
    }
    for (auto& r : dropped) r->finish(-1);
    signal_fd(read_wake_);
    signal_fd(write_wake_);
  }

 private:
  std::uint64_t current_generation() {
    std::lock_guard lock(mutex_);
    return generation_;
  }

  void write_loop() {
    for (;;) {
      std::shared_ptr<WriteRequest> request;
      std::uint64_t generation;
      DWORD limit_ms;
      {
        std::unique_lock lock(mutex_);
        writer_cv_.wait(lock, [this] { return closed_ || !queue_.empty(); });
        if (closed_) break;
        request = std::move(queue_.front());
        queue_.pop_front();
        generation = generation_;
        limit_ms = per_byte_ms_ * static_cast<DWORD>(request->bytes.size()) + constant_ms_;
      }
      request->finish(write_bounded(request->bytes, generation, limit_ms));
    }
    std::lock_guard lock(mutex_);
    for (auto& r : queue_) r->finish(-1);
    queue_.clear();
  }

  // Writes the bytes within limit_ms (0: no limit): the count written, -1 on an error or
  // when a purge or close came in meanwhile.
  int write_bounded(const std::vector<unsigned char>& bytes, std::uint64_t generation,
                    DWORD limit_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    std::size_t written = 0;
    while (written < bytes.size()) {
      if (current_generation() != generation) return -1;
      ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return -1;
      pollfd fds[2] = {{fd_, POLLOUT, 0}, {write_wake_, POLLIN, 0}};
      int ready = ::poll(fds, 2, poll_timeout(limit_ms == 0 ? nullptr : &deadline));
      if (ready == 0) break;  // the time-out ends the write with what has gone out
      if (fds[1].revents & POLLIN) drain_fd(write_wake_);
    }
    return static_cast<int>(written);
  }

  const int fd_;
  bool exclusive_ = false;  // this opener put the terminal into exclusive mode
  const int read_wake_;
  const int write_wake_;
  std::mutex mutex_;
  std::condition_variable writer_cv_;
  std::deque<std::shared_ptr<WriteRequest>> queue_;
  std::uint64_t generation_ = 0;  // advanced by purge and close: aborts what runs
  bool closed_ = false;
  DWORD per_byte_ms_ = 0;
  DWORD constant_ms_ = 0;
  std::thread writer_;
};

std::shared_ptr<SerialLine> find_line(HANDLE line) {
  return detail::handle_lookup_as<SerialLine>(line);
}

DWORD last_error() { return detail::system_error_from_errno(errno); }

}  // namespace

HANDLE serial_open(const std::string& path, DWORD& error) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = last_error();
    return 0;
  }
  auto line = std::make_shared<SerialLine>(fd);
  if (!::isatty(fd)) {
    error = ERROR_NOT_SUPPORTED;
    return 0;
  }
  // One opener at a time: the lock holds against every process of ours (root included),
  // exclusive mode against other programs.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? ERROR_ACCESS_DENIED : last_error();
    return 0;
  }
  line->set_exclusive();
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    error = last_error();
    return 0;
  }
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    error = last_error();
    return 0;
  }
  if (!line->start()) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
  error = ERROR_SUCCESS;
  return detail::handle_insert(std::move(line));
}

DWORD serial_get_settings(HANDLE handle, SerialSettings& s) {
  auto line = find_line(handle);
  if (!line) return ERROR_INVALID_HANDLE;
  termios t{};
  if (::tcgetattr(line->fd(), &t) != 0) return last_error();
  int modem = 0;
  bool have_modem = ::ioctl(line->fd(), TIOCMGET, &modem) == 0;
  detail::settings_from_termios(t, have_modem, (modem & TIOCM_DTR) != 0, (modem & TIOCM_RTS) != 0, s);
  return ERROR_SUCCESS;
}

DWORD serial_apply_settings(HANDLE handle, const SerialSettings& s) {
  auto line = find_line(handle);
  if (!line) return ERROR_INVALID_HANDLE;
  termios t{};
  if (::tcgetattr(line->fd(), &t) != 0) return last_error();
  if (!detail::settings_to_termios(s, t)) return ERROR_INVALID_PARAMETER;
  if (::tcsetattr(line->fd(), TCSANOW, &t) != 0) return last_error();
  set_modem_line(line->fd(), TIOCM_DTR, s.fDtrControl != kDtrControlDisable);
  if (s.fRtsControl != kRtsControlHandshake)
    set_modem_line(line->fd(), TIOCM_RTS, s.fRtsControl != kRtsControlDisable);
  return ERROR_SUCCESS;
}

DWORD serial_set_write_timeouts(HANDLE handle, DWORD per_byte_ms, DWORD constant_ms) {
  auto line = find_line(handle);
  if (!line) return ERROR_INVALID_HANDLE;
  line->set_timeouts(per_byte_ms, constant_ms);
  return ERROR_SUCCESS;
}

int serial_write(HANDLE handle, const void* data, DWORD size) {
  auto line = find_line(handle);
  auto request = line ? line->queue_write(data, size) : nullptr;
  if (!request) return -1;
  std::unique_lock lock(request->mutex);
  request->done_cv.wait(lock, [&] { return request->done; });
  return request->result;
}

bool serial_write_async(HANDLE handle, const void* data, DWORD size) {
  auto line = find_line(handle);
  return line && line->queue_write(data, size) != nullptr;
}

SerialReadResult serial_read(HANDLE handle, void* buffer, DWORD capacity, DWORD timeout,
                             DWORD& received) {
  received = 0;
  auto line = find_line(handle);
  if (!line) return SerialReadResult::Failed;
  return line->read(buffer, capacity, timeout, received);
}

DWORD serial_purge(HANDLE handle) {
  auto line = find_line(handle);
  if (!line) return ERROR_INVALID_HANDLE;
  line->purge();
  return ::tcflush(line->fd(), TCIOFLUSH) == 0 ? ERROR_SUCCESS : last_error();
}

}  // namespace merovan::platform
