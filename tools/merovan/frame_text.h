// Frames as the merovan tool reads and writes them: hexadecimal text, and decoded trees as
// text, JSON or instance texts.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "merovan/win_types.h"

namespace merovan::tool {

// How a decoded frame is written.
enum class FrameFormat { text, json, xml };

// Bytes written as hexadecimal digit pairs; spaces, colons and commas between pairs are
// allowed. None when the text holds anything else or an odd number of digits.
std::optional<std::vector<BYTE>> parse_hex(const std::string& text);

std::string to_hex(const BYTE* data, std::size_t size);

// Empty when the bytes are one whole frame: a header with its markers and checksum, and
// exactly as many bytes as its length says. Otherwise the reason, in a sentence.
std::string frame_problem(const std::vector<BYTE>& frame);

// Decodes one whole frame by the schemas and writes it to `out`:
//   text  the message name with class and code, then the field tree, one field a line
//         ("name = text"), indented by depth;
//   json  one line: {"message": ..., "class": n, "code": n, "fields": [...]}, with `members`
//         (already JSON, e.g. "\"time\": 1.5, ") put first;
//   xml   the message's instance text.
// When it cannot, writes nothing to `out` and returns the reason.
std::string write_decoded(const std::vector<BYTE>& frame, FrameFormat format, std::ostream& out,
                          const std::string& members = {});

}  // namespace merovan::tool
