#include "merovan/messages/instance_text.h"

#include <algorithm>
#include <vector>

#include "merovan/data_format.h"
#include "merovan/field_text.h"

namespace merovan::messages {

namespace {

// Bytes as escaped text that reads back byte for byte: the backslash is escaped too, since a
// plain one followed by two hexadecimal digits would read as an escape.
std::u16string EscapedBytes(const BYTE* bytes, std::size_t n, std::size_t units) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string text;
  for (std::size_t i = 0; i < n; ++i) {
    const BYTE b = bytes[i];
    if (b >= 0x20 && b <= 0x7E && b != '\\') {
      if (text.size() + 1 > units) break;
      text += static_cast<char16_t>(b);
    } else {
      if (text.size() + 3 > units) break;  // an escape is never cut
      text += u'\\';
      text += kHex[b >> 4];
      text += kHex[b & 0x0F];
    }
  }
  return text;
}

}  // namespace

HRESULT InstanceValueText(PARSEDFIELD* field, std::size_t units, std::u16string* text) {
  text->clear();
  if (field == nullptr) return E_INVALIDARG;
  if (field->kind == FIELD_STRING || field->kind == FIELD_DATE) {
    const BYTE* bytes = field->value.pbData;
    if (bytes == nullptr) return S_OK;
    std::size_t n = field->size;
    if (field->kind == FIELD_STRING) n = static_cast<std::size_t>(std::find(bytes, bytes + n, 0) - bytes);
    *text = EscapedBytes(bytes, n, units);
    return S_OK;
  }
  std::vector<char16_t> buffer(units + 1, u'\0');
  const HRESULT hr =
      GetFieldText(field, buffer.data(), static_cast<std::uint32_t>(buffer.size() * sizeof(char16_t)));
  if (FAILED(hr)) return hr;
  *text = remove_quotes(buffer.data());
  return hr;
}

}  // namespace merovan::messages
