// Frames as the merovan tool reads and writes them: hexadecimal text, and decoded trees.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "merovan/win_types.h"

namespace merovan::tool {

// Bytes written as hexadecimal digit pairs; spaces, colons and commas between pairs are
// allowed. None when the text holds anything else or an odd number of digits.
std::optional<std::vector<BYTE>> parse_hex(const std::string& text);

std::string to_hex(const BYTE* data, std::size_t size);

// True when the bytes are one whole frame: a header with its markers and checksum, and exactly
// as many bytes as its length says. Otherwise false, with the reason on `out`.
bool check_frame(const std::vector<BYTE>& frame, std::ostream& out);

// Decodes one frame by the schemas and writes the message name and the field tree, one field a
// line ("name = text"), indented by depth. False, with a reason on `out`, when it can't.
bool print_decoded(const std::vector<BYTE>& frame, std::ostream& out);

}  // namespace merovan::tool
