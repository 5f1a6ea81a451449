#include "tradefiles/whitespace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mardevin {
namespace {

TEST(TradeWhitespace, IsExactlyTheSet) {
  const std::vector<char32_t> whitespace = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,
                                            0x1E,   0x1F,   0x20,   0x85,   0xA0,   0x1680, 0x2000,
                                            0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Includes the neighbours just outside the ranges, such as 0x08 and 0x0E around 0x09..0x0D, so a
  // bound that is off by one fails.
  const std::vector<char32_t> not_whitespace = {
      0x00,   0x08,   0x0E,   0x1B,   0x21,   0x7F,   0x84,   0x86,   0x9F,   0xAD,
      0x180E, 0x1FFF, 0x200B, 0x2027, 0x202A, 0x2060, 0x205E, 0x3001, 0xFEFF, 0x10FFFF};
  for (char32_t c : whitespace)
    EXPECT_TRUE(is_trade_whitespace(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : not_whitespace)
    EXPECT_FALSE(is_trade_whitespace(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(TradeWhitespace, TrimsBothEndsOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"   ", ""},
      {" a b ", "a b"},
      {"\t\r\n\x1C\x1F"
       "a",
       "a"},
      {"\xC2\xA0\xC2\x85"
       "a\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9",
       "a"},
      {"\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80"
       "a\xC2\xA0"
       "b\xE3\x80\x80",
       "a\xC2\xA0"
       "b"},
      {"\xE2\x80\x8B"
       "a\xEF\xBB\xBF",
       "\xE2\x80\x8B"
       "a\xEF\xBB\xBF"},  // U+200B, U+FEFF
      {std::string(" \0 ", 3), std::string(1, '\0')},
      {"\xC3\xA9 ", "\xC3\xA9"},
      // A stray continuation byte is not part of the A0 of a NO-BREAK SPACE.
      {"\xC3\xA0", "\xC3\xA0"},
      {"x\xA0", "x\xA0"},
      // Spaces beyond the eight-byte steps, and other whitespace behind them.
      {"a         ", "a"},
      {"a\t        ", "a"},
      {" \xC2\xA0  ", ""},
      {"\x7F ", "\x7F"},
      {"!\x21", "!!"},
      {"ab\xC2\xA0 ", "ab"},
      {"\xC2\xA0"
       "ab ",
       "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_trade_whitespace(c.text), c.trimmed) << c.text;
}

// Trailing spaces are passed in blocks: a value of any length before any number of them,
// and spaces inside it, at every place of those blocks.
TEST(TradeWhitespace, TrimsSpacesOfEveryCount) {
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t spaces = 0; spaces <= 40; ++spaces) {
      std::string value(length, 'a');
      if (length >= 3) value[length / 2] = ' ';
      if (length >= 3) value[length - 2] = ' ';
      const std::string text = value + std::string(spaces, ' ');
      EXPECT_EQ(trim_trade_whitespace(text), value) << length << " + " << spaces;
      EXPECT_EQ(trim_trade_whitespace(text + "\xC2\xA0" + std::string(spaces, ' ')), value)
          << length << " + " << spaces;
    }
  }
}

// Every character at either end: it goes exactly where it is whitespace, whatever its
// first and last bytes (most values are told apart by those alone).
TEST(TradeWhitespace, TrimsEveryCharacterAtEitherEndExactlyWhereItIsWhitespace) {
  const auto utf8 = [](char32_t c) {
    std::string bytes;
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if (c < 0x800) {
      bytes += static_cast<char>(0xC0 | (c >> 6));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes += static_cast<char>(0xE0 | (c >> 12));
      bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes += static_cast<char>(0xF0 | (c >> 18));
      bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    }
    return bytes;
  };
  for (char32_t c = 0; c < 0x10400; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // no characters
    const std::string character = utf8(c);
    const bool whitespace = is_trade_whitespace(c);
    const std::string before = character + "a";
    const std::string after = "a" + character;
    EXPECT_EQ(trim_trade_whitespace(before), whitespace ? "a" : before)
        << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_EQ(trim_trade_whitespace(after), whitespace ? "a" : after)
        << std::hex << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
}  // namespace mardevin
