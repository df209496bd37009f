/*
 * Builds JSON string literals by hand. Quotes, backslashes and control characters are escaped;
 * every other byte is copied as it is.
 */
#include "json_text.h"

#include <cstdio>

namespace merovan::tool {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string json_string_or_null(std::string_view text) {
  // An empty text becomes null, for items the caller has no value for.
  return text.empty() ? "null" : json_string(text);
}

}  // namespace merovan::tool
