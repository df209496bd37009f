// What a ROM file is: its kind from the first record's load address, and the version, build
// text and protocol identifier that its text carries. Desktop programs show these before a
// download, and the download procedures choose by them.
//
// The text marks are found in the file read as text, every byte that is not printable ASCII
// counting as a space: "VER:" at the start of the first record's data, or a version token near
// the word "VERSI(ON)"; a "%" and two hexadecimal digits (the protocol identifier) near
// "BUILT WITH", whose 20 preceding characters are the build text.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "merovan/download.h"
#include "merovan/link/download_texts.h"
#include "merovan/link/rom_file.h"
#include "merovan/log.h"

namespace merovan::link {
namespace {

// How far the marks may stand from the words they belong to.
constexpr std::size_t kVersionReach = 79;  // from "VERSI" to the "." of the version token
constexpr std::size_t kPercentReach = 70;  // from "BUILT WITH" (or "VERSI") to the "%"
constexpr std::size_t kBuildChars = 20;    // build text: the characters before the "%"
constexpr std::size_t kFirstDataRead = 32; // bytes of the first record read for "VER:"
constexpr std::size_t kFirstDataChars = 31;

DWORD big_endian32(const BYTE* bytes) {
  return static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 |
         static_cast<DWORD>(bytes[2]) << 8 | bytes[3];
}

// Copies text into a terminated narrow buffer of `capacity` bytes, cut to fit.
template <std::size_t N>
void copy_text(char (&out)[N], std::string_view text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

std::size_t read_at(std::FILE* file, long offset, BYTE* out, std::size_t n) {
  if (std::fseek(file, offset, SEEK_SET) != 0) return 0;
  return std::fread(out, 1, n, file);
}

// The whole file as text: every byte outside 0x20 to 0x7E is a space.
std::string file_text(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char block[16384];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) != 0) text.append(block, got);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = ' ';
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The position of the first character satisfying `match` among the `reach` characters before
// `from` (nearest first), else among the `reach` characters after it; npos when none.
template <typename Match>
std::size_t search_near(std::string_view text, std::size_t from, std::size_t reach, Match match) {
  for (std::size_t k = 1; k <= reach && k <= from; ++k)
    if (match(from - k)) return from - k;
  for (std::size_t k = 1; k <= reach && from + k < text.size(); ++k)
    if (match(from + k)) return from + k;
  return std::string_view::npos;
}

// "VER:" at the start of the first record's data: the text after it is the version, reported
// without the version bit. True when the first record carries the mark.
bool version_from_first_record(std::FILE* file, tagIMPINFO& info) {
  BYTE header[kRomRecordHeaderSize];
  if (read_at(file, kRomFileHeaderSize, header, sizeof header) != sizeof header) return false;
  const std::size_t length = static_cast<std::size_t>(header[6] << 8 | header[7]);
  char data[kFirstDataRead];
  const std::size_t got = std::fread(data, 1, sizeof data, file);
  std::string_view text(data, std::min({length, kFirstDataChars, got}));
  text = text.substr(0, text.find('\0'));
  if (text.substr(0, 4) != "VER:") return false;
  copy_text(info.version, text.substr(4));
  return true;
}

// A version token near "VERSI": a "." followed by a digit, searched among the 79 characters
// before the word and then after it; the token starts at the nearest "V" at or before that "."
// and runs to the next space. The word's own "V" is no token.
void version_near_word(std::string_view text, tagIMPINFO& info) {
  const std::size_t word = text.find("VERSI");
  if (word == std::string_view::npos) return;
  const std::size_t dot = search_near(text, word, kVersionReach, [&](std::size_t i) {
    return text[i] == '.' && i + 1 < text.size() && is_digit(text[i + 1]);
  });
  if (dot == std::string_view::npos) return;
  const std::size_t v = text.substr(0, dot + 1).rfind('V');
  if (v == std::string_view::npos || v == word) return;
  const std::size_t end = text.find(' ', v);
  copy_text(info.version, text.substr(v, end == std::string_view::npos ? end : end - v));
  info.mask |= IMPINFO_VERSION;
}

// The protocol identifier after the "%" near "BUILT WITH" (or "VERSI"), and the build text
// before it.
void build_and_protocol(std::string_view text, DWORD wanted, tagIMPINFO& info) {
  std::size_t anchor = text.find("BUILT WITH");
  if (anchor == std::string_view::npos) anchor = text.find("VERSI");
  if (anchor == std::string_view::npos) return;
  const std::size_t percent =
      search_near(text, anchor, kPercentReach, [&](std::size_t i) { return text[i] == '%'; });
  if (percent == std::string_view::npos) return;

  if ((wanted & IMPINFO_PROTOCOL_ID) != 0 &&
      (info.kind == IMPKIND_PROTOCOL_CHANNEL1 || info.kind == IMPKIND_PROTOCOL_CHANNEL2) &&
      percent + 2 < text.size()) {
    const int high = hex_value(text[percent + 1]);
    const int low = hex_value(text[percent + 2]);
    if (high >= 0 && low >= 0) {
      info.protocolId = static_cast<BYTE>(high << 4 | low);
      info.mask |= IMPINFO_PROTOCOL_ID;
    }
  }
  if ((wanted & IMPINFO_BUILD) != 0) {
    const std::size_t start = percent > kBuildChars ? percent - kBuildChars : 0;
    copy_text(info.build, text.substr(start, percent - start));
    info.mask |= IMPINFO_BUILD;
  }
}

}  // namespace

// The kind table, tested in this order. Above 0x140000 the address space is cut into slots,
// 0x60000 bytes each up to 0x200000 and 0x80000 bytes each from there; slot 0 loads channel 1
// and slot 1 channel 2.
RomKind rom_kind(DWORD a) {
  if (a >= 0xFFE00000 && a <= 0xFFFF0000) return {IMPKIND_FIRMWARE, kKindNameFirmware};
  if (a == 0x90000000) return {IMPKIND_FIRMWARE, kKindNameMerovan2000};
  if (a < 0x20000) return {IMPKIND_CONTROLLER, kKindNamePryxController};
  if (a < 0x90000) return {IMPKIND_PROTOCOL_CHANNEL1, kKindNamePryxChannel1};
  if (a < 0x100000) return {IMPKIND_PROTOCOL_CHANNEL2, kKindNamePryxChannel2};
  if (a < 0x140000) return {IMPKIND_CONTROLLER, kKindNameMerovanController};
  const DWORD slot = a < 0x200000 ? (a - 0x140000) / 0x60000 : (a - 0x200000) / 0x80000;
  if (slot == 0) return {IMPKIND_PROTOCOL_CHANNEL1, kKindNameMerovanChannel1};
  if (slot == 1) return {IMPKIND_PROTOCOL_CHANNEL2, kKindNameMerovanChannel2};
  return {IMPKIND_FIRMWARE, kKindNameUnknown};
}

int describe_rom(std::FILE* file, tagIMPINFO* info) {
  const DWORD wanted = info->mask;
  std::memset(info, 0, sizeof *info);

  if ((wanted & IMPINFO_KIND) != 0) {
    BYTE head[kRomFileHeaderSize + kRomRecordHeaderSize];
    if (read_at(file, 0, head, sizeof head) != sizeof head) return 0;
    if (std::memcmp(head, "BIN:", 4) != 0) return 0;
    const DWORD address = big_endian32(head + kRomFileHeaderSize);
    if (address == kRomNoAddress) return 0;
    const RomKind kind = rom_kind(address);
    info->loadAddress = address;
    info->kind = kind.kind;
    info->kindName = kind.name;
    info->mask |= IMPINFO_LOAD_ADDRESS | IMPINFO_KIND;
  }

  const bool wantsText = (wanted & (IMPINFO_BUILD | IMPINFO_PROTOCOL_ID)) != 0;
  std::string text;
  if ((wanted & IMPINFO_VERSION) != 0 && !version_from_first_record(file, *info)) {
    text = file_text(file);
    version_near_word(text, *info);
  }
  if (!wantsText) return 1;
  if (text.empty()) text = file_text(file);
  build_and_protocol(text, wanted, *info);
  return 1;
}

}  // namespace merovan::link

int GetIMPInfo(const char16_t* path, tagIMPINFO* info) {
  WriteLog(3, merovan::link::kLogGetIMPInfo, path, info != nullptr ? info->mask : 0);
  if (info == nullptr) return 0;
  const merovan::link::RomFile file = merovan::link::open_rom_file(path);
  if (!file) return 0;
  return merovan::link::describe_rom(file.get(), info);
}
