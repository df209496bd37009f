// What the merovan subcommands that talk to a device share: the options that name the device
// (--tcp, --udp or --serial, --port, and a serial line's settings), their checks, the open
// itself, and error lines that name the cause in words.
#pragma once

#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "merovan/interface_record.h"
#include "merovan/win_types.h"

namespace merovan::tool {

// A serial line's settings given on the command line; what is not given stays as the library
// chose it (the settings saved for the line, else 38400 8N1 with hardware handshake).
struct LineOptions {
  std::optional<unsigned> baud;
  std::optional<std::string> parity;  // none, odd, even, mark, space
  std::optional<unsigned> dataBits;   // 5 to 8
  std::optional<std::string> stopBits;  // 1, 1.5, 2
  std::optional<std::string> flow;    // none, hardware, software
  bool any() const { return baud || parity || dataBits || stopBits || flow; }
};

struct ConnectionOptions {
  DWORD transport = MVINTF_UDP;
  std::string address;          // IPv4 address, or a serial line (a name under /dev or a path)
  std::optional<unsigned> port; // TCP or UDP port of the device; 2729 when not given
  LineOptions line;
  int given = 0;                // how many of --tcp, --udp, --serial were given
};

// Adds --tcp ADDRESS, --udp ADDRESS, --serial LINE (one of them required), --port and, when
// `lineSettings`, the serial line options.
void add_connection_options(CLI::App* command, ConnectionOptions& options, bool lineSettings = true);

// Empty when the options go together; otherwise the usage error in a sentence (a port for a
// serial line, line settings for a network device, an address that is no IPv4 address).
std::string check_connection_options(const ConnectionOptions& options);

// Fills a zeroed interface record for the options: transport, address and port.
void fill_record(const ConnectionOptions& options, tagMVINTF& record);

// Applies the line options to an open serial interface. Empty on success, else why not.
std::string apply_line_options(tagMVINTF& intf, const LineOptions& line);

// "127.0.0.1 port 2729 (TCP)", "/dev/ttyUSB0": the device as messages name it.
std::string describe_device(const ConnectionOptions& options);

// Why an open failed, in words a user can act on. `systemError` is the error number that
// InterfaceOpen returned, when the caller has it.
std::string open_failure(const ConnectionOptions& options, std::optional<DWORD> systemError);

// Opens the connection the options name, with their line settings. On failure returns null
// after writing one line "merovan NAME: cannot open DEVICE: CAUSE" to standard error.
tagMVINTF* open_connection(const char* name, const ConnectionOptions& options);

// The text of a library error code ("error N" for a code the table lacks).
std::string error_text(DWORD code);

}  // namespace merovan::tool
