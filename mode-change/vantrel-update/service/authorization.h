// The authorization string that guards the EEPROM serial-number write.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::update {

// What the request log shows in place of any authorization value: fixed, so that neither the
// value nor its length is disclosed.
inline constexpr std::string_view kAuthorizationMask = "******";

// Equal length and equal bytes; the time taken does not depend on where the texts differ.
bool authorizationMatches(std::string_view received, std::string_view expected);

// Exactly 6 visible ASCII characters, "!" (0x21) to "~" (0x7E); the mode-change client's build
// accepts exactly the same.
bool isValidAuthorization(std::string_view value);

}  // namespace vantrel::update
