/*
 * Evaluates a derived-field expression by recursive descent over one cursor: Expression reads an
 * optional ~ or - prefix and an Operand, then an operator, folding each result into an accumulator
 * strictly left to right. Operand turns the text at the cursor into a number, a parenthesised
 * subexpression, a macro result or a field, found through FindReferencedField from start_. pos_
 * and depth_ are shared by every level of the recursion. Errors go to the debug output and end the
 * walk with false.
 */
#include "merovan/messages/expression.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <string>

#include "merovan/field_text.h"
#include "merovan/link/wide_text.h"
#include "merovan/messages/ascii.h"
#include "merovan/messages/element_parser.h"
#include "merovan/messages/field_kinds.h"
#include "merovan/platform/debugout.h"

namespace merovan::messages {

namespace {

// Nesting limit of Expression calls: each parenthesis, each macro argument and each && or || tail
// adds one level.
constexpr int kMaxDepth = 20;

bool IsBlank(char c) {
  return c != '\n' && c != '\r' && IsAsciiSpace(static_cast<unsigned char>(c));
}
bool IsIdentStart(char c) { return IsAsciiAlpha(static_cast<unsigned char>(c)) || c == '_'; }
// Brackets, '!', '?' and '.' belong to names, so a[2] or a.b is looked up as one name.
bool IsIdentChar(char c) {
  return IsAsciiAlnum(static_cast<unsigned char>(c)) || c == '_' || c == '[' || c == ']' ||
         c == '!' || c == '?' || c == '.';
}

// Kinds whose name stands for their number in an expression.
bool NumericKind(std::uint32_t kind) {
  return IsNumberKind(kind) || kind == FIELD_IPADDRESS || kind == FIELD_DERIVED;
}

// A value or a reference to a string field.
struct Value {
  std::int64_t number = 0;
  const PARSEDFIELD* stringField = nullptr;
};

class Evaluator {
 public:
  Evaluator(PARSEDFIELD* start, std::string_view text) : start_(start), text_(text) {}

  bool Run(Value* result) {
    depth_ = 0;
    return Expression(0, result);
  }

 private:
  static void Report(const char* message) { platform::debug_output(std::string(message) + "\n"); }

  char Peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  // A NUL, newline, ';' or backslash ends the expression just as the end of the text does.
  bool AtEnd() const {
    const char c = Peek();
    return pos_ >= text_.size() || c == '\0' || c == '\n' || c == '\r' || c == ';' || c == '\\';
  }
  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }
  std::string Identifier() {
    const std::size_t from = pos_;
    while (pos_ < text_.size() && IsIdentChar(text_[pos_])) ++pos_;
    return std::string(text_.substr(from, pos_ - from));
  }

  static std::int64_t Wrap(std::uint64_t v) { return static_cast<std::int64_t>(v); }

  bool Digits(std::string_view digits, int base, std::int64_t* value) {
    std::uint64_t v = 0;
    for (char c : digits) {
      // A character that is not a hex digit gets 99, which is above every base, so it always
      // fails; v wraps on overflow. "1F" in base 16 gives 1*16+15 = 31.
      const int d = IsAsciiDigit(static_cast<unsigned char>(c)) ? c - '0'
                    : IsAsciiXDigit(static_cast<unsigned char>(c))
                        ? AsciiUpper(c) - 'A' + 10
                        : 99;
      if (d >= base) {
        Report(base == 2    ? "Invalid binary digit '%c'"
               : base == 10 ? "Invalid decimal digit '%c'"
                            : "Invalid hex digit '%c'");
        return false;
      }
      v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    *value = Wrap(v);
    return true;
  }

  // The cursor is on a digit, so run is never empty. The last character picks the base: 1010b is
  // 10, 1FH is 31, 12 is 12; 1F without H is read as decimal and fails on the F.
  bool NumberRun(std::int64_t* value) {
    const std::size_t from = pos_;
    while (pos_ < text_.size() && IsAsciiAlnum(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    std::string_view run = text_.substr(from, pos_ - from);
    switch (run.back()) {
      case 'B':
      case 'b':
        return Digits(run.substr(0, run.size() - 1), 2, value);
      case 'D':
      case 'd':
        return Digits(run.substr(0, run.size() - 1), 10, value);
      case 'H':
      case 'h':
        return Digits(run.substr(0, run.size() - 1), 16, value);
      default:
        return Digits(run, 10, value);
    }
  }

  // Skips the '$' or '%': $1A is 26 and %101 is 5. For binary only 0 and 1 are taken.
  bool PrefixedNumber(int base, std::int64_t* value) {
    ++pos_;
    const std::size_t from = pos_;
    auto isDigit = [base](char c) {
      return base == 2 ? (c == '0' || c == '1') : IsAsciiXDigit(static_cast<unsigned char>(c));
    };
    while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    return Digits(text_.substr(from, pos_ - from), base, value);  // no digit: 0
  }

  // The value is one byte, 0 to 255: 'A' gives 65 and an escaped n gives 10. A missing closing
  // quote is reported, but the literal still counts.
  void CharacterLiteral(std::int64_t* value) {
    ++pos_;  // opening quote
    char c = Peek();
    if (pos_ < text_.size()) ++pos_;
    if (c == '\\' && pos_ < text_.size()) {
      const char e = text_[pos_++];
      switch (AsciiLower(e)) {
        case 'n': c = 10; break;
        case 'r': c = 13; break;
        case 't': c = 9; break;
        case '0': c = 0; break;
        case '#': c = static_cast<char>(std::rand() % 256); break;
        default: c = e; break;  // a backslash, a quote or any other character stands for itself
      }
    }
    *value = static_cast<unsigned char>(c);
    if (Peek() == '\'') {
      ++pos_;
    } else {
      Report("Literal TCHAR is missing single quote at end");
    }
  }

  // eval(name): the field's text read as a decimal number.
  bool EvalMacro(std::int64_t* value) {
    SkipBlanks();
    const std::string name = Identifier();
    SkipBlanks();
    if (Peek() != ')') {
      Report("Expecting an operator, found '%c' instead");
      return false;
    }
    ++pos_;
    const PARSEDFIELD* field = Lookup(name);
    if (field == nullptr) {
      Report("'%s' isn't a macro or label");
      return false;
    }
    // The field's text (sizeof gives bytes, so 256 units) loses one surrounding quote pair and is
    // read in base 10. A quoted 42 gives 42; an enum's 0x05 text gives 0, since strtoll stops at
    // the x.
    char16_t text[256] = {};
    GetFieldText(const_cast<PARSEDFIELD*>(field), text, sizeof(text));
    std::string narrow = link::utf16_to_utf8(text);
    if (!narrow.empty() && narrow.front() == '"') narrow.erase(0, 1);
    if (!narrow.empty() && narrow.back() == '"') narrow.pop_back();
    *value = std::strtoll(narrow.c_str(), nullptr, 10);
    return true;
  }

  const PARSEDFIELD* Lookup(const std::string& name) {
    // Identifiers are ASCII; a name longer than any field name matches none.
    char16_t wide[kFieldNameUnits + 1] = {};
    // The buffer has one unit more than any name, and that unit stays zero as the terminator.
    if (name.size() > kFieldNameUnits) return nullptr;
    std::copy(name.begin(), name.end(), wide);
    PARSEDFIELD detached;
    const ParseContext none{nullptr};
    // With no list, only records already parsed are searched, so the result is one of them and not
    // the local copy.
    return FindReferencedField(none, nullptr, 0, nullptr, 0, start_, wide, &detached);
  }

  bool Operand(int level, Value* value) {
    const char c = Peek();
    if (c == '$') return PrefixedNumber(16, &value->number);
    if (c == '%') return PrefixedNumber(2, &value->number);
    if (IsAsciiDigit(static_cast<unsigned char>(c))) return NumberRun(&value->number);
    if (c == '\'') {
      CharacterLiteral(&value->number);
      return true;
    }
    if (c == '(') {
      ++pos_;
      return Expression(level + 1, value);
    }
    if (IsIdentStart(c)) {
      const std::string name = Identifier();
      // A macro needs '(' directly after its name, matched in any case. Any other name before '('
      // is looked up as a field, and the '(' then fails as an operator.
      if (Peek() == '(') {
        std::string lower = name;
        for (char& ch : lower) ch = AsciiLower(ch);
        if (lower == "eval") {
          ++pos_;
          return EvalMacro(&value->number);
        }
        if (lower == "setcount" || lower == "abs") {
          ++pos_;
          Value inner;
          if (!Expression(level + 1, &inner)) return false;
          // setcount counts the set bits of the 64-bit value, so setcount(-1) is 64. abs of the
          // lowest int64 wraps to itself.
          const auto bits = static_cast<std::uint64_t>(inner.number);
          value->number = lower == "abs" ? Wrap(inner.number < 0 ? 0 - bits : bits)
                                         : std::popcount(bits);
          return true;
        }
      }
      const PARSEDFIELD* field = Lookup(name);
      if (field == nullptr) {
        Report("'%s' isn't a macro or label");
        return false;
      }
      // A string field becomes the whole result. Other fields give their value when their kind is
      // numeric and 0 otherwise.
      if (field->kind == FIELD_STRING) {
        value->stringField = field;
      } else {
        value->number = NumericKind(field->kind) ? field->value.dwValue : 0;
      }
      return true;
    }
    Report("Expecting a value, found '%c' instead");
    return false;
  }

  // Unsigned operands make +, -, * and << wrap. Shift counts are taken modulo 64, so x << 65 is x
  // << 1.
  static bool Apply(std::string_view op, std::int64_t a, std::int64_t b, std::int64_t* out) {
    const auto ua = static_cast<std::uint64_t>(a);
    const auto ub = static_cast<std::uint64_t>(b);
    if (op == "+") *out = Wrap(ua + ub);
    else if (op == "-") *out = Wrap(ua - ub);
    else if (op == "*") *out = Wrap(ua * ub);
    else if (op == "&") *out = a & b;
    else if (op == "|") *out = a | b;
    else if (op == "^") *out = a ^ b;
    else if (op == "<<") *out = Wrap(ua << (ub % 64));
    else if (op == ">>") *out = a >> (ub % 64);
    else {  // "/" and "%": a zero divisor fails the evaluation
      if (b == 0) return false;
      // The lowest int64 divided by -1 would overflow, so a / -1 is computed as a wrapped negation
      // and a % -1 is 0.
      if (b == -1) *out = op == "/" ? Wrap(0 - ua) : 0;
      else *out = op == "/" ? a / b : a % b;
    }
    return true;
  }

  // There is no precedence: 2+3*4 is (2+3)*4 = 20, and -2+3 is 1 because a prefix binds only its
  // operand. level counts open parentheses. A level ends at the end of the text, at its ')' or
  // after an && or || tail.
  bool Expression(int level, Value* result) {
    if (++depth_ > kMaxDepth) {
      Report("Expression is too deep (only %d levels allowed)");
      return false;
    }
    SkipBlanks();
    if (AtEnd()) {
      Report("Value expected");
      return false;
    }
    std::int64_t accumulator = 0;
    std::string pending;
    for (;;) {
      char prefix = 0;
      // '-' is a negation unless another '-' or a lone '_' follows; in that case Operand meets the
      // '-' and fails.
      if (Peek() == '~' || (Peek() == '-' && Peek(1) != '-' &&
                            !(Peek(1) == '_' && !IsIdentChar(Peek(2))))) {
        prefix = Peek();
        ++pos_;
        SkipBlanks();
      }
      Value value;
      if (!Operand(level, &value)) return false;
      // A string field ends the evaluation at once: the rest of the text, any pending operator and
      // any prefix are dropped.
      if (value.stringField != nullptr) {
        *result = value;
        --depth_;
        return true;
      }
      const auto bits = static_cast<std::uint64_t>(value.number);
      if (prefix == '~') value.number = Wrap(~bits);
      if (prefix == '-') value.number = Wrap(0 - bits);
      if (pending.empty()) {
        accumulator = value.number;
      } else if (!Apply(pending, accumulator, value.number, &accumulator)) {
        return false;
      }
      pending.clear();

      for (;;) {
        SkipBlanks();
        if (AtEnd()) {
          // An unclosed parenthesis is only reported: (1+2 gives 3.
          if (level > 0) Report("Missing %d parentheses at end of expression");
          result->number = accumulator;
          --depth_;
          return true;
        }
        const char c = Peek();
        const char d = Peek(1);
        // && and || take the rest of the text at this level as their right side: 1+1 && 0 is 0,
        // and 0 || 2 is 1.
        if ((c == '&' && d == '&') || (c == '|' && d == '|')) {
          pos_ += 2;
          Value rest;
          if (!Expression(level, &rest)) return false;
          const bool both = accumulator != 0 && rest.number != 0;
          const bool either = accumulator != 0 || rest.number != 0;
          result->number = (c == '&' ? both : either) ? 1 : 0;
          --depth_;
          return true;
        }
        // At level 0 a ')' is reported and skipped, and an operator is looked for again.
        if (c == ')') {
          ++pos_;
          if (level > 0) {
            result->number = accumulator;
            --depth_;
            return true;
          }
          Report("Extra parenthesis found, ignoring it");
          continue;
        }
        if ((c == '<' && d == '<') || (c == '>' && d == '>')) {
          pending.assign(2, c);
          pos_ += 2;
        } else if (std::string_view("+-*/&|^%").find(c) != std::string_view::npos) {
          pending.assign(1, c);
          ++pos_;
        } else {
          Report("Expecting an operator, found '%c' instead");
          return false;
        }
        SkipBlanks();
        // A trailing operator is ignored: 5+ gives 5.
        if (AtEnd()) {
          Report("Stray operator '%c' at end");
          if (level > 0) Report("Missing %d parentheses at end of expression");
          result->number = accumulator;
          --depth_;
          return true;
        }
        break;
      }
    }
  }

  PARSEDFIELD* start_;
  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

// On failure ok stays false, number stays 0 and stringField stays null, whatever was computed
// before the error.
ExpressionResult EvaluateExpression(PARSEDFIELD* start, std::string_view text) {
  Evaluator evaluator(start, text);
  Value value;
  ExpressionResult result;
  result.ok = evaluator.Run(&value);
  if (result.ok) {
    result.number = value.number;
    result.stringField = value.stringField;
  }
  return result;
}

}  // namespace merovan::messages
