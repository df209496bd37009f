// Derived fields: a display format and up to three expressions over fields already parsed.
#pragma once

#include "merovan/messages/schema_cache.h"
#include "merovan/parsed_message.h"

namespace merovan::messages {

// Evaluates the expressions of the derived field's format argument F:X1:X2:X3 with record as
// the start of name lookups, sets record's text to F applied to the results (first 47
// characters) and, when the first result is a number, its value to that number.
void ComputeDerivedField(const FieldDesc& field, PARSEDFIELD* record);

}  // namespace merovan::messages
