// merovan encode: an instance text turned into frame bytes in hexadecimal, with the frame's
// markers, length and checksum filled in.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "frame_text.h"
#include "instance_frames.h"

namespace merovan::tool {
namespace {

// Reads the whole instance from the file, or from standard input for "-", converts it, and prints
// the frame as one line of space-separated hex pairs. An unreadable input counts as a usage error;
// a failed conversion returns kFailed.
int encode(const std::string& path) {
  const auto text = read_input(path);
  if (!text) {
    std::cerr << "merovan encode: cannot read " << path << "\n";
    return cli::kUsage;
  }
  std::string error;
  std::vector<std::string> notices;
  const auto frame = frame_from_instance(*text, &error, &notices);
  // Notices are printed even when the conversion fails, and before its error, so the engine's
  // remarks on the value at fault come first.
  for (const auto& notice : notices) std::cerr << "merovan encode: " << notice << "\n";
  if (!frame) {
    std::cerr << "merovan encode: " << error << "\n";
    return cli::kFailed;
  }
  std::cout << to_hex(frame->data(), frame->size()) << "\n";
  return cli::kSuccess;
}

}  // namespace

void add_encode_command(CLI::App& app) {
  // Shared so that the option can bind to the string and the callback, which the parser runs
  // later, still reads it. "-" stays when the positional is omitted.
  auto path = std::make_shared<std::string>("-");
  auto* cmd = app.add_subcommand(
      "encode", "turn an instance text (XML) into frame bytes, printed in hexadecimal");
  cmd->add_option("instance", *path, "the instance file; - or nothing for standard input")
      ->type_name("FILE")
      ->check(cli::readable_file(true));
  cli::set_examples(*cmd,
                    "  merovan encode settings.xml\n"
                    "  merovan new Version_Query | merovan encode\n");
  // The result goes to g_exit_status, which main hands to cli::run as the exit code.
  cmd->callback([path] { g_exit_status = encode(*path); });
}

}  // namespace merovan::tool
