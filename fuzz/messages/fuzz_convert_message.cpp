// A frame of the sample schema converted into its instance text and back (ConvertMessage in
// both directions). The frame that comes back is the frame's normal form: converting it again
// must give it back byte for byte, or the fuzzer stops. The input is the frame; its length
// field is set to the input's size (the parser trusts a frame's length).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "merovan/message_convert.h"
#include "merovan/message_parser.h"

namespace {

// Frame to text to frame; null when a step fails.
limp_msg* ThroughText(const limp_msg* frame) {
  BSTR text = nullptr;
  if (ConvertMessage(frame, &text) != S_OK) return nullptr;
  limp_msg* back = nullptr;
  if (ConvertMessage(static_cast<const char16_t*>(text), &back) != S_OK) back = nullptr;
  SysFreeString(text);
  return back;
}

void Release(limp_msg* frame) {
  PARSEDMESSAGE owner{};
  owner.frame = frame;
  DestroyMessage(&owner);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialized = (InitMessageParser(), true);
  (void)initialized;
  if (size < 12 || size > 12 + 65531) return 0;
  std::vector<std::uint8_t> bytes(data, data + size);
  bytes[4] = static_cast<std::uint8_t>((size - 8) >> 8);
  bytes[5] = static_cast<std::uint8_t>(size - 8);
  // Only the classes of the built-in schema: others would search the disk for schema files.
  bytes[9] %= 6;
  limp_msg* normal = ThroughText(reinterpret_cast<const limp_msg*>(bytes.data()));
  if (normal == nullptr) return 0;
  limp_msg* again = ThroughText(normal);
  if (again == nullptr || limp_len(again) != limp_len(normal) ||
      std::memcmp(again, normal, limp_len(normal)) != 0) {
    std::abort();  // the normal form did not come back
  }
  Release(again);
  Release(normal);
  return 0;
}
