// Pieces of the connection tests: merovan-sim started for one transport with the address and
// protocol that reach it through OpenMerovanConnection, a connection closed at scope exit, and
// locked looks at a connection's received-frame list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "merovan/connection.h"
#include "merovan/frame.h"
#include "sim_process.h"

namespace connections_test {

using Bytes = std::vector<BYTE>;

enum class Transport { Udp, Tcp, Pty };
std::string transport_name(Transport t);

// The test folder's loopback addresses are 127.73.x.n (see loopback_address).
inline constexpr int kAddressGroup = 73;

struct Device {
  std::unique_ptr<merovan::test::SimProcess> sim;
  std::u16string address;   // what OpenMerovanConnection takes
  const char16_t* protocol; // null for UDP, "tcp" for TCP, anything for the serial line
};

// The simulator on the transport (UDP and TCP on port 2729 of a loopback address of case n;
// on UDP a version query gets only the version reply), with further options.
Device start_device(Transport transport, int n, std::vector<std::string> options = {});

// A connection closed when the object goes (unless it was released).
struct Connection {
  tagMVINTF* conn = nullptr;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();
};

// The frame's bytes, and the frame released (null gives nothing).
Bytes take(limp_msg* frame);
const limp_msg* as_frame(const Bytes& bytes);

// Frames in the connection's received-frame list, counted under the list's lock.
std::size_t listed(tagMVINTF* conn);

// The trace log written so far.
std::string debug_log();

}  // namespace connections_test
