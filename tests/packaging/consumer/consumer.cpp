// A program of a library user, built against an installed libMerovanCoInstaller: it decodes a
// version reply by the message schemas and prints what it found, and whether it carries a
// built-in schema of its own.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "merovan/field_text.h"
#include "merovan/frame.h"
#include "merovan/interface_record.h"
#include "merovan/message_parser.h"
#include "merovan/parsed_message.h"

namespace {

std::string ascii(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

}  // namespace

int main() {
  // The interface record and its serial line settings come with the public headers.
  tagMVINTF intf{};
  intf.cbSize = kMvIntfSize;
  intf.lineSettings.baudRate = 38400;
  static_assert(sizeof(tagMVINTF) == 472);
  std::printf("record: %u bytes, line at %u bit/s\n", intf.cbSize, intf.lineSettings.baudRate);

  const bool builtIn = dlsym(RTLD_DEFAULT, "merovan_resource_XML_MESSAGES_XML_begin") != nullptr;
  std::printf("built-in schema: %s\n", builtIn ? "yes" : "no");

  // Version reply: channel 1 "V1.00", channel 2 absent, controller "V3.10".
  const unsigned char reply[] = {
      0x21, 0x00, 0x02, 0xFF, 0x00, 0x37, 0x7E, 0x29, 0x06, 0x00, 0x00, 0x00, 0x01, 0x56, 0x31,
      0x2E, 0x30, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x01, 0x56, 0x33, 0x2E, 0x31, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00};
  const auto* frame = reinterpret_cast<const limp_msg*>(reply);
  if (limp_verify(frame) != 0 || limp_len(frame) != sizeof reply) {
    std::printf("frame refused\n");
    return 1;
  }
  if (FAILED(InitMessageParser())) {
    std::printf("InitMessageParser failed\n");
    return 1;
  }
  PARSEDMESSAGE msg{};
  const HRESULT hr = ParseMessage(frame, &msg);
  if (FAILED(hr)) {
    std::printf("ParseMessage failed: 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  char16_t text[64] = {};
  GetFieldTextByName(&msg, u"Merovan_Controller_Version", text, sizeof text);
  std::printf("%s: controller %s\n", ascii(msg.name).c_str(), ascii(text).c_str());
  FreeFieldList(msg.fields);
  return 0;
}
