#include "merovan/platform/datagram.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "merovan/platform/socket_internal.h"

namespace merovan::platform {
std::unique_ptr<DatagramSocket> DatagramSocket::open(std::optional<std::uint32_t> bind_address,
                                                     DWORD& error) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = detail::socket_error_from_errno(errno);
    return nullptr;
  }
  std::unique_ptr<DatagramSocket> socket(new DatagramSocket(fd));
  if (bind_address) {
    const sockaddr_in local = detail::ipv4_socket_address(*bind_address, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      error = detail::socket_error_from_errno(errno);
      return nullptr;
    }
  }
  return socket;
}

DatagramSocket::~DatagramSocket() { ::close(fd_); }

bool DatagramSocket::allow_broadcast() {
  const int on = 1;
  return ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

int DatagramSocket::send_to(const void* data, DWORD size, std::uint32_t address,
                            std::uint16_t port) {
  const sockaddr_in remote = detail::ipv4_socket_address(address, port);
  const ssize_t n =
      ::sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
  return n < 0 ? -1 : static_cast<int>(n);
}

bool DatagramSocket::receive_from(void* buffer, DWORD capacity, DWORD& received,
                                  std::uint32_t& address, std::uint16_t& port) {
  sockaddr_in from{};
  socklen_t size = sizeof from;
  const ssize_t n =
      ::recvfrom(fd_, buffer, capacity, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size);
  if (n < 0 || from.sin_family != AF_INET) return false;
  received = static_cast<DWORD>(n);
  address = ntohl(from.sin_addr.s_addr);
  port = ntohs(from.sin_port);
  return true;
}

int DatagramSocket::wait_readable(const std::vector<DatagramSocket*>& sockets, DWORD timeout_ms,
                                  std::vector<bool>& ready) {
  std::vector<pollfd> fds;
  for (auto* socket : sockets) fds.push_back({socket->fd_, POLLIN, 0});
  int n = 0;
  do {
    n = ::poll(fds.data(), fds.size(), static_cast<int>(timeout_ms));
  } while (n < 0 && errno == EINTR);
  ready.assign(sockets.size(), false);
  for (std::size_t i = 0; i < fds.size(); ++i) ready[i] = (fds[i].revents & POLLIN) != 0;
  return n;
}

}  // namespace merovan::platform
