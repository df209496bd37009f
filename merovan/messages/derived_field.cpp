#include "merovan/messages/derived_field.h"

#include <string>
#include <vector>

#include "merovan/data_format.h"
#include "merovan/field_text.h"
#include "merovan/link/wide_text.h"
#include "merovan/messages/display_format.h"
#include "merovan/messages/expression.h"
#include "merovan/messages/schema_text.h"

namespace merovan::messages {

namespace {
constexpr std::size_t kMaxExpressions = 3;
constexpr std::size_t kFormattedUnits = 96;  // 192 bytes
}  // namespace

void ComputeDerivedField(const FieldDesc& field, PARSEDFIELD* record) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t colon = field.argument.find(':', from);
    parts.push_back(field.argument.substr(from, colon - from));
    if (colon == std::string::npos || parts.size() > kMaxExpressions) break;
    from = colon + 1;
  }
  // While its expressions run the field reads as a u32, so that they may name it.
  record->kind = FIELD_U32;
  std::vector<DisplayArg> args;
  for (std::size_t i = 1; i < parts.size() && i <= kMaxExpressions; ++i) {
    const ExpressionResult r = EvaluateExpression(record, parts[i]);
    if (r.stringField != nullptr) {
      char16_t text[128] = {};
      GetFieldText(const_cast<PARSEDFIELD*>(r.stringField), text, sizeof(text));
      args.emplace_back(std::u16string(remove_quotes(text)));
    } else {
      args.emplace_back(r.number);
    }
  }
  std::u16string text = FormatDisplay(link::utf8_to_utf16(parts[0]), args);
  if (text.size() > kFormattedUnits - 1) text.resize(kFormattedUnits - 1);
  CopyUnits(text, record->text, kFieldNameUnits);
  if (!args.empty()) {
    if (const auto* n = std::get_if<std::int64_t>(&args.front())) {
      record->value.dwValue = static_cast<std::uint32_t>(*n);
    }
  }
}

}  // namespace merovan::messages
