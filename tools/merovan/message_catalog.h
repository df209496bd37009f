// The messages that the schemas describe, as the merovan command shows and completes them:
// the documents the schema engine has registered (the built-in schema among them) and the
// schema files it would search.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace merovan::tool {

struct MessageEntry {
  std::string name;
  int messageClass = -1;  // -1 for a message without a header (Header itself)
  int code = -1;
  std::string description;
};

// Every message once (the first document that names it wins), in document order.
std::vector<MessageEntry> known_messages();

// The exact name of the message `name` names in any letter case, and its fields as indented
// text ("Name  size 1  format u8"; a union's cases below it); none when no schema has it.
std::optional<std::string> describe_message(const std::string& name, std::string& fields);

// The usage error for a message name no schema describes, with the closest known name.
int message_not_found(const CLI::App& command, const std::string& name);

}  // namespace merovan::tool
