#include "merovan/messages/instance_text.h"

#include <algorithm>
#include <vector>

#include "merovan/data_format.h"
#include "merovan/field_text.h"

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

}  // namespace

HRESULT InstanceValueText(PARSEDFIELD* field, std::size_t units, std::u16string* text) {
  if (field == nullptr) return E_INVALIDARG;
  if (field->kind == FIELD_STRING || field->kind == FIELD_DATE) {
    const BYTE* bytes = field->value.pbData;
    if (bytes == nullptr) return S_OK;
    std::size_t n = field->size;
    if (field->kind == FIELD_STRING) n = static_cast<std::size_t>(std::find(bytes, bytes + n, 0) - bytes);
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
  text->append(remove_quotes(buffer));
  return hr;
}

}  // namespace merovan::messages
