// merovan messages: the messages the schemas describe (name, class, code, description), and
// the fields of one, so that a user can find the name that `new` and `send` take.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "message_catalog.h"

namespace merovan::tool {
namespace {

int list_messages() {
  const auto messages = known_messages();
  if (messages.empty()) {
    std::cerr << "merovan messages: the message schemas could not be loaded\n";
    return cli::kFailed;
  }
  for (const auto& m : messages) {
    char ids[40] = "";
    if (m.messageClass >= 0)
      std::snprintf(ids, sizeof ids, "class 0x%02X code 0x%02X", m.messageClass, m.code);
    std::printf("%-28s %-22s %s\n", m.name.c_str(), ids, m.description.c_str());
  }
  return cli::kSuccess;
}

int show_message(const CLI::App& command, const std::string& name) {
  std::string fields;
  const auto found = describe_message(name, fields);
  if (!found) return message_not_found(command, name);
  std::cout << fields;
  return cli::kSuccess;
}

}  // namespace

void add_messages_command(CLI::App& app) {
  auto name = std::make_shared<std::string>();
  auto* cmd = app.add_subcommand(
      "messages", "list the messages the schemas describe, or the fields of one message");
  cmd->add_option("message", *name, "a message name (any letter case): show its fields")
      ->type_name("MESSAGE");
  cli::set_examples(*cmd,
                    "  merovan messages                  every message, with class and code\n"
                    "  merovan messages version_reply    the fields of Version_Reply\n");
  cmd->callback([cmd, name] {
    g_exit_status = name->empty() ? list_messages() : show_message(*cmd, *name);
  });
}

}  // namespace merovan::tool
