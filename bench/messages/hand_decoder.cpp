/*
 * Builds the field tree of a Device_Status frame by reading the frame at fixed offsets as
 * big-endian numbers, without any schema lookups. Each level of the tree is filled by a Chain,
 * which appends records and links their parent, prev and next pointers. A list record is added
 * first, its members go into a new Chain that has the list as owner, and the list's pChildren is
 * set to that chain's head afterwards. Offsets after the fixed part depend on values read on the
 * way: the channel count, the payload kind and the header's Length, which sets the trailer's size.
 */
#include <cstring>
#include <string_view>

#include "decoders.h"
#include "merovan/link/wide_format.h"
#include "merovan/messages/field_alloc.h"

namespace merovan::bench {

namespace {

// Reads n bytes as a big-endian unsigned number by shifting in one byte at a time; {0x01, 0x02}
// with n = 2 gives 0x0102. For n above 4 only the last four bytes survive the shifts.
std::uint32_t Be(const BYTE* p, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// Copies only the view's code units and writes no terminator; the destination's remaining units
// are left as they were.
void Copy(char16_t* dst, std::u16string_view text) {
  std::memcpy(dst, text.data(), text.size() * sizeof(char16_t));
}

// Appends records to one list.
struct Chain {
  // The owner becomes every added record's parent; the top level passes nullptr.
  explicit Chain(PARSEDFIELD* owner) : parent(owner) {}
  PARSEDFIELD* Add(std::u16string_view name, DWORD kind, DWORD size, const BYTE* data,
                   std::u16string_view text = {}) {
    PARSEDFIELD* f = messages::NewField();
    Copy(f->name, name);
    f->kind = kind;
    f->size = size;
    f->data = const_cast<BYTE*>(data);
    Copy(f->text, text);
    f->parent = parent;
    // The first record becomes head, and each later one is linked after last, so records keep the
    // order of the calls.
    f->prev = last;
    (last != nullptr ? last->next : head) = f;
    last = f;
    return f;
  }
  // Like Add, and also stores the width bytes at data as a big-endian number in dwValue.
  PARSEDFIELD* Number(std::u16string_view name, DWORD kind, int width, const BYTE* data,
                      std::u16string_view text = {}) {
    PARSEDFIELD* f = Add(name, kind, static_cast<DWORD>(width), data, text);
    f->value.dwValue = Be(data, width);
    return f;
  }
  // The value points at the frame's own bytes, not at a copy, so the record reads them only while
  // the frame is alive.
  PARSEDFIELD* Bytes(std::u16string_view name, DWORD kind, DWORD size, const BYTE* data,
                     std::u16string_view text = {}) {
    PARSEDFIELD* f = Add(name, kind, size, data, text);
    f->value.pbData = const_cast<BYTE*>(data);
    return f;
  }
  // Only the size is set here; the caller fills the children through a Chain and assigns pChildren
  // itself.
  PARSEDFIELD* List(std::u16string_view name, DWORD size, const BYTE* data) {
    return Add(name, FIELD_FIELDLIST, size, data);
  }
  PARSEDFIELD* parent;
  PARSEDFIELD* head = nullptr;
  PARSEDFIELD* last = nullptr;
};

// Any class byte not listed, 1 among them, is named Application.
std::u16string_view ClassName(BYTE c) {
  switch (c) {
    case 0: return u"Control";
    case 2: return u"Download";
    case 3: return u"Controller";
    case 4: return u"Protocol";
    case 5: return u"Status";
    default: return u"Application";
  }
}

// A bitfield member of width bits from the bits left, with its own copy of its value.
PARSEDFIELD* Member(Chain& c, std::u16string_view name, DWORD kind, std::uint32_t value,
                    int width, int remaining, std::u16string_view text = {}) {
  // The local array is gone once this returns, so data is replaced by the record's own copy of the
  // byte.
  BYTE bytes[1] = {static_cast<BYTE>(value)};
  PARSEDFIELD* f = c.Add(name, kind, 0, nullptr, text);
  f->data = messages::OwnBytes(f, bytes, 1);
  f->value.dwValue = value;
  // floor8 rounds toward minus infinity, so floor8(-1) is -1 and not 0.
  auto floor8 = [](int v) { return v >= 0 ? v / 8 : -((-v + 7) / 8); };
  // Counts the multiples of 8 in bits remaining to remaining+width-1, so each byte goes to exactly
  // one member and the sizes add up to the bitfield's 2 bytes: Level (0..7) gets 1, Spare (8..10)
  // gets 1, Error (11) and Mode (12..15) get 0.
  f->size = static_cast<DWORD>(floor8(remaining + width - 1) - floor8(remaining - 1));
  f->bitSize = static_cast<DWORD>(width);
  return f;
}

}  // namespace

PARSEDFIELD* HandDecodeDeviceStatus(const limp_msg* frame) {
  const BYTE* f = reinterpret_cast<const BYTE*>(frame);
  Chain top(nullptr);
  // The header is the frame's first 10 bytes; its members are added to h and attached to it
  // afterwards.
  PARSEDFIELD* header = top.List(u"Header", 10, f);
  Chain h(header);
  h.Number(u"Start", FIELD_U8, 1, f, u"%c");
  h.Number(u"Zero", FIELD_U8, 1, f + 1)->hidden = 1;
  h.Number(u"Route", FIELD_U8, 1, f + 2);
  h.Number(u"Sequence", FIELD_U8, 1, f + 3);
  h.Number(u"Length", FIELD_U16, 2, f + 4, u"%u");
  h.Number(u"End", FIELD_U8, 1, f + 6, u"%c");
  h.Number(u"Checksum", FIELD_U8, 1, f + 7);
  h.Number(u"Code", FIELD_U8, 1, f + 8);
  // The enumeration text is the class name chosen from byte 9 itself.
  h.Number(u"Class", FIELD_ENUM, 1, f + 9, ClassName(f[9]));
  header->value.pChildren = h.head;
  top.Number(u"User_Defined", FIELD_U16, 2, f + 10);

  // The payload starts after the 10 header bytes and the two-byte User_Defined.
  const BYTE* p = f + 12;
  PARSEDFIELD* flags = top.List(u"Status_Flags", 2, p);
  Chain bits(flags);
  // The two flag bytes as one number: for 0x2A05, Mode is 2 (Special), Error is 1, Spare is 2 and
  // Level is 5.
  const std::uint32_t v = Be(p, 2);
  const std::uint32_t mode = v >> 12;
  // The argument after the width is the number of bits below the member: 12, 11, 8 and 0, in the
  // order of the members from the top bit down.
  Member(bits, u"Mode", FIELD_ENUM, mode, 4, 12,
         mode == 0 ? u"Idle" : mode == 1 ? u"Running" : u"Special");
  Member(bits, u"Error", FIELD_BOOLEAN, v >> 11 & 1, 1, 11, u"Yes,No");
  Member(bits, u"Spare", FIELD_U8, v >> 8 & 7, 3, 8)->hidden = 1;
  Member(bits, u"Level", FIELD_U8, v & 0xFF, 8, 0, u"%u");
  flags->value.pChildren = bits.head;
  p += 2;
  top.Number(u"Uptime", FIELD_U32, 4, p, u"%u s"); p += 4;
  top.Number(u"Temperature", FIELD_S16, 2, p, u"%hd C"); p += 2;
  top.Number(u"Offset", FIELD_S8, 1, p, u"%hhd"); p += 1;
  // Counter and Delta get only their size and data; no value is stored in the record.
  top.Add(u"Counter", FIELD_U64, 8, p); p += 8;
  top.Add(u"Delta", FIELD_S64, 8, p); p += 8;
  top.Bytes(u"Build_Date", FIELD_DATE, 11, p); p += 11;
  top.Bytes(u"Serial", FIELD_STRING, 12, p); p += 12;
  top.Bytes(u"Part_Number", FIELD_BCD, 4, p, u"YYYY-YYYY")->bitSize = 32; p += 4;
  top.Add(u"Gain", FIELD_FLOAT, 4, p); p += 4;
  top.Number(u"Link", FIELD_ENUM, 1, p, p[0] == 0 ? u"Down" : p[0] == 1 ? u"Up" : u"Testing");
  p += 1;
  // The four address bytes go into dwValue in frame order, not through Be.
  PARSEDFIELD* address = top.Add(u"Address", FIELD_IPADDRESS, 4, p);
  std::memcpy(&address->value.dwValue, p, 4); p += 4;
  std::memcpy(top.Add(u"Address6", FIELD_IPV6ADDRESS, 16, p)->value.abData, p, 16); p += 16;
  top.Bytes(u"Mac", FIELD_MACADDRESS, 6, p); p += 6;
  PARSEDFIELD* samples = top.List(u"Samples[3]", 6, p);
  Chain s(samples);
  static constexpr std::u16string_view kSamples[] = {u"Samples[0]", u"Samples[1]", u"Samples[2]"};
  for (int i = 0; i < 3; ++i) s.Number(kSamples[i], FIELD_U16, 2, p + 2 * i, u"%u");
  samples->value.pChildren = s.head;
  p += 6;
  // The count is read before its record is added, because it sets the Channels list's size and the
  // number of elements built.
  const BYTE count = p[0];
  top.Number(u"Channel_Count", FIELD_U8, 1, p, u"%u"); p += 1;
  PARSEDFIELD* channels = top.List(u"Channels[2]", 2u * count, p);
  Chain ch(channels);
  static constexpr std::u16string_view kChannels[] = {u"Channels[0]", u"Channels[1]"};
  // At most two elements get records; p moves two bytes for each one built.
  for (int i = 0; i < count && i < 2; ++i) {
    PARSEDFIELD* element = ch.List(kChannels[i], 2, p);
    Chain members(element);
    members.Number(u"Channel_Id", FIELD_U8, 1, p);
    members.Number(u"Channel_Level", FIELD_U8, 1, p + 1, u"%u");
    element->value.pChildren = members.head;
    p += 2;
  }
  channels->value.pChildren = ch.head;
  // The kind picks the record: 1 gives Text, 2 gives Value, any other value gives Raw; all three
  // take 4 bytes, so p moves by 4 in each case.
  const BYTE kind = p[0];
  top.Number(u"Payload_Kind", FIELD_U8, 1, p); p += 1;
  if (kind == 1) top.Bytes(u"Text", FIELD_STRING, 4, p);
  else if (kind == 2) top.Number(u"Value", FIELD_U32, 4, p, u"%u");
  else top.Bytes(u"Raw", FIELD_DUMP, 4, p);
  p += 4;
  top.Number(u"Power", FIELD_BOOLEAN, 1, p, u"On,Off"); p += 1;
  PARSEDFIELD* location = top.List(u"Location", 2, p);
  Chain l(location);
  l.Number(u"Row", FIELD_U8, 1, p, u"%u");
  l.Number(u"Column", FIELD_U8, 1, p + 1, u"%u");
  location->value.pChildren = l.head;
  p += 2;
  top.Add(u"Pad", FIELD_PADDING, 2, p); p += 2;
  // Summary takes no bytes of the frame, so p does not move.
  PARSEDFIELD* summary = top.Add(u"Summary", FIELD_DERIVED, 0, p);
  // Level plus the first sample; with count 2, Level 5 and Samples[0] 10 the text is "2 channels,
  // level 15".
  link::format_wide(summary->text, kFieldNameUnits, u"%d channels, level %d", count,
                    static_cast<int>((v & 0xFF) + Be(samples->value.pChildren->data, 2)));
  summary->value.dwValue = count;
  // Length at bytes 4 and 5 counts from byte 8; the fixture frame has Length = payload size + 4,
  // so end is the end of the frame.
  const BYTE* end = f + 8 + Be(f + 4, 2);
  // The trailer takes every byte left up to end, but exactly two 4-byte elements are built below.
  PARSEDFIELD* trailer = top.List(u"Trailer[2]", static_cast<DWORD>(end - p), p);
  Chain t(trailer);
  static constexpr std::u16string_view kTrailer[] = {u"Trailer[0]", u"Trailer[1]"};
  for (int i = 0; i < 2; ++i) t.Bytes(kTrailer[i], FIELD_DUMP, 4, p + 4 * i, u"4");
  trailer->value.pChildren = t.head;
  // The first top-level record is Header, which is the head of the returned list.
  return top.head;
}

}  // namespace merovan::bench
