// The three frame operations.
#include "merovan/frame.h"

#include <cstring>

namespace {

// Two's complement of the 8-bit sum of header bytes 0 to 6.
BYTE header_checksum(const BYTE* header) {
  unsigned sum = 0;
  for (int i = 0; i < 7; ++i) sum += header[i];
  return static_cast<BYTE>(0x100u - (sum & 0xFFu));
}

}  // namespace

std::size_t limp_len(const limp_msg* frame) {
  return static_cast<std::size_t>(limp_length_field(&frame->hdr)) + 8;
}

int limp_verify(const limp_msg* frame) {
  if (frame == nullptr) return -1;
  const limp_hdr& hdr = frame->hdr;
  if (hdr.start != kLimpStartMarker || hdr.end != kLimpEndMarker) return -1;
  return hdr.checksum == header_checksum(reinterpret_cast<const BYTE*>(&hdr)) ? 0 : 1;
}

int limp_build(limp_msg* dst, const limp_hdr* hdr, const void* payload, std::size_t len) {
  if (dst == nullptr || hdr == nullptr) return -1;
  // Payload first, then the header, so that a header template lying in the same buffer as dst
  // ends up intact. memmove, because either may overlap its destination.
  BYTE* body = limp_payload(dst);
  if (len > 0 && payload != body) std::memmove(body, payload, len);
  if (hdr != &dst->hdr) std::memmove(&dst->hdr, hdr, sizeof(limp_hdr));
  limp_hdr& out = dst->hdr;
  out.start = kLimpStartMarker;
  out.end = kLimpEndMarker;
  out.zero = 0;
  const std::size_t length = len + 4;
  out.length[0] = static_cast<BYTE>(length >> 8);
  out.length[1] = static_cast<BYTE>(length);
  out.checksum = header_checksum(reinterpret_cast<const BYTE*>(&out));
  return static_cast<int>(len + kLimpHeaderSize);
}
