#include "tradefiles/decode.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tradefiles/fixed_width.h"
#include "tradefiles/text_table.h"

namespace mardevin {
namespace {

struct DecodeCase {
  const char* what;
  std::string bytes;
  std::string text;  // UTF-8
};

TEST(DecodeTradeText, PicksTheFirstEncodingThatTakesEveryByte) {
  const std::vector<DecodeCase> cases = {
      {"empty", "", ""},
      {"only a byte order mark", "\xEF\xBB\xBF", ""},
      {"a cut-short mark is not UTF-8", "\xEF\xBB", "\xC3\xAF\xC2\xBB"},
      {"the leading mark is dropped",
       "\xEF\xBB\xBF"
       "abc",
       "abc"},
      {"a second mark stays U+FEFF",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a"},
      {"a mark inside stays U+FEFF", "a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
      {"two, three and four byte characters", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"NUL and noncharacters are UTF-8", std::string("\0\xEF\xBF\xBE", 4),
       std::string("\0\xEF\xBF\xBE", 4)},
      {"the edges of Table 3-7",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80"
       "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      // Each of the following is not UTF-8 and reads as Windows-1252.
      {"overlong C0", "\xC0\x80", "\xC3\x80\xE2\x82\xAC"},
      {"overlong C1", "\xC1\xBF", "\xC3\x81\xC2\xBF"},
      {"overlong E0", "\xE0\x9F\xBF", "\xC3\xA0\xC5\xB8\xC2\xBF"},
      {"overlong F0", "\xF0\x8F\xBF\xBF", "\xC3\xB0\xC2\x8F\xC2\xBF\xC2\xBF"},
      {"encoded surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"above U+10FFFF", "\xF4\xA0\x80\x80", "\xC3\xB4\xC2\xA0\xE2\x82\xAC\xE2\x82\xAC"},
      {"lead byte F5", "\xF5\x80\x80\x80", "\xC3\xB5\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
      {"character cut by the end", "a\xE2\x82", "a\xC3\xA2\xE2\x80\x9A"},
      {"missing continuation",
       "\xC3"
       "a",
       "\xC3\x83"
       "a"},
      {"bare continuation byte",
       "a\x80"
       "b",
       "a\xE2\x82\xAC"
       "b"},
      {"mark before a stray byte becomes three characters", "\xEF\xBB\xBF\xE9",
       "\xC3\xAF\xC2\xBB\xC2\xBF\xC3\xA9"},
      {"Windows-1252 characters of 80..9F", "\x80\x85\x92\x83\x9F",
       "\xE2\x82\xAC\xE2\x80\xA6\xE2\x80\x99\xC6\x92\xC5\xB8"},
      {"Windows-1252 A0..FF", "\xA0\xE9\xFF", "\xC2\xA0\xC3\xA9\xC3\xBF"},
      {"UTF-16 with its mark is read byte by byte",
       std::string("\xFF\xFE"
                   "a\0",
                   4),
       std::string("\xC3\xBF\xC3\xBE"
                   "a\0",
                   6)},
      // An undefined Windows-1252 byte makes the whole content ISO-8859-1.
      {"81", "\x80\x85\x81", "\xC2\x80\xC2\x85\xC2\x81"},
      {"8D", "\xE9\x8D", "\xC3\xA9\xC2\x8D"},
      {"8F", "\x8F\x80", "\xC2\x8F\xC2\x80"},
      {"90", "\x90", "\xC2\x90"},
      {"9D", "\x9D\x9F", "\xC2\x9D\xC2\x9F"},
      {"the same bytes as continuations stay UTF-8", "\xC3\x81\xE2\x80\x90\xC2\x9D",
       "\xC3\x81\xE2\x80\x90\xC2\x9D"},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(decode_trade_text(c.bytes), c.text) << c.what;
}

TEST(DecodeTradeText, OneByteAnywhereDecides) {
  // Long ASCII runs are checked a word at a time; the deciding byte may stand anywhere.
  for (std::size_t at = 0; at < 80; ++at) {
    std::string utf8(80, 'a');
    utf8.replace(at, 1, "\xC3\xA9");
    EXPECT_EQ(decode_trade_text(utf8), utf8) << at;

    std::string cp1252(80, 'a');
    cp1252[at] = '\xE9';
    std::string expected(80, 'a');
    expected.replace(at, 1, "\xC3\xA9");
    EXPECT_EQ(decode_trade_text(cp1252), expected) << at;

    // A character cut short by the end: not UTF-8, so the lead byte is Windows-1252's Ã.
    std::string truncated(at + 1, 'a');
    truncated.back() = '\xC3';
    EXPECT_EQ(decode_trade_text(truncated), std::string(at, 'a') + "\xC3\x83") << at;
  }
}

// Content of many megabytes, which goes back to the system as it is decoded, still
// decodes whole.
TEST(DecodeTradeText, LargeSingleByteContentDecodesWhole) {
  std::string content;
  std::string windows_1252;
  std::string iso_8859_1;
  for (int i = 0; i < (3 << 20); ++i) {
    const bool special = i % 1000 == 0;
    content += special ? "\x80\xE9 " : "ab ";
    windows_1252 += special ? "\xE2\x82\xAC\xC3\xA9 " : "ab ";
    iso_8859_1 += special ? "\xC2\x80\xC3\xA9 " : "ab ";
  }
  EXPECT_TRUE(decode_trade_text(content) == windows_1252);
  EXPECT_TRUE(decode_trade_text(content + "\x81") == iso_8859_1 + "\xC2\x81");
}

TEST(DecodeTradeText, ValidUtf8KeepsItsBuffer) {
  std::string plain(1000, 'a');
  const char* plain_data = plain.data();
  EXPECT_EQ(decode_trade_text(std::move(plain)).data(), plain_data);

  std::string marked = "\xEF\xBB\xBF" + std::string(1000, 'b');
  const char* marked_data = marked.data();
  const std::string text = decode_trade_text(std::move(marked));
  EXPECT_EQ(text.data(), marked_data);
  EXPECT_EQ(text, std::string(1000, 'b'));
}

// Windows-1252 content decoded as it arrives, in pieces of every size, gives the text that
// decoding the whole gives, in one place throughout; a byte undefined in Windows-1252, or a
// text that outgrows its room, ends it.
TEST(Windows1252Decoder, DecodesArrivingContentAsTheWhole) {
  const std::string content = "caf\xE9 \x80 5\n\xA0x\x85\r\nend \xFF";
  for (std::size_t piece = 1; piece <= content.size(); ++piece) {
    Windows1252Decoder decoder(content.size());
    const char* const data = decoder.text().data();
    for (std::size_t arrived = piece; arrived < content.size() + piece; arrived += piece) {
      ASSERT_TRUE(decoder.decode(std::string_view(content).substr(0, arrived))) << piece;
    }
    EXPECT_EQ(decoder.text(), decode_trade_text(content)) << piece;
    EXPECT_EQ(decoder.text().data(), data);
    EXPECT_EQ(std::move(decoder).take().data(), data);
  }

  Windows1252Decoder undefined(100);
  EXPECT_TRUE(undefined.decode("abc\xE9"));
  EXPECT_FALSE(undefined.decode("abc\xE9\x81"));
  EXPECT_FALSE(undefined.decode("abc\xE9\x81 more"));

  const std::string euros(100'000, '\x80');  // three bytes each once decoded
  Windows1252Decoder outgrown(euros.size());
  EXPECT_FALSE(outgrown.decode(euros));
}

// What the decoding means for the records that are cut from it.
TEST(DecodeThenCut, EncodingDecidesLinesAndPositions) {
  constexpr std::array<LayoutField, 2> layout = {{{"Key", 1, 3}, {"Rest", 4, 8}}};
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::vector<std::string_view>> rows;
  };
  const std::vector<Case> cases = {
      {"85 is an ellipsis in Windows-1252",
       "ab\x85"
       "cd",
       {{"ab\xE2\x80\xA6", "cd"}}},
      {"85 is NEL in ISO-8859-1",
       "ab\x85"
       "cd\x81",
       {{"ab", ""}, {"cd\xC2\x81", ""}}},
      {"NEL splits in UTF-8",
       "ab\xC2\x85"
       "cd",
       {{"ab", ""}, {"cd", ""}}},
      {"a leading mark reads like none",
       "\xEF\xBB\xBF"
       "abcdefgh",
       {{"abc", "defgh"}}},
      {"a mark before bad UTF-8 shifts the first record by three",
       "\xEF\xBB\xBF"
       "abc\xE9"
       "efgh\nabcdefgh",
       {{"\xC3\xAF\xC2\xBB\xC2\xBF",
         "abc\xC3\xA9"
         "e"},
        {"abc", "defgh"}}},
      {"a second mark shifts by one and is no whitespace",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "   defgh",
       {{"\xEF\xBB\xBF", "defg"}}},
      {"NO-BREAK SPACE of Windows-1252 is blank", "\xA0\xA0\xA0\n\t\xA0\t\xE9", {{"", "\xC3\xA9"}}},
  };
  for (const Case& c : cases) {
    const TextTable table = parse_fixed_width(layout, decode_trade_text(c.bytes));
    std::vector<std::vector<std::string_view>> rows;
    for (std::size_t r = 0; r < table.row_count(); ++r) rows.push_back(table.cut_row(r));
    EXPECT_EQ(rows, c.rows) << c.what;
  }
}

}  // namespace
}  // namespace mardevin
