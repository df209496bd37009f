// merovan: the command-line face of libMerovanCoInstaller.
#include <CLI/CLI.hpp>

#include <iostream>
#include <iterator>
#include <string>

#include "frame_text.h"
#include "send_command.h"
#include "merovan/message_parser.h"

namespace {

int decode(const std::string& hex_text) {
  const auto frame = merovan::tool::parse_hex(hex_text);
  if (!frame) {
    std::cerr << "merovan decode: not hexadecimal bytes\n";
    return 2;
  }
  if (FAILED(InitMessageParser())) {
    std::cerr << "merovan decode: the message schemas could not be loaded\n";
    return 1;
  }
  return merovan::tool::print_decoded(*frame, std::cout) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Talk to Merovan devices and decode their frames."};
  app.require_subcommand(1);

  std::string hex_text;
  auto* decode_cmd = app.add_subcommand(
      "decode", "decode frame bytes (hexadecimal; read from standard input when not given)");
  decode_cmd->add_option("bytes", hex_text, "the frame, e.g. \"21 00 02 FF 00 04 7E 5C 08 00 00 00\"");

  merovan::tool::SendOptions send;
  auto* send_cmd = app.add_subcommand(
      "send", "send one frame to a device and print the frames that come back, decoded");
  auto* transport = send_cmd->add_option_group("transport")->require_option(1);
  auto* tcp = transport->add_option("--tcp", send.address, "device IPv4 address over TCP");
  auto* udp =
      transport->add_option("--udp", send.address, "device IPv4 address over UDP (port 2729)");
  transport->add_option("--serial", send.address, "serial line: a name under /dev or a path");
  send_cmd->add_option("--port", send.port, "TCP port (default 2729)")
      ->check(CLI::Range(0u, 65535u));
  send_cmd->add_option("--wait", send.wait_ms, "milliseconds to wait for replies")
      ->capture_default_str();
  send_cmd->add_option("frame", send.frame_hex,
                       "frame bytes in hexadecimal; markers, length and checksum are filled in")
      ->required();

  CLI11_PARSE(app, argc, argv);

  if (*send_cmd) {
    send.transport = tcp->count() > 0 ? "tcp" : udp->count() > 0 ? "udp" : "serial";
    return merovan::tool::run_send(send);
  }

  if (*decode_cmd) {
    if (hex_text.empty()) hex_text.assign(std::istreambuf_iterator<char>(std::cin), {});
    return decode(hex_text);
  }
  return 0;
}
