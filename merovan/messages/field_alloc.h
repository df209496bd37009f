// Allocation of field records. Each record is one zero-filled heap block; a record may own a
// copy of bytes (bitfield members, fields built from instance texts), released with it.
#pragma once

#include <cstddef>

#include "merovan/parsed_message.h"

namespace merovan::messages {

// A new zero-filled record, or null when memory is exhausted.
PARSEDFIELD* NewField();

// A new record that is a copy of source (tree links cleared), with a copy of any bytes that
// source owns.
PARSEDFIELD* CopyField(const PARSEDFIELD& source);

// Gives the record its own zero-padded copy of n bytes (at least 16 are allocated) and
// returns it, or null when memory is exhausted. A previous copy is released.
BYTE* OwnBytes(PARSEDFIELD* field, const BYTE* bytes, std::size_t n);

// The bytes the record owns, or null.
BYTE* OwnedBytes(const PARSEDFIELD* field);

// Where a bitfield member's bits start, counted in bits from the start of its bitfield, or -1
// for any other record. Kept beside the record (the record's layout has no room for it), so
// that a member composes into its own bits even when members before it made no record.
void SetBitOffset(PARSEDFIELD* field, int bits);
int BitOffset(const PARSEDFIELD* field);

// Releases one record and its own bytes (not its members).
void FreeField(PARSEDFIELD* field);

// Frames that the schema engine allocates for messages it builds; FreeMessage releases a
// frame only when it is one of them.
limp_msg* AllocateMessageFrame(std::size_t bytes);
bool ReleaseMessageFrame(limp_msg* frame);

}  // namespace merovan::messages
