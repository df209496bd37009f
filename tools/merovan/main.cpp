// merovan: the command-line face of libMerovanCoInstaller.
#include <CLI/CLI.hpp>

#include <iostream>
#include <iterator>
#include <string>

#include "frame_text.h"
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

  CLI11_PARSE(app, argc, argv);

  if (*decode_cmd) {
    if (hex_text.empty()) hex_text.assign(std::istreambuf_iterator<char>(std::cin), {});
    return decode(hex_text);
  }
  return 0;
}
