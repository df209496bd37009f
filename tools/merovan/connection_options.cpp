#include "connection_options.h"

#include <cstdlib>
#include <iostream>

#include "merovan/connection.h"
#include "merovan/errors.h"
#include "merovan/link/wide_text.h"

namespace merovan::tool {

void add_connection_options(CLI::App* command, ConnectionOptions& options) {
  auto* device = command->add_option_group("device")->require_option(1);
  device->add_option("--tcp", options.address, "device IPv4 address over TCP")
      ->each([&options](const std::string&) { options.transport = MVINTF_TCP; });
  device->add_option("--udp", options.address, "device IPv4 address over UDP (port 2729)")
      ->each([&options](const std::string&) { options.transport = MVINTF_UDP; });
  device->add_option("--serial", options.address, "serial line: a name under /dev or a path")
      ->each([&options](const std::string&) { options.transport = MVINTF_SERIAL; });
  command->add_option("--port", options.port, "TCP port (default 2729)")->check(CLI::Range(0u, 65535u));
}

tagMVINTF* open_connection(const char* name, const ConnectionOptions& options) {
  // A record of our own, so that the transport is the one asked for whatever the address looks
  // like; the library releases it with the connection.
  auto* conn = static_cast<tagMVINTF*>(std::calloc(1, sizeof(tagMVINTF)));
  if (conn == nullptr) return nullptr;
  conn->transport = options.transport;
  if (options.transport == MVINTF_TCP) {
    const auto port = static_cast<WORD>(options.port);
    conn->port = static_cast<WORD>(port << 8 | port >> 8);  // network order in the low 16 bits
  }
  const std::u16string address = link::utf8_to_utf16(options.address);
  tagMVINTF* opened = conn;
  if (FAILED(OpenMerovanConnection(address.c_str(), nullptr, &opened))) {
    std::cerr << "merovan " << name << ": cannot open " << options.address << ": "
              << error_text(GetLastMVWError()) << "\n";
    std::free(conn);
    return nullptr;
  }
  return opened;
}

std::string error_text(DWORD code) {
  BSTR text = nullptr;
  if (LookupMVWErrorDescription(code, &text) == 0) return "error " + std::to_string(code);
  std::string utf8 = link::utf16_to_utf8(link::wide_view(text));
  SysFreeString(text);
  return utf8;
}

}  // namespace merovan::tool
