// Display formats that schemas give numbers and derived fields: printf-style formats from the
// schema text, applied to typed arguments so that no format can read what it was not given.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace merovan::messages {

// A number (an unsigned 32-bit field value, or a 64-bit expression result) or a text.
using DisplayArg = std::variant<std::uint32_t, std::int64_t, std::u16string>;

// format applied to args; conversions beyond the arguments given produce nothing.
std::u16string FormatDisplay(std::u16string_view format, std::span<const DisplayArg> args);

}  // namespace merovan::messages
