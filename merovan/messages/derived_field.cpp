/*
 * Fills a derived field's record by evaluating each of the field's expressions against the record
 * and applying the field's display format to the results through FormatDisplay. A result that
 * names a string field becomes a text argument; any other result becomes a number. The formatted
 * text goes into the record's text, and a numeric first result also becomes its 32-bit value.
 */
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
constexpr std::size_t kFormattedUnits = 96;  // 192 bytes
}  // namespace

void ComputeDerivedField(const FieldDesc& field, PARSEDFIELD* record) {
  // While its expressions run the field reads as a u32, so that they may name it.
  record->kind = FIELD_U32;
  DisplayArg args[3];
  std::size_t count = 0;
  for (const std::string& expression : field.expressions) {
    const ExpressionResult r = EvaluateExpression(record, expression);
    if (r.stringField != nullptr) {
      char16_t text[128] = {};
      GetFieldText(const_cast<PARSEDFIELD*>(r.stringField), text, sizeof(text));
      // The named field's text is read into a zeroed 128-unit buffer and passed through
      // remove_quotes before it becomes a text argument.
      args[count++] = std::u16string(remove_quotes(text));
    } else {
      args[count++] = r.number;
    }
  }
  std::u16string text = FormatDisplay(field.displayFormat, {args, count});
  // Keeps at most 95 units; CopyUnits then limits the copy to kFieldNameUnits.
  if (text.size() > kFormattedUnits - 1) text.resize(kFormattedUnits - 1);
  CopyUnits(text, record->text, kFieldNameUnits);
  if (count > 0) {
    // A first result that is text leaves dwValue unchanged; a number keeps only its low 32 bits.
    if (const auto* n = std::get_if<std::int64_t>(&args[0])) {
      record->value.dwValue = static_cast<std::uint32_t>(*n);
    }
  }
}

}  // namespace merovan::messages
