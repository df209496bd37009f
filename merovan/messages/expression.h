// The expression language of derived fields: one left-to-right pass without operator
// precedence over numbers ($hex, %binary, digits with a B/D/H suffix, character literals),
// the macros eval(), setcount() and abs(), parentheses, and names of fields already parsed.
// Errors are written to the debugger output and make the evaluation fail with the number 0.
#pragma once

#include <cstdint>
#include <string_view>

#include "merovan/parsed_message.h"

namespace merovan::messages {

struct ExpressionResult {
  bool ok = false;
  std::int64_t number = 0;
  const PARSEDFIELD* stringField = nullptr;  // set when the result is a string field
};

// Evaluates text with start as the start of name lookups. Every evaluation has its own
// nesting count, so evaluations on several threads do not disturb each other.
ExpressionResult EvaluateExpression(PARSEDFIELD* start, std::string_view text);

}  // namespace merovan::messages
