// Allocation of field records. Each record is one zero-filled heap block; a record may own a
// copy of bytes (bitfield members, fields built from instance texts), released with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "merovan/parsed_message.h"

namespace merovan::messages {

// A new zero-filled record, or null when memory is exhausted.
PARSEDFIELD* NewField();

// A new record that is a copy of source (tree links cleared), with a copy of any bytes that
// source owns.
PARSEDFIELD* CopyField(const PARSEDFIELD& source);

// Gives the record its own copy of n bytes and returns it, or null when memory is exhausted.
// A copy of up to 16 bytes is zero-padded to 16, so that a reader of an address's 6 or 16
// bytes stays within it. A previous copy is released.
BYTE* OwnBytes(PARSEDFIELD* field, const BYTE* bytes, std::size_t n);

// The bytes the record owns, or null.
BYTE* OwnedBytes(const PARSEDFIELD* field);

// A record and what the library keeps beside it: a copy of bytes the record owns (up to 16
// bytes inline, longer ones allocated). Only the library's own code reads past the record,
// and only for records it allocated (a caller may build or copy records of its own).
struct FieldBlock {
  static constexpr std::size_t kInlineBytes = 16;
  PARSEDFIELD field;  // first, so that what follows shares the cache line of its links
  std::size_t ownedSize;
  BYTE* owned;
  BYTE inlineBytes[kInlineBytes];
};

inline FieldBlock* BlockOf(const PARSEDFIELD* field) {
  return reinterpret_cast<FieldBlock*>(reinterpret_cast<std::uintptr_t>(field) -
                                       offsetof(FieldBlock, field));
}


// Releases one record and its own bytes (not its members).
void FreeField(PARSEDFIELD* field);

// Frames that the schema engine allocates for messages it builds; FreeMessage releases a
// frame only when it is one of them.
limp_msg* AllocateMessageFrame(std::size_t bytes);
bool ReleaseMessageFrame(limp_msg* frame);

}  // namespace merovan::messages
