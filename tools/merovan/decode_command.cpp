// merovan decode: frame bytes in hexadecimal, decoded by the message schemas.
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "commands.h"
#include "frame_text.h"
#include "merovan/message_parser.h"

namespace merovan::tool {
namespace {

int decode(const std::string& hex_text) {
  const auto frame = parse_hex(hex_text);
  if (!frame) {
    std::cerr << "merovan decode: not hexadecimal bytes\n";
    return 2;
  }
  if (FAILED(InitMessageParser())) {
    std::cerr << "merovan decode: the message schemas could not be loaded\n";
    return 1;
  }
  return print_decoded(*frame, std::cout) ? 0 : 1;
}

}  // namespace

void add_decode_command(CLI::App& app) {
  auto hex_text = std::make_shared<std::string>();
  auto* cmd = app.add_subcommand(
      "decode", "decode frame bytes (hexadecimal; read from standard input when not given)");
  cmd->add_option("bytes", *hex_text, "the frame, e.g. \"21 00 02 FF 00 04 7E 5C 08 00 00 00\"");
  cmd->callback([hex_text] {
    if (hex_text->empty()) hex_text->assign(std::istreambuf_iterator<char>(std::cin), {});
    g_exit_status = decode(*hex_text);
  });
}

}  // namespace merovan::tool
