/*
 * Reads the list file piece by piece and interprets each piece. next turns raw code-page bytes
 * into trimmed UTF-8 text; ClassifyListLine sorts a piece by its first character, after which
 * ParseNumericListLine yields an address or HostNameOfListLine a lookup name.
 */
#include "merovan/coinstaller/list_file.h"

#include <cctype>
#include <cstring>

#include "merovan/coinstaller/unit_text.h"
#include "merovan/link/wide_text.h"

namespace merovan::coinstaller {
namespace {

// Characters of one read: the line buffer holds 64 units with its terminator.
constexpr std::size_t kPieceCharacters = 63;
constexpr std::size_t kHostNameBytes = 127;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

// Opened in binary mode, so next handles the carriage return itself.
ListFile::ListFile(const std::string& path) : in_(path, std::ios::binary) {}

bool ListFile::next(std::string& line) {
  std::string bytes;
  // A piece ends after 63 characters or right after a line feed; a CR LF pair is stored as one LF
  // and counts as one character.
  while (bytes.size() < kPieceCharacters) {
    int c = in_.get();
    if (c == std::char_traits<char>::eof()) break;
    // Text mode: a carriage return before a line feed is part of the line end.
    if (c == '\r' && in_.peek() == '\n') c = in_.get();
    bytes.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  if (bytes.empty()) return false;
  // Bytes from the first zero on are dropped, as a C string read would drop them.
  bytes.resize(strnlen(bytes.data(), bytes.size()));
  while (!bytes.empty() && is_blank(bytes.back())) bytes.pop_back();
  // Code page to UTF-16, then UTF-8.
  line = link::utf16_to_utf8(link::narrow_to_wide(bytes));
  return true;
}

ListLineKind ClassifyListLine(const std::string& line) {
  // Only the first character decides; an empty line counts as a host name.
  if (!line.empty() && line[0] == '#') return ListLineKind::Comment;
  if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
    return ListLineKind::Numeric;
  return ListLineKind::HostName;
}

// The port must be 1 to 5 digits and at most 65535: ":8080" passes, ":" and ":70000" fail. It is
// checked and then discarded; without a colon, substr takes the whole line.
bool ParseNumericListLine(const std::string& line, std::uint32_t& address) {
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    const std::string port = line.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
  }
  return parse_dotted(line.substr(0, colon), address);
}

std::string HostNameOfListLine(const std::string& line) {
  // Back to the code page first, so the 127-byte cut counts code-page bytes.
  std::string narrow = link::wide_to_narrow(link::utf8_to_utf16(line));
  if (narrow.size() > kHostNameBytes) narrow.resize(kHostNameBytes);
  return narrow;
}

}  // namespace merovan::coinstaller
