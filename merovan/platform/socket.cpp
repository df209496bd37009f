/*
 * Implements IPv4 UDP and TCP sockets as handle-table objects, each pairing a socket descriptor
 * with an eventfd whose only use is to interrupt a blocked receive. Every public function looks
 * the Socket up by handle and keeps the shared_ptr for the length of the call. A receive
 * alternates a nonblocking recv with a poll on both descriptors. Closing the handle sets closed_
 * and signals the eventfd, and socket_shutdown sets shut_; either one makes the receive report
 * Aborted.
 */
#include "merovan/platform/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

#include "merovan/platform/handle_table.h"
#include "merovan/platform/socket_internal.h"

namespace merovan::platform {
namespace {

class Socket : public detail::HandleObject {
 public:
  Socket(int fd, int wake, int type) : fd_(fd), wake_(wake), datagram_(type == SOCK_DGRAM) {}
  ~Socket() override {
    ::close(fd_);
    ::close(wake_);
  }

  // Receives in progress hold their own reference; they see closed_ and return, and the
  // descriptor is closed when the last of them lets go.
  void on_close() override {
    // closed_ is set before the write so that a receive woken by the write sees the flag on its
    // next turn of the loop.
    closed_.store(true);
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }

  int fd() const { return fd_; }

  SocketReceiveResult receive(void* buffer, DWORD capacity, DWORD& received, DWORD& error) {
    for (;;) {
      if (closed_.load()) return SocketReceiveResult::Aborted;
      // On a datagram socket MSG_TRUNC makes recv report the datagram's whole length.
      ssize_t n = ::recv(fd_, buffer, capacity, MSG_DONTWAIT | (datagram_ ? MSG_TRUNC : 0));
      if (n > 0) {
        // A datagram larger than the buffer: 1500 bytes into a capacity of 1024 gives received
        // 1024 and error 1500, and the length is capped to fit a DWORD.
        if (static_cast<std::size_t>(n) > capacity) {
          received = capacity;
          error = static_cast<DWORD>(std::min<ssize_t>(n, 0xFFFFFFFF));
          return SocketReceiveResult::Truncated;
        }
        received = static_cast<DWORD>(n);
        return SocketReceiveResult::Data;
      }
      if (n == 0 && capacity > 0) {
        // A datagram socket reports an empty datagram as 0 too; only a stream has an end.
        if (!datagram_) {
          return closed_.load() || shut_.load() ? SocketReceiveResult::Aborted
                                                 : SocketReceiveResult::PeerEnd;
        }
        continue;
      }
      // Would-block and interrupted calls fall through to the poll; a hard error after close or
      // shutdown counts as Aborted rather than Failed.
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        if (closed_.load() || shut_.load()) return SocketReceiveResult::Aborted;
        error = detail::socket_error_from_errno(errno);
        return SocketReceiveResult::Failed;
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      // The eventfd is never read here, so once it is signalled every later poll returns at once,
      // and the loop reaches the closed_ check.
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
        error = detail::socket_error_from_errno(errno);
        return SocketReceiveResult::Failed;
      }
    }
  }

  bool shutdown() {
    // shut_ is set first so that the end of stream recv then sees is reported as Aborted, not
    // PeerEnd.
    shut_.store(true);
    return ::shutdown(fd_, SHUT_RDWR) == 0;
  }

 private:
  const int fd_;
  const int wake_;
  const bool datagram_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> shut_{false};
};

std::shared_ptr<Socket> find_socket(HANDLE handle) {
  return detail::handle_lookup_as<Socket>(handle);
}

// A new socket of the type, with its wake-up descriptor; 0 on failure.
std::shared_ptr<Socket> make_socket(int type, DWORD& error) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = detail::socket_error_from_errno(errno);
    return nullptr;
  }
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    error = detail::socket_error_from_errno(errno);
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<Socket>(fd, wake, type);
}

}  // namespace

bool parse_ipv4(const std::string& text, std::uint32_t& address) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  address = ntohl(a.s_addr);
  return true;
}

HANDLE udp_open(DWORD& error) {
  auto s = make_socket(SOCK_DGRAM, error);
  if (!s) return 0;
  sockaddr_in any = detail::ipv4_socket_address(INADDR_ANY, 0);
  // On failure s is released, and the Socket destructor closes both descriptors.
  if (::bind(s->fd(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    error = detail::socket_error_from_errno(errno);
    return 0;
  }
  error = 0;
  return detail::handle_insert(std::move(s));
}

HANDLE tcp_connect(std::uint32_t address, std::uint16_t port, DWORD& error) {
  auto s = make_socket(SOCK_STREAM, error);
  if (!s) return 0;
  sockaddr_in peer = detail::ipv4_socket_address(address, port);
  int rc;
  do {
    rc = ::connect(s->fd(), reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    error = detail::socket_error_from_errno(errno);
    return 0;
  }
  int one = 1;
  ::setsockopt(s->fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  error = 0;
  return detail::handle_insert(std::move(s));
}

int socket_send(HANDLE handle, const void* data, DWORD n) {
  auto s = find_socket(handle);
  if (!s) return -1;
  const auto* p = static_cast<const unsigned char*>(data);
  DWORD sent = 0;
  while (sent < n) {
    // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE. Short writes
    // continue from where they stopped, and a zero return counts as failure.
    ssize_t r = ::send(s->fd(), p + sent, n - sent, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    sent += static_cast<DWORD>(r);
  }
  return static_cast<int>(n);
}

int socket_send_to(HANDLE handle, const void* data, DWORD n, std::uint32_t address,
                   std::uint16_t port) {
  auto s = find_socket(handle);
  if (!s) return -1;
  sockaddr_in peer = detail::ipv4_socket_address(address, port);
  ssize_t r;
  do {
    r = ::sendto(s->fd(), data, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  } while (r < 0 && errno == EINTR);
  // A datagram goes out whole, so any count other than n is reported as failure.
  return r == static_cast<ssize_t>(n) ? static_cast<int>(n) : -1;
}

SocketReceiveResult socket_receive(HANDLE handle, void* buffer, DWORD capacity, DWORD& received,
                                   DWORD& error) {
  received = 0;
  error = 0;
  auto s = find_socket(handle);
  // An unknown handle reports Aborted, the same result as a handle closed during the wait.
  if (!s) return SocketReceiveResult::Aborted;
  return s->receive(buffer, capacity, received, error);
}

bool socket_shutdown(HANDLE handle) {
  auto s = find_socket(handle);
  return s && s->shutdown();
}

}  // namespace merovan::platform
