// The expression language of derived fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "merovan/messages/expression.h"
#include "merovan/messages/field_alloc.h"
#include "message_test_util.h"

namespace merovan::testing {
namespace {

// Builds six sibling records. Evaluation starts at the last one, "self", so the names the cases
// use are all in the same list.
class ExpressionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Add(u"zero", FIELD_U8, 0);
    Add(u"five", FIELD_U16, 5);
    Add(u"big", FIELD_U32, 0xFFFFFFFFu);
    Add(u"mode", FIELD_ENUM, 2);
    PARSEDFIELD* s = Add(u"label", FIELD_STRING, 0);
    // A 4-byte string field over label_, holding "42" and two zeroes; eval(label) reads it as the
    // number 42.
    s->size = 4;
    s->value.pbData = label_;
    start_ = Add(u"self", FIELD_U32, 7);
  }
  // The records are freed from the head, first_; label_ belongs to the fixture and is not
  // allocated.
  void TearDown() override { FreeFieldList(first_); }

  PARSEDFIELD* Add(const char16_t* name, DWORD kind, DWORD value) {
    PARSEDFIELD* f = messages::NewField();
    // Copies the name's characters, two bytes each, without a terminator.
    std::memcpy(f->name, name, std::char_traits<char16_t>::length(name) * 2);
    f->kind = kind;
    f->value.dwValue = value;
    f->prev = last_;
    if (last_ != nullptr) last_->next = f; else first_ = f;
    last_ = f;
    return f;
  }

  messages::ExpressionResult Eval(const std::string& text) {
    return messages::EvaluateExpression(start_, text);
  }

  BYTE label_[4] = {'4', '2', 0, 0};
  PARSEDFIELD* first_ = nullptr;
  PARSEDFIELD* last_ = nullptr;
  PARSEDFIELD* start_ = nullptr;
};

// The cases cover $ and % prefixes and H, B and D suffixes for hex, binary and decimal, character
// literals, and setcount (7 has 3 bits set). They also cover trailing or unbalanced text that
// still evaluates, and ';' ending the expression. "7 % 4 ^ 1" gives 3 ^ 1 = 2, and "big + 1" shows
// the arithmetic does not wrap at 32 bits.
TEST_F(ExpressionTest, ValuesAndOperators) {
  struct Case { const char* text; std::int64_t value; };
  const Case cases[] = {
      {"1 + 2 * 3", 9},       {"1 + (2 * 3)", 7},   {"$1F", 31},        {"%101", 5},
      {"1FH", 31},            {"101B", 5},          {"31D", 31},        {"setcount(7)", 3},
      {"abs(-5)", 5},         {"~0", -1},           {"'A'", 65},        {"'\\n'", 10},
      {"'A' + 1", 66},        {"zero && five", 0},  {"1 || 0", 1},      {"five && 3", 1},
      {"3 +", 3},             {"(1 + 2", 3},        {"1 + 2)", 3},      {"2 << 3", 16},
      {"-8 >> 1", -4},        {"7 % 4 ^ 1", 2},     {"12 & 10 | 1", 9}, {"five * mode", 10},
      {"big + 1", 0x100000000}, {"self - 1", 6},    {"eval(label) + 1", 43},
      {"SetCount(five)", 2},  {"1 + 2 ; ignored", 3}, {"-five", -5},
  };
  for (const Case& c : cases) {
    const auto r = Eval(c.text);
    EXPECT_TRUE(r.ok) << c.text;
    EXPECT_EQ(r.number, c.value) << c.text;
  }
}

// Every failure reports ok false and the number 0. The cases include C-style 0x, hex digits
// without prefix or suffix, unknown names, comparisons, empty text and division or remainder by
// zero.
TEST_F(ExpressionTest, FailuresYieldZero) {
  for (const char* text : {"0x10", "12AB", "nothing", "1 < 2", "", "5 / 0", "5 % zero",
                           "eval(nothing)", "+", "--5", "- _"}) {
    const auto r = Eval(text);
    EXPECT_FALSE(r.ok) << text;
    EXPECT_EQ(r.number, 0) << text;
  }
  // "$1G": the hex digits end at G, which is then no operator.
  EXPECT_FALSE(Eval("$1G").ok);
  // A literal without its closing quote still counts.
  EXPECT_EQ(Eval("'x").number, 'x');
}

TEST_F(ExpressionTest, NestingIsLimitedToTwentyLevels) {
  // nested(n) wraps "1" in n pairs of parentheses: 19 levels evaluate, 20 fail.
  const auto nested = [](int levels) {
    return std::string(static_cast<std::size_t>(levels), '(') + "1" +
           std::string(static_cast<std::size_t>(levels), ')');
  };
  EXPECT_TRUE(Eval(nested(19)).ok);
  EXPECT_EQ(Eval(nested(19)).number, 1);
  EXPECT_FALSE(Eval(nested(20)).ok);
}

// A string field that takes part in the expression comes back as stringField.
TEST_F(ExpressionTest, StringFieldIsTheResult) {
  const auto r = Eval("label + 1");
  ASSERT_TRUE(r.ok);
  ASSERT_NE(r.stringField, nullptr);
  EXPECT_EQ(Name(r.stringField), "label");
}

}  // namespace
}  // namespace merovan::testing
