// A decoded message and the nodes of its field tree, with the operations that walk, search,
// expand and free the tree. The records are part of the library's binary interface: their
// member order and widths are fixed (checked below).
//
// Every PARSEDFIELD is allocated by the library and released only by FreeFieldList,
// FreeMessage or DestroyMessage. The PARSEDMESSAGE record belongs to the caller, who zeroes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "merovan/api.h"
#include "merovan/frame.h"
#include "merovan/win_types.h"

// Format codes: the values of PARSEDFIELD::kind.
enum FieldKind : std::uint32_t {
  FIELD_U8 = 0,
  FIELD_U16 = 1,
  FIELD_U32 = 2,
  FIELD_U64 = 3,
  FIELD_S8 = 4,
  FIELD_S16 = 5,
  FIELD_S32 = 6,
  FIELD_S64 = 7,
  FIELD_DATE = 8,
  FIELD_STRING = 9,
  FIELD_BCD = 10,
  FIELD_FLOAT = 11,
  FIELD_ENUM = 12,
  FIELD_FIELDLIST = 13,
  FIELD_IPADDRESS = 14,
  FIELD_IPV6ADDRESS = 15,
  FIELD_MACADDRESS = 16,
  FIELD_DUMP = 17,
  FIELD_PADDING = 18,
  FIELD_BITFIELD = 19,
  FIELD_BOOLEAN = 20,
  FIELD_VARIABLELIST = 21,
  FIELD_UNION = 22,
  FIELD_DERIVED = 23,
  FIELD_UNKNOWN = 0xFFFFFFFFu,  // a format name the library does not know
};

inline constexpr std::size_t kFieldNameUnits = 48;

struct tagPARSEDFIELD {
  char16_t name[kFieldNameUnits];
  DWORD kind;
  DWORD size;     // bytes in the frame (bitfield members: byte boundaries covered)
  DWORD bitSize;  // bitfield members: width in bits; bcd: size * 8; otherwise 0
  union {
    DWORD dwValue;              // numbers
    BYTE* pbData;               // the field's bytes
    BYTE abData[16];            // ipv6address
    tagPARSEDFIELD* pChildren;  // field lists: the first member
  } value;
  BYTE* data;  // the field's first byte (bitfield members: their own copy of their bits)
  union {
    char16_t text[kFieldNameUnits];  // format argument, enum entry name, derived text
    DWORD expanded;                  // field lists: 0 collapsed, non-zero expanded
  };
  DWORD hidden;
  tagPARSEDFIELD* parent;
  tagPARSEDFIELD* prev;
  tagPARSEDFIELD* next;
};
using PARSEDFIELD = tagPARSEDFIELD;

inline constexpr DWORD kFrameKindRawBlock = 2;
inline constexpr DWORD kParsedOptionUnquoted = 1;

struct tagPARSEDMESSAGE {
  DWORD dwReserved;  // not used by the library
  char16_t name[kFieldNameUnits];
  limp_msg* frame;
  PARSEDFIELD* fields;
  DWORD frameKind;  // kFrameKindRawBlock: a 16-bit length and that many bytes, not a frame
  DWORD options;    // bit 0: kParsedOptionUnquoted
  std::uint64_t reserved[4];  // the application's; not read or written by the library
};
using PARSEDMESSAGE = tagPARSEDMESSAGE;

static_assert(offsetof(PARSEDFIELD, name) == 0);
static_assert(offsetof(PARSEDFIELD, kind) == 96);
static_assert(offsetof(PARSEDFIELD, size) == 100);
static_assert(offsetof(PARSEDFIELD, bitSize) == 104);
static_assert(offsetof(PARSEDFIELD, value) == 112 && sizeof(PARSEDFIELD::value) == 16);
static_assert(offsetof(PARSEDFIELD, data) == 128);
static_assert(offsetof(PARSEDFIELD, text) == 136 && offsetof(PARSEDFIELD, expanded) == 136);
static_assert(offsetof(PARSEDFIELD, hidden) == 232);
static_assert(offsetof(PARSEDFIELD, parent) == 240);
static_assert(offsetof(PARSEDFIELD, prev) == 248);
static_assert(offsetof(PARSEDFIELD, next) == 256);
static_assert(sizeof(PARSEDFIELD) == 264);
static_assert(offsetof(PARSEDMESSAGE, name) == 4);
static_assert(offsetof(PARSEDMESSAGE, frame) == 104);
static_assert(offsetof(PARSEDMESSAGE, fields) == 112);
static_assert(offsetof(PARSEDMESSAGE, frameKind) == 120);
static_assert(offsetof(PARSEDMESSAGE, options) == 124);
static_assert(sizeof(PARSEDMESSAGE) == 160);

MEROVAN_API DWORD GetFieldCount(PARSEDFIELD* list);
MEROVAN_API PARSEDFIELD* GetFieldByIndex(PARSEDFIELD* list, int index);
MEROVAN_API PARSEDFIELD* GetFieldByName(PARSEDFIELD* list, const char16_t* name);
MEROVAN_API PARSEDFIELD* GetFieldParent(PARSEDFIELD* list, PARSEDFIELD* field);
MEROVAN_API int GetFieldDepth(PARSEDFIELD* list, PARSEDFIELD* field);
MEROVAN_API int IsFieldAncestor(PARSEDFIELD* list, PARSEDFIELD* ancestor, PARSEDFIELD* field);
MEROVAN_API int IsFieldVisible(PARSEDFIELD* list, PARSEDFIELD* field);
MEROVAN_API void ExpandAllFields(PARSEDFIELD* field, int expand);
MEROVAN_API DWORD GetFieldOffset(PARSEDFIELD* list, PARSEDFIELD* field);
MEROVAN_API PARSEDFIELD* GetFieldByOffset(PARSEDFIELD* list, DWORD offset);
// Releases the records of the chain and of every list below them; the frame is not touched.
// Use it for a message whose frame is yours (on the stack, in a mapped file, or a heap block
// you release yourself): FreeFieldList(msg.fields).
MEROVAN_API void FreeFieldList(PARSEDFIELD* list);
// Releases msg's frame when the library allocated it (frames of messages it built, such as
// those of ConvertMessage), its field tree, and the PARSEDMESSAGE record itself, which must
// then be a malloc block.
MEROVAN_API void FreeMessage(PARSEDMESSAGE* msg);
// Releases msg's field tree AND its frame, with free(): only for a frame that is a malloc
// block handed over with the message (a frame received from the library, or one of its
// conversions). The record itself stays with the caller; frame and fields are set to null.
MEROVAN_API void DestroyMessage(PARSEDMESSAGE* msg);
MEROVAN_API int IsValidMessage(limp_msg* frame);
MEROVAN_API int SetParsedMessageOptions(PARSEDMESSAGE* msg, DWORD options);
