#include "merovan/messages/instance_text.h"

#include <algorithm>
#include <vector>

#include "merovan/data_format.h"
#include "merovan/field_text.h"
#include "merovan/link/wide_text.h"
#include "merovan/link/xml_document.h"
#include "merovan/messages/field_kinds.h"
#include "merovan/messages/schema_query.h"

namespace merovan::messages {

namespace {

// Bytes as escaped text that reads back byte for byte: the backslash is escaped too, since a
// plain one followed by two hexadecimal digits would read as an escape.
void AppendEscaped(const BYTE* bytes, std::size_t n, std::size_t units, std::u16string* text) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::size_t used = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const BYTE b = bytes[i];
    if (b >= 0x20 && b <= 0x7E && b != '\\') {
      if (used + 1 > units) break;
      *text += static_cast<char16_t>(b);
      used += 1;
    } else {
      if (used + 3 > units) break;  // an escape is never cut
      const char16_t escape[] = {u'\\', kHex[b >> 4], kHex[b & 0x0F]};
      text->append(escape, 3);
      used += 3;
    }
  }
}

// Field texts of the short path are rendered here, in 512 bytes.
thread_local char16_t t_rendered[256];

// The bits of a number record that its bytes hold.
std::uint32_t Mask(const PARSEDFIELD* f) {
  const std::uint32_t bits = f->bitSize != 0 && f->bitSize < 32 && f->bitSize != f->size * 8
                                 ? f->bitSize
                                 : std::min<std::uint32_t>(f->size, 4) * 8;
  return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

// The number the instance reader takes from the text of a number or boolean record.
bool ReadBack(const PARSEDFIELD* f, std::u16string_view text, std::uint32_t* value) {
  const std::string utf8 = link::utf16_to_utf8(text);
  if (xml::ParseNumber(utf8, value)) return true;
  if (f->kind != FIELD_BOOLEAN) return false;
  const std::u16string_view argument(f->text, std::find(f->text, f->text + kFieldNameUnits, u'\0') - f->text);
  if (argument.empty()) {
    *value = EqualsNoCase(utf8, "true") ? 1 : 0;
    return true;
  }
  // An argument that fills the record's text may have been cut: its texts are not known.
  const std::size_t comma = argument.find(u',');
  if (argument.size() >= kFieldNameUnits - 1 && comma == std::u16string_view::npos) return false;
  *value = EqualsNoCase(utf8, link::utf16_to_utf8(argument.substr(0, comma))) ? 1 : 0;
  return true;
}

// Hexadecimal digits of the number as the record's format shows it without a display format.
std::u16string PlainNumber(const PARSEDFIELD* f) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  const int digits = f->kind == FIELD_U16 || f->kind == FIELD_S16 ? 4
                     : f->kind == FIELD_U32 || f->kind == FIELD_S32 ? 8 : 2;
  std::uint32_t v = f->value.dwValue;
  std::u16string hex;
  do {
    hex.insert(hex.begin(), kHex[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  if (hex.size() < static_cast<std::size_t>(digits)) hex.insert(0, static_cast<std::size_t>(digits) - hex.size(), u'0');
  return u"0x" + hex;
}

}  // namespace

HRESULT InstanceValueText(PARSEDFIELD* field, std::size_t units, std::u16string* text) {
  if (field == nullptr) return E_INVALIDARG;
  // A bitfield member whose value is bytes holds ceil(bitSize / 8) of them, whatever byte
  // boundaries its size counts: its text shows them all.
  PARSEDFIELD member;
  const bool bytesKind = field->kind == FIELD_STRING || field->kind == FIELD_DATE ||
                         field->kind == FIELD_DUMP || field->kind == FIELD_BCD;
  if (bytesKind && field->bitSize != 0 && field->bitSize != field->size * 8) {
    member = *field;
    member.size = (field->bitSize + 7) / 8;
    field = &member;
  }
  if (field->kind == FIELD_STRING || field->kind == FIELD_DATE) {
    const BYTE* bytes = field->value.pbData;
    if (bytes == nullptr) return S_OK;
    std::size_t n = field->size;
    // A string's text ends at its last byte that is not zero (a zero before it is written as
    // an escape); the reader gives the field its size again with zeros.
    if (field->kind == FIELD_STRING) {
      while (n > 0 && bytes[n - 1] == 0) --n;
    }
    AppendEscaped(bytes, n, units, text);
    return S_OK;
  }
  std::vector<char16_t> large;
  char16_t* buffer = t_rendered;
  if (units + 1 > sizeof(t_rendered) / sizeof(t_rendered[0])) {
    large.resize(units + 1);
    buffer = large.data();
  }
  buffer[0] = u'\0';
  const HRESULT hr =
      GetFieldText(field, buffer, static_cast<std::uint32_t>((units + 1) * sizeof(char16_t)));
  if (FAILED(hr)) return hr;
  const std::u16string_view rendered = remove_quotes(buffer);
  // (Numbers without a display format are "0x.." and read back as they are.)
  if (IsNumberKind(field->kind) && field->kind != FIELD_ENUM &&
      (field->kind == FIELD_BOOLEAN || field->text[0] != u'\0')) {
    // A display format may show a number in a form that does not read back as it (a
    // character, octal or hexadecimal digits without "0x"); such a number is written plainly.
    std::uint32_t back = 0;
    if (!ReadBack(field, rendered, &back) || ((back ^ field->value.dwValue) & Mask(field)) != 0) {
      text->append(PlainNumber(field));
      return hr;
    }
  }
  text->append(rendered);
  return hr;
}

}  // namespace merovan::messages
