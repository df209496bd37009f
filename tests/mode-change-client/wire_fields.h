// Decodes the top level of a serialized Protocol Buffers message into its raw fields, without
// the message's schema, so that tests see exactly what travelled on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vantrel::test {

struct WireField {
  enum class Type { varint, length_delimited, other };
  int number = 0;
  Type type = Type::other;
  std::uint64_t varint = 0;  // for varint fields
  std::string bytes;         // for length-delimited fields

  static WireField Varint(int number, std::uint64_t value) {
    return {number, Type::varint, value, {}};
  }
  static WireField Bytes(int number, std::string value) {
    return {number, Type::length_delimited, 0, std::move(value)};
  }
  bool operator==(const WireField&) const = default;
};

std::ostream& operator<<(std::ostream& os, const WireField& field);

// The fields in wire order, or nothing when the bytes are not a well-formed message.
std::optional<std::vector<WireField>> wire_fields(const std::string& serialized);

}  // namespace vantrel::test
