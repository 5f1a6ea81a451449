#include "matching/value_parsers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mardevin {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double SMALLEST_DOUBLE = 4.9406564584124654e-324;  // the least subnormal
constexpr std::int64_t INT64_MIN_VALUE = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t INT64_MAX_VALUE = std::numeric_limits<std::int64_t>::max();

// Doubles compare by their bits: minus zero differs from zero, and every last bit counts.
::testing::AssertionResult SameDouble(const std::optional<double>& actual,
                                      const std::optional<double>& expected) {
  if (actual.has_value() != expected.has_value()) {
    return ::testing::AssertionFailure()
           << (actual ? "got a value, expected none" : "got no value, expected one");
  }
  if (actual && std::bit_cast<std::uint64_t>(*actual) != std::bit_cast<std::uint64_t>(*expected)) {
    return ::testing::AssertionFailure()
           << "got " << std::hexfloat << *actual << ", expected " << *expected;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameWhole(const std::optional<WholeNumber>& actual,
                                     const std::optional<WholeNumber>& expected) {
  if (actual.has_value() != expected.has_value()) {
    return ::testing::AssertionFailure()
           << (actual ? "got a value, expected none" : "got no value, expected one");
  }
  if (!actual) return ::testing::AssertionSuccess();
  if (actual->index() != expected->index()) {
    return ::testing::AssertionFailure()
           << "got variant " << actual->index() << ", expected " << expected->index();
  }
  if (const auto* whole = std::get_if<std::int64_t>(&*actual)) {
    if (*whole != std::get<std::int64_t>(*expected)) {
      return ::testing::AssertionFailure()
             << "got " << *whole << ", expected " << std::get<std::int64_t>(*expected);
    }
    return ::testing::AssertionSuccess();
  }
  return SameDouble(std::get<double>(*actual), std::get<double>(*expected));
}

std::string repeated(char c, std::size_t count) { return std::string(count, c); }

struct DecimalCase {
  std::string text;
  int decimals;
  std::optional<double> expected;
};

TEST(ParseFixedDecimal, WorkedExamples) {
  const std::vector<DecimalCase> cases = {
      {"", 2, std::nullopt},
      {"01000", 2, 10.0},
      {"00125", 2, 1.25},
      {"00033", 2, 0.33},
      {"-00250", 2, -2.5},
      {"0250-", 2, 2.5},
      {"+0250", 2, 2.5},
      {"-0000", 2, -0.0},
      {"12 50", 2, 12.5},
      {"1e5", 2, 0.15},
      {"abc", 2, std::nullopt},
      {"-", 2, std::nullopt},
      {"0000012345678900", 4, 1234567.89},
      {"0000000000015990", 4, 1.599},
      {"12,50", 2, 12.5},
      {"1.234,56", 2, 1234.56},
      {"1,234.56", 2, 1.23456},
      {"1.234", 4, 1.234},
      {"1.234.567", 2, std::nullopt},
      {"1,2,3", 2, std::nullopt},
      {"12.", 2, 12.0},
      {",5", 2, 0.5},
      {"-,5", 2, -0.5},
      {",", 2, std::nullopt},
      {"-0,00", 2, -0.0},
      {"12,50-", 2, std::nullopt},
      {"1_000,5", 2, 1000.5},
      {"1,5E-2", 2, 0.015},
      {"1.e400", 2, INF},
  };
  for (const DecimalCase& c : cases) {
    EXPECT_TRUE(SameDouble(parse_fixed_decimal(c.text, c.decimals), c.expected))
        << "text \"" << c.text << "\", " << c.decimals << " decimals";
  }
}

TEST(ParseFixedDecimal, EdgeCases) {
  const std::vector<DecimalCase> cases = {
      // Whitespace of the trade set only; spaces alone are empty.
      {"   ", 2, std::nullopt},
      {"\t01000\xC2\xA0", 2, 10.0},
      {"\xE2\x80\x83"
       "12,5\xE3\x80\x80",
       2, 12.5},
      // A separator text ignores the decimals, the digit form depends on them.
      {"12,50", 4, 12.5},
      {"12.50", 4, 12.5},
      {"1250", 2, 12.5},
      {"1250", 4, 0.125},
      {"1250", 0, 1250.0},
      // Only ASCII digits count: a fullwidth or superscript digit is dropped in the digit
      // form and rejects a separator text.
      {"1\xEF\xBC\x92"
       "5",
       0, 15.0},
      {"1\xC2\xB2"
       "5",
       0, 15.0},
      {"1,\xEF\xBC\x95", 2, std::nullopt},
      // The sign after the number is fine in the digit form only.
      {"0250-", 4, 0.025},
      {"1.5-", 2, std::nullopt},
      {"-1.5e2", 2, -150.0},
      {"1.e-400", 2, 0.0},
      {"-1.e-400", 2, -0.0},
      {"-1,e400", 2, -INF},
      // One rounding for the digit form, also with many digits.
      {"12345678901234567890123", 4, 1234567890123456789.0123},
      {"1" + repeated('0', 400), 100, 1e300},
      {"1" + repeated('0', 400), 0, INF},
      {"-1" + repeated('0', 400), 0, -INF},
      {"1", 400, 0.0},
      {"-1", 400, -0.0},
  };
  for (const DecimalCase& c : cases) {
    EXPECT_TRUE(SameDouble(parse_fixed_decimal(c.text, c.decimals), c.expected))
        << "text \"" << c.text << "\", " << c.decimals << " decimals";
  }
}

TEST(ParseFixedDecimal, DigitFormDividesOnce) {
  // Dividing by 100 twice would give a neighbour of the nearest double here.
  ASSERT_NE(std::bit_cast<std::uint64_t>(7.0 / 100.0 / 100.0),
            std::bit_cast<std::uint64_t>(0.0007));
  EXPECT_TRUE(SameDouble(parse_fixed_decimal("0000000000000007", 4), 0.0007));
  EXPECT_TRUE(SameDouble(parse_fixed_decimal("0000000000000017", 4), 0.0017));
  EXPECT_TRUE(SameDouble(parse_fixed_decimal("0000012345678900", 4), 1234567.89));
  // A gross price of all 16 digits: beyond 2^53 the digits are no exact double, so turning
  // them into one before dividing would round twice (to 1e12 here). The literals are the
  // doubles nearest to the exact quotients.
  EXPECT_TRUE(SameDouble(parse_fixed_decimal("9999999999999999", 4), 999999999999.9999));
  EXPECT_TRUE(SameDouble(parse_fixed_decimal("9007199254740995", 4), 900719925474.0995));
  // 15 digits are exact, the most that one division rounds correctly.
  EXPECT_TRUE(SameDouble(parse_fixed_decimal("0999999999999999", 4), 99999999999.9999));
  EXPECT_TRUE(SameDouble(parse_fixed_decimal("1000000000000000", 4), 100000000000.0));
  // Up to 22 decimals divide by an exact power of ten; more go through the text conversion.
  EXPECT_TRUE(SameDouble(parse_fixed_decimal("15", 22), 15e-22));
  EXPECT_TRUE(SameDouble(parse_fixed_decimal("15", 23), 15e-23));
  EXPECT_TRUE(SameDouble(parse_fixed_decimal("15", 0), 15.0));
}

struct TextCase {
  std::string text;
  std::optional<double> expected;
};

TEST(ParseDecimalText, Grammar) {
  const std::vector<TextCase> cases = {
      {"12.5", 12.5},
      {"12.", 12.0},
      {".5", 0.5},
      {"+.5", 0.5},
      {"-.5", -0.5},
      {"-0.0", -0.0},
      {" \t1.5\xE2\x80\xA8", 1.5},
      {"1_000.5", 1000.5},
      {"1_0.0_5", 10.05},
      {"1.5e1_0", 1.5e10},
      {"1.5e+2", 150.0},
      {"1.5E-2", 0.015},
      {"0.000", 0.0},
      // Rejected forms.
      {"", std::nullopt},
      {".", std::nullopt},
      {"-.", std::nullopt},
      {"12", std::nullopt},
      {"1e5", std::nullopt},
      {"1.2.3", std::nullopt},
      {"12.50-", std::nullopt},
      {"+-1.5", std::nullopt},
      {"1 .5", std::nullopt},
      {"1.5e", std::nullopt},
      {"1.5e+", std::nullopt},
      {".e5", std::nullopt},
      {"1.5e2.0", std::nullopt},
      {"_1.5", std::nullopt},
      {"1_.5", std::nullopt},
      {"1._5", std::nullopt},
      {"1.5_", std::nullopt},
      {"1__0.5", std::nullopt},
      {"1.5_e3", std::nullopt},
      {"1.5e_3", std::nullopt},
      {"1.5e3_", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"infinity.", std::nullopt},
      {"0x1.8p1", std::nullopt},
      {"1'000.5", std::nullopt},
      {"1.5\xE2\x80\x8B", std::nullopt},  // zero width space is not whitespace
      {"\xD9\xA1.5", std::nullopt},       // an Arabic-Indic digit is not a digit
  };
  for (const TextCase& c : cases) {
    EXPECT_TRUE(SameDouble(parse_decimal_text(c.text), c.expected)) << "text \"" << c.text << "\"";
  }
}

TEST(ParseDecimalText, RangeLimits) {
  const std::string long_zeros = repeated('0', 1000);
  const std::vector<TextCase> cases = {
      {"1.e400", INF},
      {"-1.e400", -INF},
      {"1.e308", 1e308},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1.7976931348623158e308", std::numeric_limits<double>::max()},  // rounds down to it
      {"1.797693134862315808e308", INF},                               // halfway: rounds up
      {"2.e308", INF},
      {"-2.e308", -INF},
      {"4.9e-324", SMALLEST_DOUBLE},
      {"-4.9e-324", -SMALLEST_DOUBLE},
      {"2.4e-324", 0.0},  // below half the least subnormal
      {"-2.4e-324", -0.0},
      {"2.5e-324", SMALLEST_DOUBLE},
      {"2.2250738585072014e-308", std::numeric_limits<double>::min()},
      {"1.e-400", 0.0},
      {"-1.e-400", -0.0},
      {"1." + long_zeros + "e-400", 0.0},
      {"-0." + long_zeros + "1e-400", -0.0},
      {"1." + long_zeros + "1e307", 1e307},
      {"0." + long_zeros + "1e1001", 1.0},
      {"1" + long_zeros + ".e-1000", 1.0},
      {"1.e99999999999999999999", INF},
      {"-1.e99999999999999999999", -INF},
      {"1.e-99999999999999999999", 0.0},
      {"-1.e-99999999999999999999", -0.0},
      {"0.e99999999999999999999", 0.0},
      {"-0.e99999999999999999999", -0.0},
      {"1" + long_zeros + ".e-99999999999999999999", 0.0},
  };
  for (const TextCase& c : cases) {
    EXPECT_TRUE(SameDouble(parse_decimal_text(c.text), c.expected))
        << "text \"" << c.text.substr(0, 60) << "\"";
  }
}

TEST(ParseDecimalText, RoundsToNearestTiesToEven) {
  const std::string zeros = repeated('0', 1000);
  // 2^53 + 1 lies halfway between 2^53 and 2^53 + 2: the even one wins, and a nonzero digit
  // far behind the halfway point still decides for the upper one.
  const std::vector<TextCase> cases = {
      {"9007199254740993.", 9007199254740992.0},
      {"9007199254740995.", 9007199254740996.0},
      {"9007199254740993." + zeros + "1", 9007199254740994.0},
      {"-9007199254740993." + zeros + "1", -9007199254740994.0},
      {"9007199254740992." + zeros + "9", 9007199254740992.0},
      {"9007199254740993" + zeros + ".e-1000", 9007199254740992.0},
      {"0.1", 0.1},
      // Short numbers take a shortcut; its limits give the same doubles.
      {"123456789012345.", 123456789012345.0},
      {"1234567890123456.7", 1234567890123456.7},
      {"0.000000000000000000000123456789012345", 1.23456789012345e-22},
      {"0.0000000000000000000000123456789012345", 1.23456789012345e-23},
      {"1.e22", 1e22},
      {"1.e23", 1e23},
      {"3.e-23", 3e-23},
      {"2.99999999999999999", 3.0},
  };
  for (const TextCase& c : cases) {
    EXPECT_TRUE(SameDouble(parse_decimal_text(c.text), c.expected))
        << "text \"" << c.text.substr(0, 60) << "\"";
  }
}

struct EurocentsCase {
  std::string text;
  std::optional<double> expected;
};

TEST(ParseEurocents, WorkedExamples) {
  const std::vector<EurocentsCase> cases = {
      {"", std::nullopt}, {"000012345", 123.45}, {"000000000", 0.0},    {"000001599", 15.99},
      {"12,34", 12.34},   {"12.3", 1.23},        {"1.234,56", 1234.56}, {"-000500", -5.0},
      {"-0", -0.0},       {"5-", 0.05},          {"EUR 12,50", 12.5},   {"n.v.t.", std::nullopt},
  };
  for (const EurocentsCase& c : cases) {
    EXPECT_TRUE(SameDouble(parse_eurocents(c.text), c.expected)) << "text \"" << c.text << "\"";
  }
}

TEST(ParseEurocents, EdgeCases) {
  const std::vector<EurocentsCase> cases = {
      {"  ", std::nullopt},
      {"-", std::nullopt},
      {"1e400", 14.0},  // no exponent without a separator, and none ever here: digits 1400
      // Beyond 2^53 the cents are rounded to a double first, then divided.
      {"9007199254740993", 9007199254740992.0 / 100.0},
      {"1" + repeated('0', 309), INF},
      {"-1" + repeated('0', 309), -INF},
  };
  for (const EurocentsCase& c : cases) {
    EXPECT_TRUE(SameDouble(parse_eurocents(c.text), c.expected))
        << "text \"" << c.text.substr(0, 60) << "\"";
  }
}

struct WholeCase {
  std::string text;
  std::optional<WholeNumber> expected;
};

TEST(ParseWholeNumber, WorkedExamples) {
  const std::vector<WholeCase> cases = {
      {"", std::nullopt},
      {"0000000000000012", std::int64_t{12}},
      {"-0005", std::int64_t{-5}},
      {"-0", std::int64_t{0}},
      {"1 000", std::int64_t{1000}},
      {"12-", std::int64_t{12}},
      {"1e3", std::int64_t{13}},
      {"abc", std::nullopt},
      {"1,5", std::int64_t{1}},
      {"1.5", std::int64_t{1}},
      {"-2,7", std::int64_t{-2}},
      {"-,5", std::int64_t{0}},
      {"1.000", std::int64_t{1}},
      {"1.000,5", std::nullopt},
      {"2,99999999999999999", std::int64_t{3}},
      {"1,5e2", std::int64_t{150}},
      {",", std::nullopt},
  };
  for (const WholeCase& c : cases) {
    EXPECT_TRUE(SameWhole(parse_whole_number(c.text), c.expected)) << "text \"" << c.text << "\"";
  }
}

TEST(ParseWholeNumber, EdgeCases) {
  const std::vector<WholeCase> cases = {
      {" \t ", std::nullopt},
      {"0,99", std::int64_t{0}},
      {"-0,99", std::int64_t{0}},
      {"12,50-", std::nullopt},
      {"1.e-400", std::int64_t{0}},
      {"-1.e-400", std::int64_t{0}},
      // The 64-bit limits in the digit form, and the longest texts of digits alone that
      // are read in one pass, and the shortest that are not.
      {"999999999999999999", std::int64_t{999999999999999999}},
      {"1000000000000000000", std::int64_t{1000000000000000000}},
      {"9223372036854775807", INT64_MAX_VALUE},
      {"-9223372036854775808", INT64_MIN_VALUE},
      // Beyond them (no field is this wide): the nearest double.
      {"9223372036854775808", 9223372036854775808.0},
      {"18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775809", INT64_MIN_VALUE},  // its nearest double is -2^63
      {"-9223372036854785809", -9223372036854785809.0},
      {"1" + repeated('0', 300), 1e300},
      // Beyond 64 bits through an exponent: the double's exact whole value.
      {"1.0e19", 1e19},
      {"-1,0e19", -1e19},
      {"1,5e300", 1.5e300},
      {"9.223372036854775807e18", 9223372036854775808.0},  // that double is 2^63
      {"-9.223372036854775808e18", INT64_MIN_VALUE},
      {"9.2233720368547748e18", std::int64_t{9223372036854774784}},
  };
  for (const WholeCase& c : cases) {
    EXPECT_TRUE(SameWhole(parse_whole_number(c.text), c.expected))
        << "text \"" << c.text.substr(0, 60) << "\"";
  }
}

TEST(ParseWholeNumber, InfinityIsAnError) {
  const std::vector<std::string> texts = {"1.e400", "1,e400", "-1,5e999", "1.e99999999999999999999",
                                          "1" + repeated('0', 400)};
  for (const std::string& text : texts) {
    try {
      parse_whole_number(text);
      ADD_FAILURE() << "no error for \"" << text.substr(0, 40) << "\"";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Cannot convert infinity to a whole number.");
    }
  }
}

// Digit-only texts take a shortcut, read eight digits at a time, also once their padding
// is trimmed; a trailing letter, which the digit form drops, sends the same text the
// general way. Bytes just outside "0" to "9" at every place of a word, and every length
// around the word and the shortcut's limit, read alike all ways.
TEST(ValueParsers, DigitTextsReadAsTheGeneralWayReadsThem) {
  std::vector<std::string> texts;
  for (std::size_t length = 1; length <= 20; ++length) {
    texts.push_back(repeated('9', length));
    texts.push_back(repeated('0', length - 1) + "7");
    texts.push_back(repeated('1', 1).append(length - 1, '0'));
  }
  for (const char odd : {'/', ':', ' ', '-', '\x80', '\xB0', '\xB9', '\xF0', '\xFF'}) {
    for (std::size_t at = 0; at < 17; ++at) {
      std::string text = "1234567890123456";
      if (at < text.size()) text[at] = odd;
      texts.push_back(text);
      texts.push_back(text.substr(0, 9));
    }
  }
  for (const std::string& text : texts) {
    const std::string general = text + "x";
    for (const std::string& padded : {" " + text, text + "   ", "\t" + text + "\xC2\xA0"}) {
      EXPECT_TRUE(SameWhole(parse_whole_number(text), parse_whole_number(general))) << text;
      EXPECT_TRUE(SameWhole(parse_whole_number(padded), parse_whole_number(general))) << padded;
      for (const int decimals : {0, 2, 4}) {
        EXPECT_TRUE(
            SameDouble(parse_fixed_decimal(text, decimals), parse_fixed_decimal(general, decimals)))
            << text << ", " << decimals << " decimals";
        EXPECT_TRUE(SameDouble(parse_fixed_decimal(padded, decimals),
                               parse_fixed_decimal(general, decimals)))
            << padded << ", " << decimals << " decimals";
      }
    }
  }
  EXPECT_TRUE(SameWhole(parse_whole_number("0000000000000009"), std::int64_t{9}));
  EXPECT_TRUE(
      SameWhole(parse_whole_number("123456789012345678"), std::int64_t{123456789012345678}));
  EXPECT_TRUE(SameDouble(parse_fixed_decimal("0000000093300536", 4), 9330.0536));
}

TEST(ValueParsers, EmptyAndBlankTextsGiveNoValue) {
  for (const std::string text : {"", " ", "\t\n\r", "\xC2\xA0\xE3\x80\x80"}) {
    EXPECT_FALSE(parse_fixed_decimal(text, 2).has_value());
    EXPECT_FALSE(parse_eurocents(text).has_value());
    EXPECT_FALSE(parse_whole_number(text).has_value());
  }
}

}  // namespace
}  // namespace mardevin
