// merovan new: the instance text of a new message, every field at its schema default, ready to
// be edited and encoded.
#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "merovan/link/wide_text.h"
#include "merovan/message_instance.h"
#include "merovan/message_parser.h"

namespace merovan::tool {
namespace {

int new_message(const std::string& name) {
  if (FAILED(InitMessageParser())) {
    std::cerr << "merovan new: the message schemas could not be loaded\n";
    return 1;
  }
  BSTR text = nullptr;
  if (FAILED(CreateMerovanMessage(nullptr, link::utf8_to_utf16(name).c_str(), &text))) {
    std::cerr << "merovan new: no schema defines a message " << name << "\n";
    return 1;
  }
  std::cout << link::utf16_to_utf8(link::wide_view(text));
  SysFreeString(text);
  return 0;
}

}  // namespace

void add_new_command(CLI::App& app) {
  auto name = std::make_shared<std::string>();
  auto* cmd = app.add_subcommand(
      "new", "write the instance text of a new message with its default values");
  cmd->add_option("message", *name, "message name, in any letter case (e.g. Device_Settings)")
      ->required();
  cmd->callback([name] { g_exit_status = new_message(*name); });
}

}  // namespace merovan::tool
