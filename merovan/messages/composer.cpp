// Composition: the values of a field tree written back into frame bytes, in tree order,
// big-endian for multi-byte numbers and bit-packed for bitfield members. The inverse of the
// parse, so a parsed frame composes into the same bytes when every field can be composed.
#include "merovan/message_compose.h"

#include <algorithm>
#include <cstring>

#include "merovan/field_text.h"
#include "merovan/messages/composer.h"
#include "merovan/messages/field_alloc.h"
#include "merovan/messages/field_kinds.h"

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
bool HostOrderNumber(std::uint32_t kind) { return IsNumberKind(kind) || kind == FIELD_IPADDRESS; }

// Writes one chain at out. Bytes are zeroed before anything is written into them: the whole
// buffer up front (ComposeFields), or up to each field's end as the fields are written (the
// library's own conversions, which need only the bytes they use). *written receives the bytes
// used, a partly filled last byte included.
class Composer {
 public:
  Composer(BYTE* buffer, std::size_t size, std::size_t zeroed)
      : buffer_(buffer), size_(size), zeroed_(zeroed) {}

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
        if (SUCCEEDED(hr)) {
          Zero(out + w, taken);
          w += taken;
        }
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
    Zero(out, *written);
    return S_OK;
  }

 private:
  // Makes sure that the n bytes at p were zeroed before they are written (zeroing a little
  // ahead, so that small fields do not each zero their own bytes).
  void Zero(BYTE* p, std::size_t n) {
    const auto end = static_cast<std::size_t>(p - buffer_) + n;
    if (end <= zeroed_) return;
    const std::size_t ahead = std::min(size_, std::max(end, zeroed_ + kZeroAhead));
    std::memset(buffer_ + zeroed_, 0, ahead - zeroed_);
    zeroed_ = ahead;
  }

  // Numbers of their own width and byte strings, written as GetFieldValue and byte reversal
  // would write them; false for every other field.
  static bool Direct(const PARSEDFIELD* f, BYTE* out) {
    const std::uint32_t v = f->value.dwValue;
    switch (f->kind) {
      case FIELD_U8:
      case FIELD_S8:
        if (f->size != 1) return false;
        out[0] = static_cast<BYTE>(v);
        return true;
      case FIELD_U16:
      case FIELD_S16:
        if (f->size != 2) return false;
        out[0] = static_cast<BYTE>(v >> 8);
        out[1] = static_cast<BYTE>(v);
        return true;
      case FIELD_U32:
      case FIELD_S32:
      case FIELD_ENUM:
        if (f->size == 0 || f->size > 4 || (f->kind != FIELD_ENUM && f->size != 4)) return false;
        for (std::uint32_t i = 0; i < f->size; ++i) out[f->size - 1 - i] = static_cast<BYTE>(v >> (8 * i));
        return true;
      case FIELD_BOOLEAN:
        if (f->size == 0) return false;
        out[f->size - 1] = static_cast<BYTE>(v);  // the rest stays zero
        return true;
      case FIELD_IPADDRESS:
        if (f->size != 4) return false;
        std::memcpy(out, &f->value.dwValue, 4);  // frame order
        return true;
      case FIELD_STRING:
      case FIELD_DUMP:
      case FIELD_DATE:
        if (f->value.pbData != nullptr) std::memcpy(out, f->value.pbData, f->size);
        return true;
      case FIELD_PADDING:
        return true;
      default:
        return false;
    }
  }

  // A field of whole bytes: its value as GetFieldValue gives it, made big-endian.
  HRESULT Whole(PARSEDFIELD* f, BYTE* out, std::size_t capacity) {
    if (f->size > capacity) return E_OUTOFMEMORY;
    Zero(out, std::min<std::size_t>(capacity, std::max<std::size_t>(f->size, 8)));
    if (f->bitSize % 8 == 0 && Direct(f, out)) return S_OK;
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

  // The number a bit-packed field of a numeric kind gives: the bytes GetFieldValue writes for
  // a copy of the field whose size is ceil(bitSize / 8), read in host order.
  static std::uint64_t PackedNumber(const PARSEDFIELD* f, std::uint32_t bytes) {
    const std::uint32_t v = f->value.dwValue;
    switch (f->kind) {
      case FIELD_U8:
      case FIELD_S8:
      case FIELD_BOOLEAN:
        return v & 0xFFu;
      case FIELD_U16:
      case FIELD_S16:
        return v & 0xFFFFu;
      case FIELD_ENUM:
        return bytes >= 4 ? v : v & ((1u << (8 * bytes)) - 1);
      case FIELD_IPADDRESS: {  // the address as a number, its first octet most significant
        const auto* octets = reinterpret_cast<const BYTE*>(&f->value.dwValue);
        return std::uint32_t{octets[0]} << 24 | std::uint32_t{octets[1]} << 16 |
               std::uint32_t{octets[2]} << 8 | octets[3];
      }
      default:  // u32, s32
        return v;
    }
  }

  // A bit-packed field: its low bitSize bits, most significant first, from bit *b of byte *w.
  HRESULT Packed(PARSEDFIELD* f, BYTE* out, std::size_t capacity, std::size_t* w, unsigned* b) {
    if (f->bitSize > kMaxPackedBits) return E_NOTIMPL;
    const std::uint32_t bytes = (f->bitSize + 7) / 8;
    std::uint64_t number = 0;
    if (HostOrderNumber(f->kind)) {
      number = PackedNumber(f, bytes);
    } else {
      // Bytes in frame order (strings, dumps, addresses): their value as GetFieldValue gives it.
      PARSEDFIELD copy = *f;
      copy.size = bytes;
      BYTE value[16] = {};
      int room = sizeof(value);
      if (HRESULT hr = GetFieldValue(&copy, value, &room); FAILED(hr)) return hr;
      for (std::uint32_t i = 0; i < bytes; ++i) number = number << 8 | value[i];
    }
    const std::uint32_t bits = f->bitSize;
    const std::uint32_t span = (*b + bits + 7) / 8;
    if (span > capacity - *w) return E_OUTOFMEMORY;
    Zero(out + *w, span);
    // The bits placed at their position in a 64-bit window over the bytes they cover.
    const std::uint64_t mask = bits == 0 ? 0 : (~std::uint64_t{0} >> (64 - bits));
    const std::uint64_t window = (number & mask) << (64 - *b - bits);
    for (std::uint32_t i = 0; i < span; ++i) out[*w + i] |= static_cast<BYTE>(window >> (56 - 8 * i));
    *w += (*b + bits) / 8;
    *b = (*b + bits) % 8;
    return S_OK;
  }

  static constexpr std::size_t kZeroAhead = 256;

  BYTE* buffer_;
  std::size_t size_;    // bytes of buffer_
  std::size_t zeroed_;  // bytes of buffer_ zeroed so far
};

}  // namespace

HRESULT Compose(PARSEDFIELD* list, BYTE* buffer, std::size_t capacity, std::size_t* size) {
  Composer composer(buffer, capacity, 0);
  return composer.Chain(list, buffer, capacity, size);
}

}  // namespace merovan::messages

HRESULT ComposeFields(PARSEDFIELD* list, BYTE* buffer, int* size) {
  if (size == nullptr) return E_INVALIDARG;
  const std::size_t capacity = *size > 0 ? static_cast<std::size_t>(*size) : 0;
  if (buffer == nullptr && capacity > 0) return E_INVALIDARG;
  if (capacity > 0) std::memset(buffer, 0, capacity);
  std::size_t written = 0;
  merovan::messages::Composer composer(buffer, capacity, capacity);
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
