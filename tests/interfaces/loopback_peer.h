// Device ends of loopback transports for the interface tests: a UDP peer on port 2729 of an
// address of its own in 127.0.0.0/8, and a TCP listener.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "merovan/win_types.h"

namespace interfaces_test {

// An address 127.G.x.n, with x taken from the process id, so that test processes running at
// the same time use different addresses; each test folder takes a G of its own (71 for the
// interface tests).
std::string loopback_address(int n, int group = 71);

class UdpPeer {
 public:
  explicit UdpPeer(const std::string& address, std::uint16_t port = 2729);
  ~UdpPeer();
  bool ok() const { return fd_ >= 0; }
  // One datagram within the time-out (empty on time-out); remembers its sender.
  std::vector<BYTE> receive(int timeout_ms = 5000);
  // Sends one datagram to the last sender.
  void send(const std::vector<BYTE>& bytes);

 private:
  int fd_ = -1;
  std::vector<BYTE> sender_;  // sockaddr_in bytes
};

class TcpPeer {
 public:
  explicit TcpPeer(const std::string& address, std::uint16_t port = 0);
  ~TcpPeer();
  bool ok() const { return listener_ >= 0; }
  std::uint16_t port() const { return port_; }
  // The listener's port as the record's `port` member wants it (network order, low 16 bits).
  DWORD record_port() const;
  bool accept(int timeout_ms = 5000);
  void send(const std::vector<BYTE>& bytes);
  // Reads exactly n bytes (fewer on time-out or end).
  std::vector<BYTE> receive(std::size_t n, int timeout_ms = 5000);
  void close_connection();

 private:
  int listener_ = -1;
  int connection_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace interfaces_test
