#include "hand_encoder.h"

#include <cstdlib>
#include <cstring>

namespace merovan::bench {

namespace {

// Writes the records of a tree of known shape, one after the other.
struct Writer {
  const PARSEDFIELD* f;
  BYTE* p;

  DWORD Next() {
    const DWORD v = f->value.dwValue;
    f = f->next;
    return v;
  }
  void U8() { *p++ = static_cast<BYTE>(Next()); }
  void U16() {
    const DWORD v = Next();
    p[0] = static_cast<BYTE>(v >> 8);
    p[1] = static_cast<BYTE>(v);
    p += 2;
  }
  void U32() {
    const DWORD v = Next();
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (24 - 8 * i));
    p += 4;
  }
  void Bytes(const BYTE* bytes, DWORD n) {
    std::memcpy(p, bytes, n);
    p += n;
  }
  void Bytes() {
    Bytes(f->kind == FIELD_BCD ? f->data : f->value.pbData, f->kind == FIELD_MACADDRESS ? 6 : f->size);
    f = f->next;
  }
  void Address() {
    std::memcpy(p, &f->value.dwValue, 4);
    p += 4;
    f = f->next;
  }
};

}  // namespace

limp_msg* HandEncodeDeviceSettings(const PARSEDFIELD* fields) {
  const PARSEDFIELD* header = fields->value.pChildren;
  const PARSEDFIELD* channels = nullptr;
  DWORD channelCount = 0;
  for (const PARSEDFIELD* f = fields; f != nullptr; f = f->next) {
    if (f->kind == FIELD_FIELDLIST && f->name[0] == u'C') {  // Channels[N]
      channels = f->value.pChildren;
      channelCount = GetFieldCount(f->value.pChildren);
    }
  }
  const std::size_t size = kLimpHeaderSize + 81 + 2u * channelCount;
  auto* frame = static_cast<limp_msg*>(std::calloc(1, size));
  if (frame == nullptr) return nullptr;
  Writer w{header, reinterpret_cast<BYTE*>(frame)};
  w.U8();  // Start
  w.U8();  // Zero
  w.U8();  // Route
  w.U8();  // Sequence
  w.U16(); // Length
  w.U8();  // End
  w.U8();  // Checksum
  w.U8();  // Code
  w.U8();  // Class
  w.f = fields->next;
  w.U16();  // User_Defined
  const PARSEDFIELD* flags = w.f->value.pChildren;
  w.f = w.f->next;
  // Mode (4 bits), the three reserved bits (a hidden member of their own), Verbose, Level.
  const DWORD mode = flags->value.dwValue, reserved = flags->next->value.dwValue,
              verbose = flags->next->next->value.dwValue;
  *w.p++ = static_cast<BYTE>(mode << 4 | (reserved & 7) << 1 | (verbose & 1));
  *w.p++ = static_cast<BYTE>(flags->next->next->next->value.dwValue);
  w.U32();    // Timeout
  w.U16();    // Trim
  w.U8();     // Bias
  w.U8();     // Retries
  w.U16();    // Port
  w.Bytes();  // Build_Date
  w.Bytes();  // Label
  w.Bytes();  // Part_Number
  w.Bytes();  // Revision
  w.U8();     // Link
  w.Address();
  w.Address();
  w.Bytes();  // Mac
  const PARSEDFIELD* rest = w.f->next;
  w.f = w.f->value.pChildren;  // Thresholds
  w.U16();
  w.U16();
  w.U16();
  w.f = rest;
  w.U8();  // Channel_Count
  rest = w.f->next;
  for (const PARSEDFIELD* c = channels; c != nullptr; c = c->next) {
    *w.p++ = static_cast<BYTE>(c->value.pChildren->value.dwValue);
    *w.p++ = static_cast<BYTE>(c->value.pChildren->next->value.dwValue);
  }
  w.f = rest;
  w.U8();   // Payload_Kind
  w.U32();  // Payload_Value
  w.U8();   // Enabled
  rest = w.f->next;
  w.f = w.f->value.pChildren;  // Location
  w.U8();
  w.U8();
  w.f = rest;
  w.p += w.f->size;  // Pad
  w.f = w.f->next->next;  // past the derived Summary
  w.Bytes();  // Key
  limp_build(frame, &frame->hdr, limp_payload(frame), size - kLimpHeaderSize);
  return frame;
}

}  // namespace merovan::bench
