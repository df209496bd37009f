// Composition: the values of a field tree written back into frame bytes, in tree order,
// big-endian for multi-byte numbers and bit-packed for bitfield members. The inverse of the
// parse, so a parsed frame composes into the same bytes when every field can be composed.
#include "merovan/message_compose.h"

#include <algorithm>
#include <cstring>

#include "merovan/field_text.h"
#include "merovan/messages/field_alloc.h"

namespace merovan::messages {

namespace {

// Bit-packed fields are at most this wide (a field value is a 32-bit number).
constexpr std::uint32_t kMaxPackedBits = 32;

bool NeedsReversal(const PARSEDFIELD* f) {
  if (f->size == 0 || f->bitSize % 8 != 0) return false;
  switch (f->kind) {
    case FIELD_U16:
    case FIELD_U32:
    case FIELD_S16:
    case FIELD_S32:
    case FIELD_ENUM:
    case FIELD_IPADDRESS:
    case FIELD_IPV6ADDRESS:
    case FIELD_BOOLEAN:
      return true;
    default:
      return false;
  }
}

// Kinds whose GetFieldValue bytes are a number in host order; the others give bytes in frame
// order.
bool HostOrderNumber(std::uint32_t kind) {
  switch (kind) {
    case FIELD_U8:
    case FIELD_U16:
    case FIELD_U32:
    case FIELD_S8:
    case FIELD_S16:
    case FIELD_S32:
    case FIELD_ENUM:
    case FIELD_BOOLEAN:
    case FIELD_IPADDRESS:
      return true;
    default:
      return false;
  }
}

// Writes one chain at out (capacity bytes, zeroed, of which nothing past the current position
// has been written). *written receives the bytes used, a partly filled last byte included.
class Composer {
 public:
  HRESULT Chain(PARSEDFIELD* chain, BYTE* out, std::size_t capacity, std::size_t* written) {
    std::size_t w = 0;  // whole bytes written
    unsigned b = 0;     // bits already used in the byte at w
    for (PARSEDFIELD* f = chain; f != nullptr; f = f->next) {
      // A bitfield member starts at its own bits; members before it that made no record
      // leave theirs zero.
      if (const int at = BitOffset(f); at >= 0 && static_cast<std::size_t>(at) > w * 8 + b) {
        w = static_cast<std::size_t>(at) / 8;
        b = static_cast<unsigned>(at % 8);
        if (w > capacity) return E_OUTOFMEMORY;
      }
      HRESULT hr = S_OK;
      if (f->kind == FIELD_FIELDLIST) {
        if (b != 0) {  // a list starts at a byte boundary
          ++w;
          b = 0;
        }
        if (w > capacity) return E_OUTOFMEMORY;
        std::size_t members = 0;
        hr = Chain(f->value.pChildren, out + w, capacity - w, &members);
        // The list takes at least its own size: bits or fields its members leave out stay zero.
        const std::size_t taken = std::max<std::size_t>(members, f->size);
        if (SUCCEEDED(hr) && taken > capacity - w) hr = E_OUTOFMEMORY;
        if (SUCCEEDED(hr)) w += taken;
      } else if (f->kind == FIELD_DERIVED) {
        continue;
      } else if (f->bitSize % 8 != 0 || b != 0) {
        hr = Packed(f, out, capacity, &w, &b);
      } else {
        hr = Whole(f, out + w, capacity - w);
        if (SUCCEEDED(hr)) w += f->size;
      }
      if (FAILED(hr)) return hr;
    }
    *written = w + (b != 0 ? 1 : 0);
    return S_OK;
  }

 private:
  // A field of whole bytes: its value as GetFieldValue gives it, made big-endian.
  static HRESULT Whole(PARSEDFIELD* f, BYTE* out, std::size_t capacity) {
    if (f->size > capacity) return E_OUTOFMEMORY;
    // GetFieldValue zeroes the capacity it is given before writing; everything past the field
    // is zero already, so it gets only what a field of any kind can need.
    int room = static_cast<int>(std::min<std::size_t>(capacity, std::max<std::size_t>(f->size, 8)));
    const int given = room;
    const HRESULT hr = GetFieldValue(f, out, &room);
    if (FAILED(hr)) return hr;
    if (NeedsReversal(f)) FlipData(out, f->size);
    // Bytes of the number past the field's size (a cut record) must not stay behind.
    if (static_cast<std::size_t>(given) > f->size) {
      std::memset(out + f->size, 0, static_cast<std::size_t>(given) - f->size);
    }
    return S_OK;
  }

  // A bit-packed field: its low bitSize bits, most significant first, from bit *b of byte *w.
  static HRESULT Packed(PARSEDFIELD* f, BYTE* out, std::size_t capacity, std::size_t* w,
                        unsigned* b) {
    if (f->bitSize > kMaxPackedBits) return E_NOTIMPL;
    PARSEDFIELD copy = *f;
    copy.size = (f->bitSize + 7) / 8;
    BYTE value[16] = {};
    int room = sizeof(value);
    if (HRESULT hr = GetFieldValue(&copy, value, &room); FAILED(hr)) return hr;
    std::uint64_t number = 0;
    const std::uint32_t n = std::min<std::uint32_t>(copy.size, 4);
    for (std::uint32_t i = 0; i < n; ++i) {
      number = HostOrderNumber(f->kind) ? number | std::uint64_t{value[i]} << (8 * i)
                                        : number << 8 | value[i];
    }
    const std::uint32_t bits = f->bitSize;
    if ((*b + bits + 7) / 8 > capacity - *w) return E_OUTOFMEMORY;
    for (std::uint32_t i = 0; i < bits; ++i) {
      const std::uint64_t bit = number >> (bits - 1 - i) & 1;
      const std::size_t position = *b + i;
      out[*w + position / 8] |= static_cast<BYTE>(bit << (7 - position % 8));
    }
    *w += (*b + bits) / 8;
    *b = (*b + bits) % 8;
    return S_OK;
  }
};

}  // namespace

}  // namespace merovan::messages

HRESULT ComposeFields(PARSEDFIELD* list, BYTE* buffer, int* size) {
  if (size == nullptr) return E_INVALIDARG;
  const std::size_t capacity = *size > 0 ? static_cast<std::size_t>(*size) : 0;
  if (buffer == nullptr && capacity > 0) return E_INVALIDARG;
  if (capacity > 0) std::memset(buffer, 0, capacity);
  std::size_t written = 0;
  merovan::messages::Composer composer;
  const HRESULT hr = composer.Chain(list, buffer, capacity, &written);
  if (FAILED(hr)) return hr;
  *size = static_cast<int>(written);
  return S_OK;
}

void* FlipData(void* data, DWORD count) {
  if (data != nullptr && count > 1) {
    auto* bytes = static_cast<BYTE*>(data);
    std::reverse(bytes, bytes + count);
  }
  return data;
}

HRESULT GenerateMessageStructure(PARSEDFIELD*, char16_t*, DWORD*) { return S_OK; }
