// Frames and byte queues: the framed binary messages exchanged with a Merovan device on every
// transport, and the queue of received bytes from which whole frames are cut.
//
// Ownership: frames handed to the application are malloc blocks; the receiver releases them
// with free(). The blocks of a queue belong to the queue (RemovePrefix releases them with
// free()); a zero-filled tagQUEUE is an empty queue.
#pragma once

#include <cstddef>

#include "merovan/api.h"
#include "merovan/win_types.h"

// The fixed 12-byte frame header. Multi-byte fields are big-endian, kept as byte pairs so that
// the record has no padding and no byte order of its own.
struct limp_hdr {
  BYTE start;            // "!" (0x21)
  BYTE zero;             // always 0
  BYTE byte2;            // carried unchanged; frames the library originates carry 2
  BYTE byte3;            // carried unchanged; frames the library originates carry 0xFF
  BYTE length[2];        // 4 + payload length, big-endian
  BYTE end;              // "~" (0x7E)
  BYTE checksum;         // bytes 0 to 7 add up to 0 modulo 256
  BYTE code;             // message code within its class
  BYTE msgClass;         // message class
  BYTE User_Defined[2];  // big-endian word; the connection layer writes its send counter here
};

// A frame: the header, followed in the same block by length - 4 payload bytes
// (see limp_payload).
struct limp_msg {
  limp_hdr hdr;
};

inline constexpr BYTE kLimpStartMarker = 0x21;        // "!"
inline constexpr BYTE kLimpEndMarker = 0x7E;          // "~"
inline constexpr std::size_t kLimpHeaderSize = 12;    // bytes before the payload
inline constexpr std::size_t kLimpMaxPayload = 65531; // length 0xFFFF
inline constexpr std::size_t kLimpMaxFrame = kLimpHeaderSize + kLimpMaxPayload;

static_assert(sizeof(limp_hdr) == kLimpHeaderSize);
static_assert(sizeof(limp_msg) == kLimpHeaderSize);
static_assert(offsetof(limp_hdr, length) == 4);
static_assert(offsetof(limp_hdr, end) == 6);
static_assert(offsetof(limp_hdr, checksum) == 7);
static_assert(offsetof(limp_hdr, code) == 8);
static_assert(offsetof(limp_hdr, msgClass) == 9);
static_assert(offsetof(limp_hdr, User_Defined) == 10);

// The payload bytes of a frame (they follow the header in the frame's block).
inline BYTE* limp_payload(limp_msg* frame) { return reinterpret_cast<BYTE*>(frame) + kLimpHeaderSize; }
inline const BYTE* limp_payload(const limp_msg* frame) {
  return reinterpret_cast<const BYTE*>(frame) + kLimpHeaderSize;
}

// The header's length field (4 + payload length).
inline WORD limp_length_field(const limp_hdr* hdr) {
  return static_cast<WORD>((hdr->length[0] << 8) | hdr->length[1]);
}
// The header's User_Defined word.
inline WORD limp_user_defined(const limp_hdr* hdr) {
  return static_cast<WORD>((hdr->User_Defined[0] << 8) | hdr->User_Defined[1]);
}
inline void limp_set_user_defined(limp_hdr* hdr, WORD value) {
  hdr->User_Defined[0] = static_cast<BYTE>(value >> 8);
  hdr->User_Defined[1] = static_cast<BYTE>(value);
}

// Total size of a frame: length + 8. Does not validate; frame must not be null.
MEROVAN_API std::size_t limp_len(const limp_msg* frame);

// -1 when frame is null or a marker is wrong, 1 when the header checksum is wrong, 0 when the
// header is valid. The length field and the payload are not examined.
MEROVAN_API int limp_verify(const limp_msg* frame);

// Builds a frame in dst (room for 12 + len bytes) from the header template hdr and len payload
// bytes: sets the markers, byte 1, the length and the checksum; bytes 2, 3 and 8 to 11 come from
// hdr. hdr may be dst and payload may be dst + 12 (a frame rebuilt in place). Returns 12 + len,
// or -1 when dst or hdr is null (nothing written).
MEROVAN_API int limp_build(limp_msg* dst, const limp_hdr* hdr, const void* payload, std::size_t len);

// One block of a byte queue: one malloc allocation holding the header below and then `count`
// data bytes. A block never holds 0 bytes.
struct QUEUEBLOCK {
  DWORD count;       // data bytes in this block
  QUEUEBLOCK* next;  // following block, null for the last
};

// The data bytes of a block.
inline BYTE* queue_block_data(QUEUEBLOCK* block) { return reinterpret_cast<BYTE*>(block + 1); }
inline const BYTE* queue_block_data(const QUEUEBLOCK* block) {
  return reinterpret_cast<const BYTE*>(block + 1);
}

// A byte queue: a chain of blocks, oldest bytes first. It has no lock; one thread at a time
// works on it.
struct tagQUEUE {
  QUEUEBLOCK* cursor;  // scratch of OffsetByte: the block in which the last step ended
  QUEUEBLOCK* head;    // first block, null when empty
};

static_assert(sizeof(QUEUEBLOCK) == 16);
static_assert(sizeof(tagQUEUE) == 16);
static_assert(offsetof(tagQUEUE, cursor) == 0);
static_assert(offsetof(tagQUEUE, head) == 8);

// Number of bytes in the queue.
MEROVAN_API DWORD QueueSize(tagQUEUE* q);

// Address of the byte n positions after `from` in queue order (`from` null: the first byte of
// the queue). Null when the walk leaves the queue or the queue is empty.
MEROVAN_API BYTE* OffsetByte(tagQUEUE* q, BYTE* from, DWORD n);

// Removes the first n bytes of the queue, copying them to out when out is not null. When n
// exceeds the queue's size the whole queue is removed.
MEROVAN_API void RemovePrefix(tagQUEUE* q, BYTE* out, DWORD n);

// Appends one block holding a copy of the n bytes at data; nothing when data is null or n is 0.
// (Used by the library's receive path; exported for the library's own tools.)
MEROVAN_API void QueueAppend(tagQUEUE* q, const BYTE* data, DWORD n);
