// A frame decoded by the sample schema, then every field rendered and read as a value. The
// input is the frame; its length field is set to the input's size so that the frame is as long
// as the bytes the fuzzer gives (the parser trusts the caller's frame to hold its length).
#include <cstdint>
#include <cstring>
#include <vector>

#include "merovan/field_text.h"
#include "merovan/message_parser.h"

namespace {

void Visit(PARSEDFIELD* field) {
  for (; field != nullptr; field = field->next) {
    char16_t text[512];
    GetFieldText(field, text, sizeof(text));
    std::uint8_t value[64];
    int size = sizeof(value);
    GetFieldValue(field, value, &size);
    if (field->kind == FIELD_FIELDLIST) Visit(field->value.pChildren);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialized = (InitMessageParser(), true);
  (void)initialized;
  if (size < 12 || size > 12 + 65531) return 0;
  std::vector<std::uint8_t> frame(data, data + size);
  frame[4] = static_cast<std::uint8_t>((size - 8) >> 8);
  frame[5] = static_cast<std::uint8_t>(size - 8);
  // Only the classes of the built-in schema: others would search the disk for schema files.
  frame[9] %= 6;
  PARSEDMESSAGE msg{};
  if (ParseMessage(reinterpret_cast<const limp_msg*>(frame.data()), &msg) == S_OK) {
    Visit(msg.fields);
    char16_t text[128];
    GetMessageName(&msg, text, sizeof(text));
    GetMessageDescription(&msg, text, sizeof(text));
  }
  FreeFieldList(msg.fields);
  return 0;
}
