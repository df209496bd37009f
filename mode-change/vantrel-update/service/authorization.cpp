#include "authorization.h"

namespace vantrel::update {

bool authorizationMatches(std::string_view received, std::string_view expected) {
  // Every byte of the expected value is examined whatever the received length, so the time
  // depends on the configured length only.
  unsigned difference = received.size() == expected.size() ? 0u : 1u;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char got = i < received.size() ? static_cast<unsigned char>(received[i]) : 0u;
    difference |= got ^ static_cast<unsigned char>(expected[i]);
  }
  return difference == 0;
}

bool isValidAuthorization(std::string_view value) {
  if (value.size() != 6) return false;
  for (char c : value)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

}  // namespace vantrel::update
