/*
 * Converts between frames and text: it parses and prints hexadecimal byte strings, checks that a
 * byte vector holds one whole frame, and writes a decoded frame as indented field text, as one
 * JSON line or as an instance text. write_decoded first runs frame_problem. For xml it then hands
 * the bytes to instance_from_frame; otherwise it calls ParseMessage and walks the field list
 * recursively with print_fields or json_fields. It frees that list before writing. Both walks skip
 * hidden fields.
 */
#include "frame_text.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "instance_frames.h"
#include "json_text.h"
#include "merovan/field_text.h"
#include "merovan/frame.h"
#include "merovan/link/wide_text.h"
#include "merovan/message_parser.h"
#include "merovan/parsed_message.h"

namespace merovan::tool {
namespace {

// Gives 0 to 15 for a hex digit in either letter case, and -1 for any other character.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string utf8(const char16_t* text) { return link::utf16_to_utf8(link::wide_view(text)); }

std::string field_text(PARSEDFIELD* field) {
  char16_t buffer[512] = {};
  // "?" is shown in place of a value whose text GetFieldText cannot produce.
  if (FAILED(GetFieldText(field, buffer, sizeof buffer))) return "?";
  return utf8(buffer);
}

void print_fields(PARSEDFIELD* field, int depth, std::ostream& out) {
  for (; field != nullptr; field = field->next) {
    if (field->hidden) continue;
    // Each field is indented by two spaces plus two for each level, so depth 0 gets 2 spaces and
    // its children get 4.
    out << std::string(static_cast<std::size_t>(depth) * 2 + 2, ' ') << utf8(field->name);
    if (field->kind == FIELD_FIELDLIST) {
      out << "\n";
      print_fields(field->value.pChildren, depth + 1, out);
    } else {
      out << " = " << field_text(field) << "\n";
    }
  }
}

void json_fields(PARSEDFIELD* field, std::ostream& out) {
  out << "[";
  bool first = true;
  for (; field != nullptr; field = field->next) {
    if (field->hidden) continue;
    // The comma goes before every written element except the first. A flag is used instead of the
    // loop position so that skipped hidden fields cannot leave a leading comma.
    out << (first ? "" : ", ") << "{\"name\": " << json_string(utf8(field->name));
    first = false;
    if (field->kind == FIELD_FIELDLIST) {
      out << ", \"fields\": ";
      json_fields(field->value.pChildren, out);
    } else {
      out << ", \"value\": " << json_string(field_text(field));
    }
    out << "}";
  }
  out << "]";
}

}  // namespace

std::optional<std::vector<BYTE>> parse_hex(const std::string& text) {
  std::vector<BYTE> bytes;
  int high = -1;
  for (char c : text) {
    // Separators are allowed only between pairs. A space after a single digit, as in "2 1",
    // reaches hex_digit and fails the parse.
    if (high < 0 && (c == ' ' || c == ':' || c == ',' || c == '\t' || c == '\n' || c == '\r'))
      continue;
    const int digit = hex_digit(c);
    if (digit < 0) return std::nullopt;
    if (high < 0) {
      high = digit;
    } else {
      // For example, "7E" gives high 7 and digit 14, which makes byte 0x7E.
      bytes.push_back(static_cast<BYTE>(high << 4 | digit));
      high = -1;
    }
  }
  // A lone digit left at the end makes the whole text invalid.
  if (high >= 0) return std::nullopt;
  return bytes;
}

std::string to_hex(const BYTE* data, std::size_t size) {
  std::string text;
  char pair[4];
  for (std::size_t i = 0; i < size; ++i) {
    // Every pair after the first is preceded by a space. " XX" plus its terminator exactly fills
    // the 4 bytes of pair.
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", data[i]);
    text += pair;
  }
  return text;
}

std::string frame_problem(const std::vector<BYTE>& frame) {
  if (frame.size() < kLimpHeaderSize)
    return "not a frame: " + std::to_string(frame.size()) + " bytes, a header has " +
           std::to_string(kLimpHeaderSize);
  const auto* msg_frame = reinterpret_cast<const limp_msg*>(frame.data());
  if (limp_verify(msg_frame) != 0) return "not a frame: bad markers or header checksum";
  // The length is read only after the header is known to be present and verified, because limp_len
  // reads it from there.
  if (limp_len(msg_frame) != frame.size())
    return "not a frame: its length field says " + std::to_string(limp_len(msg_frame)) +
           " bytes, " + std::to_string(frame.size()) + " were given";
  return {};
}

std::string write_decoded(const std::vector<BYTE>& frame, FrameFormat format, std::ostream& out,
                          const std::string& members) {
  if (std::string problem = frame_problem(frame); !problem.empty()) return problem;
  if (format == FrameFormat::xml) {
    std::string error;
    const auto text = instance_from_frame(frame, &error);
    if (!text) return error;
    out << *text;
    // A newline is added only when the instance text does not already end with one.
    if (!text->empty() && text->back() != '\n') out << "\n";
    return {};
  }
  const auto* msg_frame = reinterpret_cast<const limp_msg*>(frame.data());
  PARSEDMESSAGE parsed{};
  const HRESULT hr = ParseMessage(msg_frame, &parsed);
  if (FAILED(hr)) {
    char text[96];
    // Bytes 9 and 8 are reported as class and code, the same as in the JSON and text forms below.
    std::snprintf(text, sizeof text, "no message description for class 0x%02X code 0x%02X",
                  frame[9], frame[8]);
    return text;
  }
  // The decoded output is built in a buffer and written to out in one piece after the field list
  // is freed.
  std::ostringstream body;
  if (format == FrameFormat::json) {
    body << "{" << members << "\"message\": " << json_string(utf8(parsed.name))
         << ", \"class\": " << int(frame[9]) << ", \"code\": " << int(frame[8])
         << ", \"fields\": ";
    json_fields(parsed.fields, body);
    body << "}\n";
  } else {
    char ids[32];
    std::snprintf(ids, sizeof ids, " (class %02X, code %02X)", frame[9], frame[8]);
    body << utf8(parsed.name) << ids << "\n";
    print_fields(parsed.fields, 0, body);
  }
  FreeFieldList(parsed.fields);
  out << body.str();
  return {};
}

}  // namespace merovan::tool
