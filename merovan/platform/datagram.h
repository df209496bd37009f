// UDP datagram sockets for request-and-collect exchanges: send a few datagrams (broadcasts
// included), then collect the answers of several sockets at once within a time limit.
//
// Addresses are IPv4 addresses in host order; sockets work in the network namespace of the
// thread that opened them. Errors are the socket layer's numbers of socket.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "merovan/win_types.h"

namespace merovan::platform {

class DatagramSocket {
 public:
  // A socket bound to bind_address (port 0), or to any address when none is given.
  // Null with error set on failure.
  static std::unique_ptr<DatagramSocket> open(std::optional<std::uint32_t> bind_address,
                                              DWORD& error);
  // A socket that sends out of one interface only (its index) and receives only what arrives
  // on it, bound to bind_address (port 0). Null with error set on failure.
  static std::unique_ptr<DatagramSocket> open_on_interface(std::uint32_t interface_index,
                                                           std::uint32_t bind_address,
                                                           DWORD& error);
  ~DatagramSocket();
  DatagramSocket(const DatagramSocket&) = delete;
  DatagramSocket& operator=(const DatagramSocket&) = delete;

  bool allow_broadcast();
  // The local port the socket is bound to (0 before it has one).
  std::uint16_t local_port() const;
  // Sends one datagram: the bytes sent, or -1.
  int send_to(const void* data, DWORD size, std::uint32_t address, std::uint16_t port);
  // Takes one waiting datagram without blocking, cut to capacity; false when none waits.
  // A socket of open_on_interface also says on which interface (index) it arrived; where that
  // is not known, arrival_interface is 0.
  bool receive_from(void* buffer, DWORD capacity, DWORD& received, std::uint32_t& address,
                    std::uint16_t& port, std::uint32_t* arrival_interface = nullptr);

  // Waits up to timeout_ms until at least one of the sockets holds a datagram; ready[i] tells
  // which. The number of ready sockets, 0 when the time ran out, -1 when the wait failed.
  static int wait_readable(const std::vector<DatagramSocket*>& sockets, DWORD timeout_ms,
                           std::vector<bool>& ready);

 private:
  explicit DatagramSocket(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace merovan::platform
