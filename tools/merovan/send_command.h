// merovan send: opens an interface to a device, sends one frame and prints what comes back.
#pragma once

#include <string>

namespace merovan::tool {

struct SendOptions {
  std::string transport;  // "tcp", "udp" or "serial"
  std::string address;    // IPv4 address, or the serial device name
  unsigned port = 0;      // TCP port; 0 for the device port 2729
  unsigned wait_ms = 1000;
  std::string frame_hex;  // hexadecimal bytes, or a file of them or of an instance text
};

// The process exit status: 0 when the frame was sent, whatever came back.
int run_send(const SendOptions& options);

}  // namespace merovan::tool
