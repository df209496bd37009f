/*
 * Loopback sockets that play the device end of UDP and TCP interfaces in tests. UdpPeer binds a
 * datagram socket and answers whoever sent it the last datagram, so a receive has to come before a
 * send. TcpPeer listens on an address (port 0 lets the system choose, and getsockname reads the
 * choice back), accepts one connection and reads or writes it until close_connection. Each peer
 * marks a failed setup by a descriptor of -1, which ok() reports.
 */
#include "loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace interfaces_test {
namespace {

sockaddr_in make_address(const std::string& address, std::uint16_t port) {
  // The port goes in network order; for example, 2729 is stored through htons.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  return sa;
}

bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  // Ready only when poll reports the one descriptor within the time-out; a time-out (0) and an
  // error (-1) both give false.
  return ::poll(&p, 1, timeout_ms) == 1;
}

}  // namespace

std::string loopback_address(int n, int group) {
  return "127." + std::to_string(group) + "." + std::to_string(::getpid() % 250 + 1) + "." +
         std::to_string(n);
}

UdpPeer::UdpPeer(const std::string& address, std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = make_address(address, port);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

UdpPeer::~UdpPeer() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<BYTE> UdpPeer::receive(int timeout_ms) {
  if (!readable(fd_, timeout_ms)) return {};
  // 70000 bytes is more than any IPv4 UDP payload (at most 65507), so no datagram is cut short.
  std::vector<BYTE> buffer(70000);
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return {};
  // The sender's raw sockaddr_in bytes are kept for send, which replies to them; before the first
  // receive, sender_ is empty.
  sender_.assign(reinterpret_cast<BYTE*>(&from), reinterpret_cast<BYTE*>(&from) + sizeof from);
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

void UdpPeer::send(const std::vector<BYTE>& bytes) {
  ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(sender_.data()),
           static_cast<socklen_t>(sender_.size()));
}

TcpPeer::TcpPeer(const std::string& address, std::uint16_t port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = make_address(address, port);
  socklen_t len = sizeof sa;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::close(listener_);
    listener_ = -1;
    return;
  }
  // Read back after getsockname, so a constructor given port 0 reports the port the system chose.
  port_ = ntohs(sa.sin_port);
}

TcpPeer::~TcpPeer() {
  close_connection();
  if (listener_ >= 0) ::close(listener_);
}

// htons gives the port in network order, widened to DWORD; on a little-endian host, port 0x1234
// becomes 0x3412.
DWORD TcpPeer::record_port() const { return htons(port_); }

bool TcpPeer::accept(int timeout_ms) {
  if (!readable(listener_, timeout_ms)) return false;
  connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  return connection_ >= 0;
}

void TcpPeer::send(const std::vector<BYTE>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL keeps a peer that has gone away from raising SIGPIPE; the loop sends what is
    // left after a partial write and stops on an error or a zero return.
    ssize_t n = ::send(connection_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::vector<BYTE> TcpPeer::receive(std::size_t n, int timeout_ms) {
  std::vector<BYTE> out;
  BYTE buffer[4096];
  while (out.size() < n && readable(connection_, timeout_ms)) {
    // Asks only for the bytes still missing, so anything past n stays in the socket for the next
    // call; each wait gets the full time-out again.
    ssize_t r = ::recv(connection_, buffer, std::min(sizeof buffer, n - out.size()), 0);
    if (r <= 0) break;
    out.insert(out.end(), buffer, buffer + r);
  }
  return out;
}

void TcpPeer::close_connection() {
  if (connection_ >= 0) ::close(connection_);
  connection_ = -1;
}

}  // namespace interfaces_test
