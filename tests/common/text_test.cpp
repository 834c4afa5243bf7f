/*
 * Runs tables of inputs and expected results through number parsing and the small text helpers. A
 * failing table row is named by its label.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(ParseNumber, AcceptsTheOneGrammarAndNothingElse) {
  struct Case {
    const char* label;
    const char* text;
    std::optional<std::int32_t> value;
  };
  // Range is judged with the sign applied, so -2147483648 passes while 2147483648 does not. Hex
  // gets no wrap-around either: $80000000 is refused, not read as a negative number.
  const Case cases[] = {
      {"decimal", "2049", 2049},
      {"leading blanks", "   12", 12},
      {"leading tab", "\t7", 7},
      {"plus", "+5", 5},
      {"minus", "-5", -5},
      {"hex upper", "$C000", 0xC000},
      {"hex lower", "$c0fe", 0xC0FE},
      {"signed hex", "-$10", -16},
      {"zero", "0", 0},
      {"int32 max", "2147483647", 2147483647},
      {"int32 min", "-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"hex max", "$7FFFFFFF", 0x7FFFFFFF},
      {"empty", "", std::nullopt},
      {"blanks only", "   ", std::nullopt},
      {"sign only", "-", std::nullopt},
      {"dollar only", "$", std::nullopt},
      {"trailing blank", "12 ", std::nullopt},
      {"trailing letter", "12a", std::nullopt},
      {"hex digit in decimal", "1F", std::nullopt},
      {"blank after sign", "- 5", std::nullopt},
      {"two signs", "+-5", std::nullopt},
      {"dollar after digits", "1$0", std::nullopt},
      {"above int32", "2147483648", std::nullopt},
      {"below int32", "-2147483649", std::nullopt},
      {"hex above int32", "$80000000", std::nullopt},
      {"very long", "99999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(common::ParseNumber(c.text), c.value) << c.label;
}

TEST(TextConventions, UpperCaseYesAndLength) {
  // The opening brace follows z directly in ASCII, so a letter range one too wide would show here.
  EXPECT_EQ(common::UpperCase("a-z\xE4{}"), "A-Z\xE4{}");
  EXPECT_TRUE(common::IsYes("y"));
  EXPECT_TRUE(common::IsYes("Yes"));
  EXPECT_FALSE(common::IsYes(""));
  EXPECT_FALSE(common::IsYes(" y"));
  EXPECT_EQ(common::LimitText(std::string(300, 'x')).size(), common::kMaxText);
}

// The trailing run of shifted spaces (0xA0) and blanks turns into blanks of the same length; a
// shifted space with a letter after it stays. That row's literals are split because B is a hex
// digit and would otherwise join the \xA0 escape.
TEST(TextConventions, ShiftedSpacePaddingBecomesBlanks) {
  struct Case {
    const char* label;
    std::string name, padded;
  } cases[] = {
      {"shifted spaces", "GAME\xA0\xA0\xA0", "GAME   "},
      {"mixed with blanks", "GAME \xA0 \xA0", "GAME    "},
      {"inside the name",
       "A\xA0"
       "B\xA0",
       "A\xA0"
       "B "},
      {"only padding", "\xA0\xA0", "  "},
      {"blanks stay", "GAME  ", "GAME  "},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(common::BlankPadding(c.name), c.padded) << c.label;
}

}  // namespace
