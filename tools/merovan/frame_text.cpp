#include "frame_text.h"

#include <cctype>
#include <cstdio>

#include "merovan/field_text.h"
#include "merovan/frame.h"
#include "merovan/link/wide_text.h"
#include "merovan/message_parser.h"
#include "merovan/parsed_message.h"

namespace merovan::tool {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string utf8(const char16_t* text) { return link::utf16_to_utf8(link::wide_view(text)); }

std::string field_text(PARSEDFIELD* field) {
  char16_t buffer[512] = {};
  if (FAILED(GetFieldText(field, buffer, sizeof buffer))) return "?";
  return utf8(buffer);
}

void print_fields(PARSEDFIELD* field, int depth, std::ostream& out) {
  for (; field != nullptr; field = field->next) {
    if (field->hidden) continue;
    out << std::string(static_cast<std::size_t>(depth) * 2 + 2, ' ') << utf8(field->name);
    if (field->kind == FIELD_FIELDLIST) {
      out << "\n";
      print_fields(field->value.pChildren, depth + 1, out);
    } else {
      out << " = " << field_text(field) << "\n";
    }
  }
}

}  // namespace

std::optional<std::vector<BYTE>> parse_hex(const std::string& text) {
  std::vector<BYTE> bytes;
  int high = -1;
  for (char c : text) {
    if (high < 0 && (c == ' ' || c == ':' || c == ',' || c == '\t' || c == '\n')) continue;
    const int digit = hex_digit(c);
    if (digit < 0) return std::nullopt;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<BYTE>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return bytes;
}

std::string to_hex(const BYTE* data, std::size_t size) {
  std::string text;
  char pair[4];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", data[i]);
    text += pair;
  }
  return text;
}

bool check_frame(const std::vector<BYTE>& frame, std::ostream& out) {
  if (frame.size() < kLimpHeaderSize) {
    out << "not a frame: " << frame.size() << " bytes, a header has " << kLimpHeaderSize << "\n";
    return false;
  }
  const auto* msg_frame = reinterpret_cast<const limp_msg*>(frame.data());
  if (limp_verify(msg_frame) != 0) {
    out << "not a frame: bad markers or header checksum\n";
    return false;
  }
  if (limp_len(msg_frame) != frame.size()) {
    out << "frame length " << limp_len(msg_frame) << " differs from the " << frame.size()
        << " bytes given\n";
    return false;
  }
  return true;
}

bool print_decoded(const std::vector<BYTE>& frame, std::ostream& out) {
  if (!check_frame(frame, out)) return false;
  const auto* msg_frame = reinterpret_cast<const limp_msg*>(frame.data());
  PARSEDMESSAGE parsed{};
  const HRESULT hr = ParseMessage(msg_frame, &parsed);
  if (FAILED(hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    out << "no message description for class " << int(frame[9]) << " code " << int(frame[8])
        << " (" << code << ")\n";
    return false;
  }
  char ids[32];
  std::snprintf(ids, sizeof ids, " (class %02X, code %02X)", frame[9], frame[8]);
  out << utf8(parsed.name) << ids << "\n";
  print_fields(parsed.fields, 0, out);
  FreeFieldList(parsed.fields);
  return true;
}

}  // namespace merovan::tool
