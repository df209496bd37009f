/*
 * Wraps one nonblocking IPv4 UDP socket descriptor per DatagramSocket; the factories open it and
 * the destructor closes it. Callers open sockets, optionally allow broadcast, and send with
 * send_to. They then call wait_readable on a set of sockets and drain each ready socket with
 * receive_from until it returns false. Addresses and ports are in host order at this interface and
 * are converted to network order at each system call. Errors of the system calls are mapped by
 * detail::socket_error_from_errno.
 */
#include "merovan/platform/datagram.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "merovan/platform/socket_internal.h"

namespace merovan::platform {
std::unique_ptr<DatagramSocket> DatagramSocket::open(std::optional<std::uint32_t> bind_address,
                                                     DWORD& error) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = detail::socket_error_from_errno(errno);
    return nullptr;
  }
  // The object owns fd from here on, so an early return after a failed bind closes the descriptor
  // through the destructor.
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

std::unique_ptr<DatagramSocket> DatagramSocket::open_on_interface(std::uint32_t interface_index,
                                                                  std::uint32_t bind_address,
                                                                  DWORD& error) {
  // The socket is opened unbound so that both options below are set before bind chooses the local
  // address.
  auto socket = open(std::nullopt, error);
  if (!socket) return nullptr;
  const int index = static_cast<int>(interface_index);
  const int on = 1;
  // SO_BINDTOIFINDEX ties sending and receiving to that interface, and IP_PKTINFO makes recvmsg
  // attach the arrival interface that receive_from reads.
  if (::setsockopt(socket->fd_, SOL_SOCKET, SO_BINDTOIFINDEX, &index, sizeof index) != 0 ||
      ::setsockopt(socket->fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
    error = detail::socket_error_from_errno(errno);
    return nullptr;
  }
  const sockaddr_in local = detail::ipv4_socket_address(bind_address, 0);
  if (::bind(socket->fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    error = detail::socket_error_from_errno(errno);
    return nullptr;
  }
  return socket;
}

DatagramSocket::~DatagramSocket() { ::close(fd_); }

bool DatagramSocket::allow_broadcast() {
  const int on = 1;
  return ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

std::uint16_t DatagramSocket::local_port() const {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  // A failed getsockname gives 0, the same value an unbound socket reports.
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  return ntohs(local.sin_port);
}

int DatagramSocket::send_to(const void* data, DWORD size, std::uint32_t address,
                            std::uint16_t port) {
  const sockaddr_in remote = detail::ipv4_socket_address(address, port);
  const ssize_t n =
      ::sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
  return n < 0 ? -1 : static_cast<int>(n);
}

bool DatagramSocket::receive_from(void* buffer, DWORD capacity, DWORD& received,
                                  std::uint32_t& address, std::uint16_t& port,
                                  std::uint32_t* arrival_interface) {
  sockaddr_in from{};
  iovec part{buffer, capacity};
  // Holds one in_pktinfo control message, aligned as cmsghdr requires. A socket opened by open
  // never gets one, so its arrival interface stays 0.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // A datagram longer than capacity is cut and its rest discarded, and n is the number of bytes
  // kept. When nothing is waiting, recvmsg fails with EAGAIN and the function returns false, which
  // callers cannot tell apart from other errors.
  const ssize_t n = ::recvmsg(fd_, &message, MSG_DONTWAIT);
  if (n < 0 || from.sin_family != AF_INET) return false;
  if (arrival_interface != nullptr) {
    *arrival_interface = 0;
    // If several IP_PKTINFO messages were attached, the last one wins.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        *arrival_interface = static_cast<std::uint32_t>(info.ipi_ifindex);
      }
  }
  // The outputs are written only on success and are left untouched when the function returns
  // false.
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
    // Each retry after an interruption restarts the full timeout. A DWORD of 0xFFFFFFFF converts
    // to -1, which poll takes as no limit.
    n = ::poll(fds.data(), fds.size(), static_cast<int>(timeout_ms));
  } while (n < 0 && errno == EINTR);
  // ready always holds one entry per socket, in the order of sockets, even when poll failed.
  ready.assign(sockets.size(), false);
  for (std::size_t i = 0; i < fds.size(); ++i) ready[i] = (fds[i].revents & POLLIN) != 0;
  return n;
}

}  // namespace merovan::platform
