// Schema expressions evaluated over a few fields of each kind.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "merovan/messages/expression.h"
#include "merovan/messages/field_alloc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The static buffer is the shared 4-byte value of the string and dump fields, matching their
  // size of 4: the text "42" padded with zero bytes.
  static std::uint8_t text[4] = {'4', '2', 0, 0};
  struct Def { const char16_t* name; DWORD kind; DWORD value; };
  const Def defs[] = {{u"a", FIELD_U8, 3}, {u"b", FIELD_U32, 0xFFFFFFFF},
                      {u"s", FIELD_STRING, 0}, {u"d", FIELD_DUMP, 0}, {u"self", FIELD_U32, 7}};
  PARSEDFIELD* first = nullptr;
  PARSEDFIELD* last = nullptr;
  for (const Def& d : defs) {
    PARSEDFIELD* f = merovan::messages::NewField();
    std::memcpy(f->name, d.name, std::char_traits<char16_t>::length(d.name) * 2);
    f->kind = d.kind;
    f->size = 4;
    if (d.kind == FIELD_STRING || d.kind == FIELD_DUMP) {
      f->value.pbData = text;
    } else {
      f->value.dwValue = d.value;
    }
    // Builds a doubly linked chain: the first field becomes the head, and each later one is hung
    // off the previous field's next.
    f->prev = last;
    (last != nullptr ? last->next : first) = f;
    last = f;
  }
  // The raw input, without a terminator, is the expression text, evaluated with the last field,
  // "self", as its context.
  merovan::messages::EvaluateExpression(
      last, std::string_view(reinterpret_cast<const char*>(data), size));
  FreeFieldList(first);
  return 0;
}
