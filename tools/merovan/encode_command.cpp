// merovan encode: an instance text turned into frame bytes in hexadecimal, with the frame's
// markers, length and checksum filled in.
#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "frame_text.h"
#include "instance_frames.h"

namespace merovan::tool {
namespace {

int encode(const std::string& path) {
  const auto text = read_input(path);
  if (!text) {
    std::cerr << "merovan encode: cannot read " << path << "\n";
    return 2;
  }
  std::string error;
  const auto frame = frame_from_instance(*text, &error);
  if (!frame) {
    std::cerr << "merovan encode: " << error << "\n";
    return 1;
  }
  std::cout << to_hex(frame->data(), frame->size()) << "\n";
  return 0;
}

}  // namespace

void add_encode_command(CLI::App& app) {
  auto path = std::make_shared<std::string>("-");
  auto* cmd = app.add_subcommand(
      "encode", "turn an instance text (XML) into frame bytes, printed in hexadecimal");
  cmd->add_option("instance", *path, "instance file; - or nothing for standard input");
  cmd->callback([path] { g_exit_status = encode(*path); });
}

}  // namespace merovan::tool
