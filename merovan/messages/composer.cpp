// Composition: the values of a field tree written back into frame bytes, in tree order,
// big-endian for multi-byte numbers and bit-packed for bitfield members. The inverse of the
// parse, so a parsed frame composes into the same bytes when every field can be composed.
#include "merovan/message_compose.h"

#include <algorithm>
#include <cstring>

#include "merovan/field_text.h"
#include "merovan/messages/composer.h"
#include "merovan/messages/field_kinds.h"

namespace merovan::messages {

namespace {

// Kinds whose value is a number: written big-endian, the number in the first bytes (up to four).
bool IsNumber(std::uint32_t kind) { return IsNumberKind(kind); }

// The bytes a record of such a kind designates.
const BYTE* ValueBytes(const PARSEDFIELD* f) {
  switch (f->kind) {
    case FIELD_STRING:
    case FIELD_DUMP:
    case FIELD_DATE:
    case FIELD_MACADDRESS:
      return f->value.pbData;
    case FIELD_BCD:
      return f->data;
    default:
      return nullptr;
  }
}

// Writes one chain at out. Bytes are zeroed before anything is written into them: the whole
// buffer up front (ComposeFields), or up to each field's end as the fields are written (the
// library's own conversions, which need only the bytes they use). *written receives the bytes
// used, a partly filled last byte included.
//
// A record composes from what the record holds, nothing beside it: a bit-packed field's bits
// follow those of the field before it. Where a record's value does not hold all its bytes (a
// field list's bytes that its members leave, padding, the bytes under a derived field, an
// enumeration's bytes past its 32-bit value) the bytes its `data` designates are written, as
// a parsed record has them; a record without them writes zeros there.
class Composer {
 public:
  Composer(BYTE* buffer, std::size_t size, std::size_t zeroed)
      : buffer_(buffer), size_(size), zeroed_(zeroed) {}

  HRESULT Chain(PARSEDFIELD* chain, BYTE* out, std::size_t capacity, std::size_t* written) {
    std::size_t w = 0;  // whole bytes written
    unsigned b = 0;     // bits already used in the byte at w
    for (PARSEDFIELD* f = chain; f != nullptr; f = f->next) {
      HRESULT hr = S_OK;
      if (f->kind == FIELD_FIELDLIST) {
        if (b != 0) {  // a list starts at a byte boundary
          ++w;
          b = 0;
        }
        if (w > capacity) return E_OUTOFMEMORY;
        // The list's own bytes first, so that what its members leave keeps its bytes.
        if (f->data != nullptr && f->size > 0 && f->size <= capacity - w) Copy(out + w, f->data, f->size);
        std::size_t members = 0;
        hr = Chain(f->value.pChildren, out + w, capacity - w, &members);
        // The list takes at least its own size: bits or fields its members leave out stay zero.
        const std::size_t taken = std::max<std::size_t>(members, f->size);
        if (SUCCEEDED(hr) && taken > capacity - w) hr = E_OUTOFMEMORY;
        if (SUCCEEDED(hr)) {
          Zero(out + w, taken);
          w += taken;
        }
      } else if (f->bitSize % 8 != 0 || b != 0) {
        hr = Packed(f, out, capacity, &w, &b);
      } else {
        std::size_t advance = 0;
        hr = Whole(f, out + w, capacity - w, &advance);
        if (SUCCEEDED(hr)) w += advance;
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

  // n bytes from source (zeros for none) at out.
  void Copy(BYTE* out, const BYTE* source, std::size_t n) {
    Zero(out, n);
    if (source != nullptr && n > 0) std::memmove(out, source, n);
  }

  // value big-endian in the first min(n, 4) bytes at out.
  static void Number(std::uint32_t value, std::size_t n, BYTE* out) {
    const std::size_t bytes = std::min<std::size_t>(n, 4);
    for (std::size_t i = 0; i < bytes; ++i) out[bytes - 1 - i] = static_cast<BYTE>(value >> (8 * i));
  }

  // A field of whole bytes: *advance receives the bytes it takes.
  HRESULT Whole(PARSEDFIELD* f, BYTE* out, std::size_t capacity, std::size_t* advance) {
    const std::size_t size = f->size;
    *advance = size;
    if (size > capacity) return E_OUTOFMEMORY;
    switch (f->kind) {
      case FIELD_U8:
      case FIELD_S8:
      case FIELD_U16:
      case FIELD_S16:
      case FIELD_U32:
      case FIELD_S32:
      case FIELD_ENUM:
      case FIELD_BOOLEAN:
        // The bytes past the 32-bit value (a wide enumeration) as the record has them.
        if (size > 4) Copy(out + 4, f->data != nullptr ? f->data + 4 : nullptr, size - 4);
        Zero(out, std::min<std::size_t>(size, 4));
        Number(f->value.dwValue, size, out);
        return S_OK;
      case FIELD_IPADDRESS: {
        // The address bytes in frame order, as many as the field has.
        BYTE address[4];
        std::memcpy(address, &f->value.dwValue, 4);
        Copy(out, size > 4 && f->data != nullptr ? f->data : nullptr, size);
        std::memcpy(out, address, std::min<std::size_t>(size, 4));
        return S_OK;
      }
      case FIELD_STRING:
      case FIELD_DUMP:
      case FIELD_DATE:
      case FIELD_BCD:
        Copy(out, ValueBytes(f), size);
        return S_OK;
      case FIELD_MACADDRESS:
        Copy(out, nullptr, size);
        if (f->value.pbData != nullptr) std::memcpy(out, f->value.pbData, std::min<std::size_t>(size, 6));
        return S_OK;
      case FIELD_PADDING:
      case FIELD_DERIVED:
        // Their value does not hold their bytes: those of the frame they were parsed from.
        Copy(out, f->data, size);
        return S_OK;
      default: {
        // u64, s64, float, ipv6address, unions and unknown formats: GetFieldValue refuses them
        // unless their size is 0, when they take no room.
        BYTE scratch[8];
        PARSEDFIELD probe = *f;
        int room = static_cast<int>(sizeof(scratch));
        if (probe.size > sizeof(scratch)) probe.size = sizeof(scratch);
        const HRESULT hr = GetFieldValue(&probe, scratch, &room);
        if (FAILED(hr)) return hr;
        *advance = 0;
        return S_OK;
      }
    }
  }

  // A bit-packed field: its low bitSize bits, most significant first, from bit *b of byte *w.
  HRESULT Packed(PARSEDFIELD* f, BYTE* out, std::size_t capacity, std::size_t* w, unsigned* b) {
    const std::uint32_t bits = f->bitSize;
    const std::size_t bytes = (bits + 7) / 8;
    const std::size_t span = (*b + bits + 7) / 8;
    const BYTE* source = nullptr;
    BYTE number[4] = {};
    bool keep = false;  // the field's value does not hold its bits: they stay as they are
    if (IsNumber(f->kind)) {
      if (bits > 32) return E_NOTIMPL;
      Number(f->value.dwValue, bytes, number);
      source = number;
    } else if (f->kind == FIELD_IPADDRESS) {
      if (bits > 32) return E_NOTIMPL;
      std::memcpy(number, &f->value.dwValue, 4);  // frame order: its first bytes
      source = number;
    } else if (f->kind == FIELD_DERIVED || f->kind == FIELD_PADDING) {
      keep = true;
    } else if (HoldsBytes(f->kind)) {
      if (f->kind == FIELD_MACADDRESS && bytes > 6) return E_NOTIMPL;
      source = ValueBytes(f);  // null: zeros
    } else if (bits != 0) {
      // u64, s64, float, ipv6address, unions and unknown formats have no bits of their own.
      PARSEDFIELD copy = *f;
      copy.size = static_cast<DWORD>(bytes);
      BYTE value[16] = {};
      int room = sizeof(value);
      const HRESULT hr = GetFieldValue(&copy, value, &room);
      return FAILED(hr) ? hr : E_NOTIMPL;
    }
    if (span > capacity - *w) return E_OUTOFMEMORY;
    Zero(out + *w, span);
    if (!keep) Place(source, bytes, bits, out + *w, *b);
    *w += (*b + bits) / 8;
    *b = (*b + bits) % 8;
    return S_OK;
  }

  // The low bits bits of the big-endian bytes at source (zeros for none) placed from bit
  // offset of out, most significant first, replacing the bits that are there.
  static void Place(const BYTE* source, std::size_t bytes, std::uint32_t bits, BYTE* out,
                    unsigned offset) {
    if (bits <= 32) {
      std::uint64_t value = 0;
      for (std::size_t i = 0; i < bytes && source != nullptr; ++i) value = value << 8 | source[i];
      const std::uint64_t mask = bits == 0 ? 0 : (~std::uint64_t{0} >> (64 - bits));
      const std::uint64_t window = (value & mask) << (64 - offset - bits);
      const std::uint64_t clear = mask << (64 - offset - bits);
      const std::size_t span = (offset + bits + 7) / 8;
      for (std::size_t i = 0; i < span; ++i) {
        const int shift = 56 - 8 * static_cast<int>(i);
        out[i] = static_cast<BYTE>((out[i] & ~(clear >> shift)) | (window >> shift));
      }
      return;
    }
    for (std::uint32_t k = 0; k < bits; ++k) {  // k from the most significant bit of the field
      const std::uint32_t fromLow = bits - 1 - k;
      const bool one = source != nullptr && ((source[bytes - 1 - fromLow / 8] >> (fromLow % 8)) & 1);
      const std::size_t at = offset + k;
      const BYTE mask = static_cast<BYTE>(0x80 >> (at % 8));
      out[at / 8] = static_cast<BYTE>(one ? (out[at / 8] | mask) : (out[at / 8] & ~mask));
    }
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
