// What the format codes have in common, for the parts of the schema engine that treat several
// formats alike.
#pragma once

#include <cstdint>

#include "merovan/parsed_message.h"

namespace merovan::messages {

// The formats whose record holds a number in `value`: u8 to s32, enum and boolean.
constexpr bool IsNumberKind(std::uint32_t kind) {
  switch (kind) {
    case FIELD_U8:
    case FIELD_U16:
    case FIELD_U32:
    case FIELD_S8:
    case FIELD_S16:
    case FIELD_S32:
    case FIELD_ENUM:
    case FIELD_BOOLEAN:
      return true;
    default:
      return false;
  }
}

// Element size of a format that makes arrays by itself (a field of another size is an array of
// such elements); 0 for the others.
constexpr std::uint32_t NaturalSize(std::uint32_t kind) {
  switch (kind) {
    case FIELD_U8:
    case FIELD_S8:
      return 1;
    case FIELD_U16:
    case FIELD_S16:
      return 2;
    case FIELD_U32:
    case FIELD_S32:
    case FIELD_IPADDRESS:
      return 4;
    case FIELD_IPV6ADDRESS:
      return 16;
    case FIELD_MACADDRESS:
      return 6;
    default:
      return 0;
  }
}

// The formats whose value is bytes the record designates (not a number): a bitfield member of
// one of them holds the bytes of its bits, whatever their width.
constexpr bool HoldsBytes(std::uint32_t kind) {
  switch (kind) {
    case FIELD_DATE:
    case FIELD_STRING:
    case FIELD_BCD:
    case FIELD_MACADDRESS:
    case FIELD_DUMP:
      return true;
    default:
      return false;
  }
}

}  // namespace merovan::messages
