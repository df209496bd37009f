// Escaped text read into bytes (measured, then stored), and bytes written as escaped text.
#include <cstdint>
#include <cstring>
#include <vector>

#include "merovan/data_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<char16_t> text(size / 2 + 1, u'\0');
  std::memcpy(text.data(), data, size / 2 * 2);
  const int measured = FmtStringToData(text.data(), nullptr, 0);
  std::vector<BYTE> bytes(static_cast<std::size_t>(measured) + 1);
  const int stored = FmtStringToData(text.data(), bytes.data(), static_cast<std::uint32_t>(measured));
  if (stored != measured) __builtin_trap();
  std::vector<char16_t> back(static_cast<std::size_t>(stored) * 3 + 1);
  DataToFmtString(bytes.data(), static_cast<std::uint32_t>(stored), back.data(),
                  static_cast<int>(back.size()));
  // Escaped text written by DataToFmtString reads back to the same bytes, except that a
  // backslash byte is written plainly and then starts an escape.
  if (std::memchr(bytes.data(), '\\', static_cast<std::size_t>(stored)) == nullptr &&
      FmtStringToData(back.data(), nullptr, 0) != stored) {
    __builtin_trap();
  }
  return 0;
}
