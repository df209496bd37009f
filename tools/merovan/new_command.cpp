// merovan new: the instance text of a new message, every field at its schema default, ready to
// be edited and encoded.
#include <iostream>
#include <memory>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "merovan/link/wide_text.h"
#include "merovan/message_instance.h"
#include "merovan/message_parser.h"
#include "message_catalog.h"

namespace merovan::tool {
namespace {

// Returns cli::kFailed when the schemas do not load, the result of message_not_found when
// CreateMerovanMessage fails for the name, and cli::kSuccess once the text is printed.
int new_message(const CLI::App& command, const std::string& name) {
  if (FAILED(InitMessageParser())) {
    std::cerr << "merovan new: the message schemas could not be loaded\n";
    return cli::kFailed;
  }
  BSTR text = nullptr;
  // The name goes to CreateMerovanMessage as UTF-16, and on success text holds a BSTR that this
  // function has to free.
  if (FAILED(CreateMerovanMessage(nullptr, link::utf8_to_utf16(name).c_str(), &text)))
    return message_not_found(command, name);
  // The BSTR is converted back to UTF-8 for printing, then freed right after with SysFreeString.
  std::cout << link::utf16_to_utf8(link::wide_view(text));
  SysFreeString(text);
  return cli::kSuccess;
}

}  // namespace

void add_new_command(CLI::App& app) {
  // The name is held by a shared_ptr so that it outlives this function: the option writes it at
  // parse time and the callback reads it later.
  auto name = std::make_shared<std::string>();
  auto* cmd = app.add_subcommand(
      "new", "write the instance text (XML) of a new message, every field at its default");
  cmd->add_option("message", *name,
                  "message name, in any letter case ('merovan messages' lists them)")
      ->type_name("MESSAGE")
      ->required()
      ->check(cli::non_empty());
  cli::set_examples(*cmd,
                    "  merovan new Device_Settings > settings.xml   (edit it, then:)\n"
                    "  merovan encode settings.xml\n");
  // A callback returns nothing, so the result reaches the process through g_exit_status.
  cmd->callback([cmd, name] { g_exit_status = new_message(*cmd, *name); });
}

}  // namespace merovan::tool
