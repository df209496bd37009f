// An instance text read by the sample schema (CreateMerovanBinaryMessage), the tree composed
// into bytes, turned into a frame and written back as an instance text. The input is the text
// in UTF-8; the seeds are instances of every message of the sample schema (fuzz/messages/
// seeds/fuzz_instance_reader), the dictionary the instance vocabulary.
#include <cstdint>
#include <string>
#include <vector>

#include "merovan/link/wide_text.h"
#include "merovan/message_compose.h"
#include "merovan/message_convert.h"
#include "merovan/message_instance.h"
#include "merovan/message_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialized = (InitMessageParser(), true);
  (void)initialized;
  if (size > 65536) return 0;
  const std::u16string text =
      merovan::link::utf8_to_utf16(std::string_view(reinterpret_cast<const char*>(data), size));
  PARSEDMESSAGE msg{};
  if (CreateMerovanBinaryMessage(text.c_str(), &msg) == S_OK) {
    std::vector<BYTE> bytes(8192);
    int capacity = static_cast<int>(bytes.size());
    ComposeFields(msg.fields, bytes.data(), &capacity);
    limp_msg* frame = nullptr;
    if (ConvertMessage(&msg, &frame) == S_OK) {
      PARSEDMESSAGE owner{};
      owner.frame = frame;
      DestroyMessage(&owner);
    }
    DWORD length = 0;
    CreateMessageXMLInstance(&msg, nullptr, &length);
    std::u16string written(length / 2 + 1, u'\0');
    DWORD room = length + 2;
    CreateMessageXMLInstance(&msg, written.data(), &room);
  }
  FreeFieldList(msg.fields);
  return 0;
}
