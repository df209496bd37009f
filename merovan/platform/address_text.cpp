/*
 * Converts between raw IPv4 or IPv6 address bytes and their text forms through the system's
 * inet_ntop and inet_pton. The bytes are copied into the socket address structures unchanged, so
 * bytes[0] is the first octet. A formatting failure reports errno, and a parsing failure reports
 * one fixed socket-layer number.
 */
#include "merovan/platform/address_text.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

namespace merovan::platform {

namespace {

bool Convert(int family, const void* address, std::string* text, int* error) {
  // INET6_ADDRSTRLEN also fits every IPv4 text, so one buffer serves both families.
  char buffer[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(family, address, buffer, sizeof(buffer)) == nullptr) {
    *error = errno;
    return false;
  }
  *text = buffer;
  return true;
}

}  // namespace

bool Ipv4AddressText(const std::uint8_t bytes[4], std::string* text, int* error) {
  in_addr address{};
  std::memcpy(&address, bytes, 4);
  return Convert(AF_INET, &address, text, error);
}

bool Ipv6AddressText(const std::uint8_t bytes[16], std::string* text, int* error) {
  in6_addr address{};
  std::memcpy(&address, bytes, 16);
  return Convert(AF_INET6, &address, text, error);
}

bool Ipv4AddressFromText(std::string_view text, std::uint8_t bytes[4], int* error) {
  constexpr int kInvalidArgument = 10022;
  in_addr address{};
  const std::string terminated(text);
  // inet_pton needs a null-terminated string, so the view is copied first, and it accepts only the
  // four-part dotted decimal form.
  if (terminated.size() != text.size() || inet_pton(AF_INET, terminated.c_str(), &address) != 1) {
    *error = kInvalidArgument;
    return false;
  }
  std::memcpy(bytes, &address, 4);
  return true;
}

}  // namespace merovan::platform
