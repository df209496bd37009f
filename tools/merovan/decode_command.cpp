// merovan decode: frame bytes in hexadecimal, decoded by the message schemas into the field
// tree as text, or into the message's instance text.
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "commands.h"
#include "frame_text.h"
#include "instance_frames.h"
#include "merovan/message_parser.h"

namespace merovan::tool {
namespace {

int decode(const std::string& hex_text, bool xml) {
  const auto frame = parse_hex(hex_text);
  if (!frame) {
    std::cerr << "merovan decode: not hexadecimal bytes\n";
    return 2;
  }
  if (FAILED(InitMessageParser())) {
    std::cerr << "merovan decode: the message schemas could not be loaded\n";
    return 1;
  }
  if (!xml) return print_decoded(*frame, std::cout) ? 0 : 1;
  if (!check_frame(*frame, std::cerr)) return 1;
  std::string error;
  const auto text = instance_from_frame(*frame, &error);
  if (!text) {
    std::cerr << "merovan decode: " << error << "\n";
    return 1;
  }
  std::cout << *text;
  return 0;
}

}  // namespace

void add_decode_command(CLI::App& app) {
  auto hex_text = std::make_shared<std::string>();
  auto xml = std::make_shared<bool>(false);
  auto* cmd = app.add_subcommand(
      "decode", "decode frame bytes (hexadecimal; read from standard input when not given)");
  cmd->add_option("bytes", *hex_text, "the frame, e.g. \"21 00 02 FF 00 04 7E 5C 08 00 00 00\"");
  cmd->add_flag("--xml", *xml, "write the message as an instance text, which merovan encode reads");
  cmd->callback([hex_text, xml] {
    if (hex_text->empty()) hex_text->assign(std::istreambuf_iterator<char>(std::cin), {});
    g_exit_status = decode(*hex_text, *xml);
  });
}

}  // namespace merovan::tool
