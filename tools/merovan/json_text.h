// JSON as the merovan command writes it for scripts: one object per frame or device, members
// built by hand from texts the command already has.
#pragma once

#include <string>
#include <string_view>

namespace merovan::tool {

// The text as a JSON string, quotes included; control characters escaped.
std::string json_string(std::string_view text);

// "null" for an empty text, else json_string(text).
std::string json_string_or_null(std::string_view text);

}  // namespace merovan::tool
