// merovan decode: frame bytes in hexadecimal, decoded by the message schemas into the field
// tree as text, as one JSON object, or as the message's instance text.
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "console.h"
#include "frame_text.h"
#include "merovan/message_parser.h"

namespace merovan::tool {
namespace {

// bytes stays "-" when no positional argument is given, which means standard input.
struct DecodeOptions {
  std::string bytes = "-";
  bool xml = false;
  bool json = false;
};

int decode(const CLI::App& command, const DecodeOptions& options) {
  std::string text = options.bytes;
  if (text == "-") {
    // The hint appears only for an interactive terminal, so piped input reads silently until end
    // of file.
    if (stdin_is_terminal())
      std::cerr << "merovan decode: reading the frame from standard input (Ctrl-D ends it)\n";
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  }
  // parse_hex yields no value for text that is not hexadecimal, which becomes a usage error
  // reported against the parent command.
  const auto frame = parse_hex(text);
  if (!frame)
    return cli::usage_error(*command.get_parent(),
                            "not hexadecimal bytes (pairs of digits 0-9, A-F, separated by "
                            "spaces, colons or commas, or not at all)");
  // The schemas are loaded only after the input has parsed, so malformed hex is reported without
  // loading them.
  if (FAILED(InitMessageParser())) {
    std::cerr << "merovan decode: the message schemas could not be loaded\n";
    return cli::kFailed;
  }
  // --xml and --json exclude each other on the command line; xml is checked first.
  const FrameFormat format = options.xml    ? FrameFormat::xml
                             : options.json ? FrameFormat::json
                                            : FrameFormat::text;
  // Only for JSON, an extra member with the input frame in hex is handed to write_decoded; it ends
  // in ", " so more members can follow it in the object.
  const std::string members =
      format == FrameFormat::json ? "\"bytes\": \"" + to_hex(frame->data(), frame->size()) + "\", "
                                  : std::string{};
  if (const std::string problem = write_decoded(*frame, format, std::cout, members);
      !problem.empty()) {
    std::cerr << "merovan decode: " << problem << "\n";
    return cli::kFailed;
  }
  return cli::kSuccess;
}

}  // namespace

void add_decode_command(CLI::App& app) {
  // The options live in a shared_ptr because CLI11 writes parsed values into its fields and the
  // callback reads them after add_decode_command has returned.
  auto options = std::make_shared<DecodeOptions>();
  auto* cmd = app.add_subcommand("decode", "decode frame bytes by the message schemas");
  cmd->add_option("bytes", options->bytes,
                  "the frame in hexadecimal; - or nothing to read it from standard input")
      ->type_name("HEX");
  auto* xml = cmd->add_flag("--xml", options->xml,
                            "write the message as an instance text, which 'merovan encode' reads");
  cmd->add_flag("--json", options->json, "write the message as one JSON object on one line")
      ->excludes(xml);
  cli::set_examples(*cmd,
                    "  merovan decode \"21 00 02 FF 00 04 7E 5C 08 00 00 00\"\n"
                    "  merovan encode query.xml | merovan decode --json\n"
                    "  merovan decode --xml 21:00:02:FF:00:04:7E:5C:08:00:00:00 > query.xml\n");
  // The exit status goes to g_exit_status, not a return value.
  cmd->callback([cmd, options] { g_exit_status = decode(*cmd, *options); });
}

}  // namespace merovan::tool
