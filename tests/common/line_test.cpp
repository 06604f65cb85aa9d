/*
 * Tests the line helpers and the lenient number readers. LineCode and LineText split a received
 * line into its four-character code and the text after the fifth character. SplitFields keeps
 * empty fields up to a slot limit, and SplitAnswer drops them. Sanitize and SqlText stop values
 * from breaking lines or statements. ComposeFitted shortens the texts so that a composed statement
 * fits kMaxLine.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/line.h"
#include "common/numbers.h"

namespace orv {
namespace {

TEST(Line, CodeAndTextOfReceivedLines) {
  EXPECT_EQ(LineCode("AAAA\n"), "AAAA");
  // A line with only a code has empty text.
  EXPECT_EQ(LineText("AAAA\n"), "");
  EXPECT_EQ(LineText("AAAA 10.0.0.5|7001\n"), "10.0.0.5|7001\n");
  // The fifth character is skipped whatever it is.
  EXPECT_EQ(LineText("AAAAx10.0.0.5\n"), "10.0.0.5\n");
  EXPECT_TRUE(HasCode("CCCC\n", kEnd));
  // A lowercase code does not match, and a text that is too short or empty never matches.
  EXPECT_FALSE(HasCode("aaaa 1|2\n", kOk));  // codes compare with case
  EXPECT_FALSE(HasCode("AAA", kOk));
  EXPECT_FALSE(HasCode("", kOk));
}

TEST(Line, RowSplitterKeepsEmptyFields) {
  struct Case {
    std::string text;
    std::vector<std::string> fields;
  };
  // A trailing CR LF is stripped before splitting, so a bare line end gives no fields and a single
  // "|" gives two empty ones.
  const std::vector<Case> cases = {
      {"a|b|c|d\r\n", {"a", "b", "c", "d"}},
      {"a||c|\n", {"a", "", "c", ""}},
      {"|x", {"", "x"}},
      {"single\n", {"single"}},
      {"", {}},
      {"\r\n", {}},
      {"|", {"", ""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> fields;
    int n = SplitFields(c.text, &fields, 40);
    EXPECT_EQ(n, static_cast<int>(c.fields.size())) << c.text;
    EXPECT_EQ(fields, c.fields) << c.text;
  }
}

TEST(Line, RowSplitterStoresAtMostItsSlots) {
  std::string text;
  for (int i = 1; i <= 41; ++i) {
    if (i > 1) text += '|';
    text += std::to_string(i);
  }
  std::vector<std::string> fields;
  // The text holds 41 fields, but only 40 slots are filled: the count is 40 and the last stored
  // field is "40".
  EXPECT_EQ(SplitFields(text + "\n", &fields, 40), 40);
  EXPECT_EQ(fields.back(), "40");
}

TEST(Line, AnswerSplitterDropsEmptyFields) {
  // The trailing line feed stays on the last field here, unlike with SplitFields.
  EXPECT_EQ(SplitAnswer("10.1.2.3|7001\n"), (std::vector<std::string>{"10.1.2.3", "7001\n"}));
  EXPECT_EQ(SplitAnswer("||a||b|"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(SplitAnswer("").empty());
  EXPECT_TRUE(SplitAnswer("|||").empty());
}

TEST(Line, ValuesCannotBreakLinesOrStatements) {
  // Each of '|', CR, LF and NUL becomes a space, so 8 bytes stay 8. SqlText escapes a quote and a
  // backslash with a backslash and turns '|' into a space.
  EXPECT_EQ(Sanitize(std::string("a|b\r\nc\0d", 8)), "a b  c d");
  EXPECT_EQ(SqlText("it's C:\\x|y"), "it\\'s C:\\\\x y");
}

TEST(Line, ComposeFittedShortensTextsNotTheStatement) {
  auto compose = [](const std::vector<std::string>& t) {
    return Format("D001 UPDATE t SET a='%s', b='%s' WHERE id=7\n", t[0].c_str(), t[1].c_str());
  };
  const LeadByteTable single_byte{};
  // The 3000-character text is shortened until the whole line is exactly kMaxLine, and the second
  // text and the statement's tail stay intact.
  std::string line = ComposeFitted(compose, {std::string(3000, 'x'), "short"}, single_byte);
  EXPECT_EQ(line.size(), kMaxLine);
  EXPECT_NE(line.find("', b='short' WHERE id=7\n"), std::string::npos);
  // A cut never leaves an escaping backslash that would swallow the quote.
  std::string escaped = SqlText(std::string(2100, '\\'));
  line = ComposeFitted(compose, {escaped, ""}, single_byte);
  ASSERT_LE(line.size(), kMaxLine);
  std::size_t quote = line.find("', b=");
  ASSERT_NE(quote, std::string::npos);
  std::size_t run = 0;
  while (line[quote - 1 - run] == '\\') ++run;
  EXPECT_EQ(run % 2, 0u);
  // Short lines are left alone.
  EXPECT_EQ(ComposeFitted(compose, {"a", "b"}, single_byte), "D001 UPDATE t SET a='a', b='b' WHERE id=7\n");
}

TEST(Numbers, LenientReading) {
  struct Case {
    const char* text;
    std::int32_t i;
    double d;
  };
  // Leading spaces and a sign are accepted and reading stops at the first non-number character.
  // Hex, nan and inf read as 0, and values past the int32 range saturate to its limits.
  const Case cases[] = {
      {"42", 42, 42.0},
      {"  -7xyz", -7, -7.0},
      {"8080\n", 8080, 8080.0},
      {"abc", 0, 0.0},
      {"", 0, 0.0},
      {"12.5%", 12, 12.5},
      {"+3", 3, 3.0},
      {"nan", 0, 0.0},
      {"inf", 0, 0.0},
      {"0x1F", 0, 0.0},
      {"99999999999", 2147483647, 99999999999.0},
      {"-99999999999", -2147483647 - 1, -99999999999.0},
      {".5", 0, 0.5},
      {"1e3", 1, 1000.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseInt32(c.text), c.i) << c.text;
    EXPECT_DOUBLE_EQ(ParseDouble(c.text), c.d) << c.text;
  }
  EXPECT_EQ(ParseInt64("99999999999999999999999"), INT64_MAX);
  EXPECT_EQ(ParseInt64("-9223372036854775808"), INT64_MIN);
  // A double that overflows clamps to a large finite value instead of infinity.
  EXPECT_GT(ParseDouble("1e999"), 1e308);  // saturates, never inf
}

}  // namespace
}  // namespace orv
