// Field text and values.
#include "merovan/field_text.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "merovan/data_format.h"
#include "merovan/link/wide_text.h"
#include "merovan/log.h"
#include "merovan/messages/ascii.h"
#include "merovan/messages/display_format.h"
#include "merovan/messages/schema_text.h"
#include "merovan/platform/address_text.h"
#include "merovan/platform/debugout.h"

namespace {

using merovan::messages::CopyBytes;
using merovan::messages::DisplayArg;
using merovan::messages::TextLength;

// A list with more members than this gets no inline text.
constexpr std::size_t kMaxListMembers = 16;

std::u16string Own(const char16_t* text) { return {text, TextLength(text, kFieldNameUnits)}; }

// prefix, then value in upper-case hexadecimal of at least digits digits ("0x%02X" and its
// kin, written without the formatter: numbers are rendered per field).
std::u16string Hex(std::u16string_view prefix, int digits, std::uint32_t value) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  char16_t out[8];
  int n = 0;
  // Nibbles are collected lowest first and written back in reverse; eight suffice for 32 bits.
  // Hex(u"0x", 4, 0x1A) is 0x001A.
  do {
    out[n++] = kHex[value & 0xF];
    value >>= 4;
  } while (value != 0);
  std::u16string text(prefix);
  text.append(static_cast<std::size_t>(digits > n ? digits - n : 0), u'0');
  while (n > 0) text += out[--n];
  return text;
}

// "0x%02X"-style default of digits digits, or the schema's display format in text.
std::u16string Number(const PARSEDFIELD* f, int digits) {
  // An empty text selects the hex default. Otherwise the text is a display format that receives
  // the value as its one argument.
  if (f->text[0] == u'\0') return Hex(u"0x", digits, f->value.dwValue);
  const DisplayArg arg = f->value.dwValue;
  return merovan::messages::FormatDisplay(Own(f->text), {&arg, 1});
}

std::u16string StringText(const PARSEDFIELD* f, std::size_t units) {
  if (f->value.pbData == nullptr) return {};
  const BYTE* bytes = f->value.pbData;
  // The string ends at its first zero byte or at its size. The escaped text gets units - 2 units,
  // leaving two units for the quotes.
  const std::size_t n = static_cast<std::size_t>(std::find(bytes, bytes + f->size, 0) - bytes);
  std::u16string escaped(units > 2 ? units - 2 : 1, u'\0');
  DataToFmtString(bytes, static_cast<std::uint32_t>(n), escaped.data(),
                  static_cast<int>(escaped.size()));
  // c_str drops the unused tail of the buffer.
  return u"\"" + std::u16string(escaped.c_str()) + u"\"";
}

std::u16string BcdText(const PARSEDFIELD* f) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  if (f->value.pbData == nullptr) return {};
  // Nibbles are shown high first, so bytes 12 34 give "1234". A text is a picture: Y shows the
  // next digit, N skips one, and any other character stays. "YY-YY" gives "12-34", and "NYY" gives
  // "23".
  const std::size_t nibbles = std::size_t{f->size} * 2;
  auto nibble = [f](std::size_t i) {
    const BYTE b = f->value.pbData[i / 2];
    return kDigits[i % 2 == 0 ? b >> 4 : b & 0x0F];
  };
  std::u16string text = u"\"";
  if (f->text[0] == u'\0') {
    for (std::size_t i = 0; i < nibbles; ++i) text += nibble(i);
  } else {
    std::size_t next = 0;  // digits past the field's bytes are not shown
    for (char16_t c : Own(f->text)) {
      if (c == u'N' || c == u'n') {
        ++next;
      } else if (c == u'Y' || c == u'y') {
        if (next < nibbles) text += nibble(next);
        ++next;
      } else {
        text += c;
      }
    }
  }
  return text + u"\"";
}

std::u16string EnumText(const PARSEDFIELD* f) {
  std::u16string text = Hex(u"0x", 2, f->value.dwValue);
  // An enum that has a name text reads as 0x05 (name).
  if (f->text[0] != u'\0') text += u" (" + Own(f->text) + u")";
  return text;
}

std::u16string DumpText(const PARSEDFIELD* f) {
  std::u16string text;
  for (std::uint32_t i = 0; i < f->size && f->value.pbData != nullptr; ++i) {
    const BYTE b = f->value.pbData[i];
    // Letters, digits and spaces stay as they are; any other byte is shown as a backslash and two
    // hex digits.
    if (merovan::messages::IsAsciiAlnum(b) || b == ' ') {
      text += static_cast<char16_t>(b);
    } else {
      text += Hex(u"\\", 2, b);
    }
  }
  return text;
}

std::u16string BooleanText(const PARSEDFIELD* f) {
  if (f->text[0] == u'\0') return f->value.dwValue != 0 ? u"True" : u"False";
  const std::u16string text = Own(f->text);
  const std::size_t comma = text.find(u',');
  // The text has the form "yes,no": a nonzero value shows the part before the comma, at most 31
  // units, and zero shows the part after it. Without a comma, true shows the first 31 units and
  // false shows nothing.
  if (f->value.dwValue != 0) return text.substr(0, std::min<std::size_t>(comma, 31));
  return comma == std::u16string::npos ? std::u16string() : text.substr(comma + 1);
}

std::u16string ListText(const PARSEDFIELD* f) {
  const PARSEDFIELD* members = f->value.pChildren;
  // There is no inline text for an expanded list, an empty one or one of more than 16 members.
  if (members == nullptr || f->expanded != 0 ||
      GetFieldCount(const_cast<PARSEDFIELD*>(members)) > kMaxListMembers) {
    return {};
  }
  const std::u16string own = Own(f->name);
  const std::u16string base = own.substr(0, own.find(u'['));
  std::u16string text = u"{";
  for (const PARSEDFIELD* m = members; m != nullptr; m = m->next) {
    if (m->kind == FIELD_PADDING || m->hidden != 0) continue;
    PARSEDFIELD copy = *m;
    // An enum member shows only its number, not its name text.
    if (copy.kind == FIELD_ENUM) copy.text[0] = u'\0';
    const std::u16string name = Own(m->name);
    std::u16string shown = name.substr(0, name.find(u'['));
    // A member named after the list shows only its last index. In list Hdr[2], member Hdr[2][0]
    // shows as [0] while Len stays Len, giving {[0]=0x01 Len=0x0004}.
    if (shown == base) {
      const std::size_t bracket = name.rfind(u'[');
      shown = bracket == std::u16string::npos ? name : name.substr(bracket);
    }
    char16_t value[256] = {};
    const HRESULT hr = GetFieldText(&copy, value, sizeof(value));
    text += shown + u"=" + (FAILED(hr) ? std::u16string(u"#ERROR") : std::u16string(value));
    if (m->next != nullptr) text += u" ";
  }
  return text + u"}";
}

// Writes the address text, or reports the failure as the system does and leaves out alone.
bool AddressText(const PARSEDFIELD* f, std::u16string* text) {
  std::string address;
  int error = 0;
  if (f->kind == FIELD_IPADDRESS) {
    BYTE bytes[4];
    // The value's four bytes are read in memory order.
    std::memcpy(bytes, &f->value.dwValue, 4);
    if (merovan::platform::Ipv4AddressText(bytes, &address, &error)) {
      *text = merovan::link::utf8_to_utf16(address);
      return true;
    }
    std::printf("Error: %d\n", error);
    return false;
  }
  if (merovan::platform::Ipv6AddressText(f->value.abData, &address, &error)) {
    *text = merovan::link::utf8_to_utf16(address);
    return true;
  }
  char line[64];
  std::snprintf(line, sizeof(line), "Error: %d\n", error);
  merovan::platform::debug_output(line);
  return false;
}

}  // namespace

HRESULT GetFieldText(PARSEDFIELD* field, char16_t* out, std::uint32_t size) {
  // size is counted in bytes, so StringText gets size / 2 units.
  if (size == 0 || field == nullptr || out == nullptr) return E_INVALIDARG;
  // Kinds beyond FIELD_DERIVED are unknown and fail before the switch.
  if (field->kind > FIELD_DERIVED) return E_FAIL;
  std::u16string text;
  switch (field->kind) {
    case FIELD_U8:
    case FIELD_S8:
      text = Number(field, 2);
      break;
    case FIELD_U16:
    case FIELD_S16:
      text = Number(field, 4);
      break;
    case FIELD_U32:
    case FIELD_S32:
      text = Number(field, 8);
      break;
    case FIELD_DATE:
      if (field->value.pbData != nullptr) {
        text = merovan::link::narrow_to_wide(
            std::string_view(reinterpret_cast<const char*>(field->value.pbData), field->size));
      }
      break;
    case FIELD_STRING:
      text = StringText(field, size / 2);
      break;
    case FIELD_BCD:
      text = BcdText(field);
      break;
    case FIELD_ENUM:
      text = EnumText(field);
      break;
    case FIELD_FIELDLIST:
      text = ListText(field);
      break;
    case FIELD_IPADDRESS:
    case FIELD_IPV6ADDRESS:
      // A failed address conversion returns S_OK and leaves out as it was.
      if (!AddressText(field, &text)) return S_OK;
      break;
    case FIELD_MACADDRESS: {
      const BYTE* m = field->value.pbData;
      if (m == nullptr) break;
      char buffer[32];
      // Writes the six bytes as colon-separated upper-case hex.
      std::snprintf(buffer, sizeof(buffer), "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2],
                    m[3], m[4], m[5]);
      text = merovan::link::utf8_to_utf16(buffer);
      break;
    }
    case FIELD_DUMP:
      text = DumpText(field);
      break;
    case FIELD_PADDING:
      break;
    case FIELD_BOOLEAN:
      text = BooleanText(field);
      break;
    case FIELD_DERIVED:
      text = Own(field->text);
      break;
    default:
      return E_FAIL;  // u64, s64, float, bitfield, variablelist and union carry no text
  }
  CopyBytes(text, out, size);
  return S_OK;
}

HRESULT GetFieldValue(PARSEDFIELD* field, void* buffer, int* size) {
  if (field == nullptr || size == nullptr) return E_INVALIDARG;
  const std::size_t capacity = *size > 0 ? static_cast<std::size_t>(*size) : 0;
  *size = static_cast<int>(field->size);
  auto* out = static_cast<BYTE*>(buffer);
  // needs is the capacity required. Numbers zero the whole buffer first and then write their low
  // bytes in host order; a record without bytes yields n zero bytes.
  auto put = [&](std::size_t needs, const void* bytes, std::size_t n, bool zeroFirst) {
    if (capacity < needs) return E_OUTOFMEMORY;
    if (out == nullptr) return E_INVALIDARG;
    if (zeroFirst) std::memset(out, 0, capacity);
    if (n > 0 && bytes != nullptr) std::memcpy(out, bytes, n);
    if (n > 0 && bytes == nullptr) std::memset(out, 0, n);  // a record without its bytes
    return S_OK;
  };
  const std::uint32_t v = field->value.dwValue;
  switch (field->kind) {
    case FIELD_U8:
    case FIELD_S8:
    case FIELD_BOOLEAN: {
      const BYTE low = static_cast<BYTE>(v);
      return put(1, &low, 1, true);
    }
    case FIELD_U16:
    case FIELD_S16: {
      const std::uint16_t low = static_cast<std::uint16_t>(v);
      return put(2, &low, 2, true);
    }
    case FIELD_U32:
    case FIELD_S32:
      return put(4, &v, 4, true);
    case FIELD_DATE:
    case FIELD_STRING:
    case FIELD_DUMP:
      return put(field->size, field->value.pbData, field->size, false);
    case FIELD_BCD:
      // BCD copies the bytes at data rather than value.pbData.
      return put(field->size, field->data, field->size, false);
    case FIELD_ENUM:
      // Up to four bytes of the value, written into a buffer of the field's size that is zeroed
      // first.
      return put(field->size, &v, std::min<std::size_t>(field->size, 4), true);
    case FIELD_IPADDRESS: {
      const BYTE* b = reinterpret_cast<const BYTE*>(&field->value.dwValue);
      const std::uint32_t host = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                                 std::uint32_t{b[2]} << 8 | b[3];
      return put(4, &host, 4, true);
    }
    case FIELD_MACADDRESS:
      return put(6, field->value.pbData, 6, true);
    case FIELD_PADDING:
      if (capacity < field->size) return E_OUTOFMEMORY;
      if (out == nullptr) return E_INVALIDARG;
      std::memset(out, 0, field->size);
      return S_OK;
    default:
      // A field of another kind with size 0 gives S_FALSE; otherwise it is logged and E_NOTIMPL is
      // returned.
      if (field->size == 0) return S_FALSE;
      SERVERLOG(u"Field %s of type %d (%s) is not implemented", Own(field->name).c_str(),
                static_cast<int>(field->kind), Own(field->text).c_str());
      return E_NOTIMPL;
  }
}

HRESULT GetMessageFieldValue(PARSEDMESSAGE* msg, const char16_t* name, void* buffer,
                             int capacity) {
  if (msg == nullptr) return E_INVALIDARG;
  PARSEDFIELD* field = GetFieldByName(msg->fields, name);
  if (field == nullptr) return E_FAIL;
  return GetFieldValue(field, buffer, &capacity);
}

HRESULT GetFieldTextByName(const PARSEDMESSAGE* msg, const char16_t* name, char16_t* out,
                           int size) {
  if (msg == nullptr || out == nullptr || size <= 0) return E_INVALIDARG;
  PARSEDFIELD* field = GetFieldByName(msg->fields, name);
  if (field == nullptr) return E_FAIL;
  const auto bytes = static_cast<std::uint32_t>(size);
  // Without the unquoted option, the text goes straight to out.
  if ((msg->options & kParsedOptionUnquoted) == 0) return GetFieldText(field, out, bytes);
  // The text is fetched into a buffer 4 bytes larger, so the two quotes removed below do not use
  // up the caller's units. Only string, BCD and derived texts lose what lies outside their first
  // and last quote.
  std::u16string temp(bytes / 2 + 2, u'\0');
  const HRESULT hr = GetFieldText(field, temp.data(), bytes + 4);
  std::u16string text(temp.c_str());
  const bool quotedKind =
      field->kind == FIELD_STRING || field->kind == FIELD_BCD || field->kind == FIELD_DERIVED;
  const std::size_t first = text.find(u'"');
  if (quotedKind && first != std::u16string::npos) {
    const std::size_t last = text.rfind(u'"');
    // A quoted ab becomes ab; a lone quote leaves nothing.
    text = last > first ? text.substr(first + 1, last - first - 1) : std::u16string();
  }
  CopyBytes(text, out, bytes);
  // The status of the fetch is returned, not that of the copy.
  return hr;
}

HRESULT GetFieldTextByName(PARSEDMESSAGE* msg, const char16_t* name, char16_t* out, int size) {
  // The mutable overload forwards to the const one.
  return GetFieldTextByName(static_cast<const PARSEDMESSAGE*>(msg),
                            name, out, size);
}
