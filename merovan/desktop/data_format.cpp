// Escaped text, packed BCD, quotes, shortcuts and whole-file search.
#include "merovan/data_format.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "merovan/link/wide_text.h"
#include "merovan/platform/shortcut.h"

namespace {

// Printable ASCII, from space (0x20) through tilde (0x7E). The escaping, the decoding and the
// whole-file search below all sort characters with this test.
bool Printable(std::uint32_t c) { return c >= 0x20 && c <= 0x7E; }

// Returns the value of one hex digit in either case, or -1 for any other character. Callers use -1
// to skip or reject that character.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

}  // namespace

// Writes printable bytes as themselves and every other byte as a backslash and two uppercase hex
// digits, so bytes 0x41 0x0A give A\0A. At most size-1 units are written, the text is always
// terminated, and the return value is 0 in every case.
std::int64_t DataToFmtString(const BYTE* data, std::uint32_t n, char16_t* out, int size) {
  if (out == nullptr || size <= 0) return 0;
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::size_t room = static_cast<std::size_t>(size) - 1;
  std::size_t used = 0;
  auto put = [&](char16_t c) {
    if (used < room) out[used++] = c;
  };
  // A null data pointer skips the loop and yields an empty string.
  for (std::uint32_t i = 0; i < n && used < room && data != nullptr; ++i) {
    if (Printable(data[i])) {
      put(data[i]);
    } else {
      put(u'\\');
      put(static_cast<char16_t>(kHex[data[i] >> 4]));
      put(static_cast<char16_t>(kHex[data[i] & 0x0F]));
    }
  }
  out[used] = u'\0';
  return 0;
}

// Reverses the escaping. A backslash and two hex digits give one byte, a backslash followed by
// anything else is kept as a literal backslash, and non-printable characters are skipped. For
// example, \zz decodes to three bytes: a backslash and two z. With data null nothing is stored and
// max is ignored, so the return value is the byte count needed.
int FmtStringToData(const char16_t* text, BYTE* data, std::uint32_t max) {
  if (text == nullptr) return 0;
  std::uint32_t count = 0;
  for (const char16_t* p = text; *p != u'\0';) {
    if (data != nullptr && count >= max) break;
    int byte = -1;
    if (*p == u'\\') {
      // Neither this escape nor anything after it is decoded; the count so far is returned.
      if (p[1] == u'\0' || p[2] == u'\0') break;  // fewer than 3 characters remain
      const int high = HexDigit(p[1]);
      const int low = HexDigit(p[2]);
      if (high >= 0 && low >= 0) {
        byte = high << 4 | low;
        p += 3;
      } else {
        byte = '\\';
        p += 1;
      }
    } else {
      if (Printable(*p)) byte = static_cast<int>(*p);  // ASCII is the same in the code page
      p += 1;
    }
    // Skipped characters move the pointer on without taking a slot in data.
    if (byte < 0) continue;
    if (data != nullptr) data[count] = static_cast<BYTE>(byte);
    ++count;
  }
  return static_cast<int>(count);
}

// Stores the hex digits of text as nibbles and keeps the other nibble of each byte. It starts in
// the high nibble when nibble is 0 and in the low nibble otherwise, and dst moves on only after a
// low nibble. So "12" with nibble 0 sets one byte to 0x12, while with nibble 1 it puts 1 in the
// low half of dst[0] and 2 in the high half of dst[1]. Non-hex characters are skipped; max and the
// return value count nibbles.
int write_bcd(BYTE* dst, int nibble, const char16_t* text, int max) {
  if (dst == nullptr || text == nullptr) return 0;
  int written = 0;
  bool low = nibble != 0;
  for (const char16_t* p = text; written < max && *p != u'\0'; ++p) {
    const int digit = HexDigit(*p);
    if (digit < 0) continue;
    if (low) {
      *dst = static_cast<BYTE>((*dst & 0xF0) | digit);
      ++dst;
    } else {
      *dst = static_cast<BYTE>((*dst & 0x0F) | digit << 4);
    }
    low = !low;
    ++written;
  }
  return written;
}

// Strips an enclosing pair of double quotes in place: the closing quote becomes a terminator and
// the result points one unit past the opening quote. Text that does not start with a quote comes
// back as it is, and a missing closing quote leaves the rest untouched.
char16_t* remove_quotes(char16_t* text) {
  if (text == nullptr || text[0] != u'"') return text;
  char16_t* inner = text + 1;
  const std::size_t n = std::char_traits<char16_t>::length(inner);
  if (n > 0 && inner[n - 1] == u'"') inner[n - 1] = u'\0';
  return inner;
}

// Replaces path with the target of a shortcut when its last four units are .lnk in any ASCII case.
// The path stays as it was when it is shorter than four units, when the resolve fails, or when the
// target is 260 bytes or more in UTF-8.
void ExpandShortcut(char16_t* path, int size) {
  if (path == nullptr || size <= 0) return;
  const std::size_t n = std::char_traits<char16_t>::length(path);
  if (n < 4) return;
  std::u16string suffix(path + n - 4, 4);
  for (char16_t& c : suffix) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  if (suffix != u".lnk") return;
  const auto target = merovan::platform::ResolveShortcut(merovan::link::utf16_to_utf8(path));
  if (!target || target->size() >= 260) return;
  merovan::link::copy_wide(path, static_cast<std::size_t>(size),
                           merovan::link::utf8_to_utf16(*target));
}

// Works in two modes through *buffer. With *buffer null, it reads the whole file into a new
// buffer, stores that buffer there, and returns a pointer to the first match of pattern in it, or
// null. With *buffer set, it frees the buffer, resets *buffer and returns null. So a second call
// is needed to release the text even when nothing matched.
char* FileSearch(FILE* file, const char* pattern, char** buffer) {
  if (buffer == nullptr) return nullptr;
  if (*buffer != nullptr) {
    std::free(*buffer);
    *buffer = nullptr;
    return nullptr;
  }
  if (file == nullptr || pattern == nullptr) return nullptr;
  if (std::fseek(file, 0, SEEK_END) != 0) return nullptr;
  const long length = std::ftell(file);
  if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0) return nullptr;
  auto* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
  if (text == nullptr) return nullptr;
  const std::size_t read = std::fread(text, 1, static_cast<std::size_t>(length), file);
  // A short read keeps the bytes that arrived; only an empty read of a non-empty file fails.
  if (read == 0 && length > 0) {
    std::free(text);
    return nullptr;
  }
  // Non-printable bytes, zero bytes and line breaks included, become spaces, so strstr is not
  // stopped by a zero byte before the end of the data.
  for (std::size_t i = 0; i < read; ++i) {
    if (!Printable(static_cast<unsigned char>(text[i]))) text[i] = ' ';
  }
  text[read] = '\0';
  *buffer = text;
  return std::strstr(text, pattern);
}
