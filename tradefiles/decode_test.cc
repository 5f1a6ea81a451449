#include "tradefiles/decode.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "tradefiles/fixed_width.h"
#include "tradefiles/text_table.h"

namespace mardevin {
namespace {

struct DecodeCase {
  const char* what;
  // A literal with a NUL inside must come as std::string(literal, length), because the conversion
  // from a plain literal stops at the first NUL.
  std::string bytes;
  std::string text;  // UTF-8
};

TEST(DecodeTradeText, PicksTheFirstEncodingThatTakesEveryByte) {
  // The overlong F0 row holds 8F, so it falls through to ISO-8859-1, where 8F becomes C2 8F.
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
    // 80 bytes make two of the 32-byte steps of the UTF-8 check plus a tail of 16, so `at` visits
    // each offset within a step as well as the bytes checked singly.
    std::string utf8(80, 'a');
    utf8.replace(at, 1, "\xC3\xA9");
    EXPECT_EQ(decode_trade_text(utf8), utf8) << at;

    std::string cp1252(80, 'a');
    // E9 announces three bytes. Up to position 77 the 'a' after it is refused as a second byte; at
    // 78 and 79 too few bytes are left.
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
  // 3 << 20 rounds of three bytes make 9 MiB, more than two give-back steps of 4 MiB. Both kinds
  // of round add three bytes of content, but a special one decodes to six bytes as Windows-1252
  // and to five as ISO-8859-1.
  std::string content;
  std::string windows_1252;
  std::string iso_8859_1;
  for (int i = 0; i < (3 << 20); ++i) {
    const bool special = i % 1000 == 0;
    content += special ? "\x80\xE9 " : "ab ";
    windows_1252 += special ? "\xE2\x82\xAC\xC3\xA9 " : "ab ";
    iso_8859_1 += special ? "\xC2\x80\xC3\xA9 " : "ab ";
  }
  // `content` is passed as a copy, so giving back the decoded pages leaves it intact for the next
  // call. Comparing inside EXPECT_TRUE keeps megabytes of text out of a failure message.
  EXPECT_TRUE(decode_trade_text(content) == windows_1252);
  // The single 81 at the very end changes how each earlier 80 reads: C2 80 instead of E2 82 AC.
  EXPECT_TRUE(decode_trade_text(content + "\x81") == iso_8859_1 + "\xC2\x81");
}

TEST(DecodeTradeText, ValidUtf8KeepsItsBuffer) {
  // Long enough to live on the heap, where a move hands over the pointer. A short string is stored
  // inside the object and would change address even when moved.
  std::string plain(1000, 'a');
  const char* plain_data = plain.data();
  // EXPECT_EQ on two char pointers compares addresses, not text.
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
    // Taken before the first decode: the constructor has already reserved the room, and decode
    // refuses text that doesn't fit rather than reallocating.
    const char* const data = decoder.text().data();
    // The bound lets the last round reach or pass the end, and substr cuts it to size. With 19
    // bytes and pieces of 4, `arrived` runs 4, 8, 12, 16, 20.
    for (std::size_t arrived = piece; arrived < content.size() + piece; arrived += piece) {
      ASSERT_TRUE(decoder.decode(std::string_view(content).substr(0, arrived))) << piece;
    }
    EXPECT_EQ(decoder.text(), decode_trade_text(content)) << piece;
    EXPECT_EQ(decoder.text().data(), data);
    EXPECT_EQ(std::move(decoder).take().data(), data);
  }

  Windows1252Decoder undefined(100);
  EXPECT_TRUE(undefined.decode("abc\xE9"));
  // Decoding resumes at the fifth byte, meets 81 and marks the decoder invalid; the next call
  // returns false without looking at the content.
  EXPECT_FALSE(undefined.decode("abc\xE9\x81"));
  EXPECT_FALSE(undefined.decode("abc\xE9\x81 more"));

  const std::string euros(100'000, '\x80');  // three bytes each once decoded
  // The room is the larger of 100,000 / 8 and 64 KiB, so about 165,536 bytes are reserved, while
  // the text needs 300,000.
  Windows1252Decoder outgrown(euros.size());
  EXPECT_FALSE(outgrown.decode(euros));
}

// The rule of well-formed UTF-8 taken character by character, as the standard first
// states it: a lead byte gives the count of continuation bytes, and the value they make
// must need that many bytes, be no surrogate and not exceed U+10FFFF. Plain and slow: the
// vector scan is checked against this independent form of the rule.
bool well_formed_by_code_points(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    char32_t value = lead;
    char32_t least = 0;
    if (lead >= 0x80) {
      if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, least = 0x80;
      } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
      } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, least = 0x10000;
      } else {
        return false;
      }
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// The bytes are tested in blocks of 16 and 64: a sequence is placed at every offset within
// such blocks, so that it starts, straddles and ends at their edges, and it is followed by
// tails of several lengths, down to none (a sequence cut off by the end).
constexpr std::size_t MAX_OFFSET = 80;
constexpr std::array<std::size_t, 8> TAIL_LENGTHS = {0, 1, 5, 13, 16, 29, 47, 64};

// Checks `sequence` put after `offset` bytes of ASCII (or, for `after_character`, of ASCII
// that ends in the two-byte "é") and before a tail of ASCII: is_well_formed_utf8 must agree
// with the rule above. Reuses `buffer`, ASCII throughout, which it leaves as it found it.
void expect_same_answer(std::string& buffer, std::string_view sequence, std::size_t offset,
                        std::size_t tail, bool after_character = false) {
  if (after_character && offset >= 2) buffer.replace(offset - 2, 2, "\xC3\xA9");
  buffer.replace(offset, sequence.size(), sequence);
  const std::string_view text = std::string_view(buffer).substr(0, offset + sequence.size() + tail);
  const bool expected = well_formed_by_code_points(text);
  if (is_well_formed_utf8(text) != expected) {
    ADD_FAILURE() << "bytes " << testing::PrintToString(std::string(sequence)) << " at offset "
                  << offset << ", tail " << tail << ": expected " << expected;
  }
  buffer.replace(offset, sequence.size(), std::string(sequence.size(), 'a'));
  if (after_character && offset >= 2) buffer.replace(offset - 2, 2, "aa");
}

TEST(IsWellFormedUtf8, TrickyCasesAtEveryOffset) {
  struct Case {
    const char* what;
    std::string bytes;
    bool well_formed;
  };
  const std::vector<Case> cases = {
      {"the lowest two-byte character", "\xC2\x80", true},
      {"overlong C0 and C1", "\xC0\x80\xC1\xBF", false},
      {"the highest two-byte character", "\xDF\xBF", true},
      {"the lowest three-byte character", "\xE0\xA0\x80", true},
      {"overlong E0", "\xE0\x9F\xBF", false},
      {"the last character before the surrogates", "\xED\x9F\xBF", true},
      {"the first and the last surrogate", "\xED\xA0\x80\xED\xBF\xBF", false},
      {"the first character after them", "\xEE\x80\x80", true},
      {"the lowest four-byte character", "\xF0\x90\x80\x80", true},
      {"overlong F0", "\xF0\x8F\xBF\xBF", false},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"U+110000", "\xF4\x90\x80\x80", false},
      {"lead bytes F5 to FF", "\xF5\x80\x80\x80", false},
      {"a byte FF alone", "\xFF", false},
      {"a bare continuation byte", "\x80", false},
      {"a continuation byte too many", "\xC3\xA9\xA9", false},
      {"a lead byte followed by ASCII",
       "\xE2\x82"
       "a",
       false},
      {"a four-byte character missing its last byte", "\xF0\x9F\x98", false},
      {"NUL and U+FFFE", std::string("\0\xEF\xBF\xBE", 4), true},
      {"many characters in a row, longer than a block",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       true},
      {"a block of characters with a bad one last",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3", false},
  };
  std::string buffer(MAX_OFFSET + 64 + TAIL_LENGTHS.back(), 'a');
  for (const Case& c : cases) {
    ASSERT_EQ(well_formed_by_code_points(c.bytes), c.well_formed) << c.what;
    for (std::size_t offset = 0; offset < MAX_OFFSET; ++offset) {
      for (std::size_t tail : TAIL_LENGTHS) {
        expect_same_answer(buffer, c.bytes, offset, tail);
        expect_same_answer(buffer, c.bytes, offset, tail, true);
      }
    }
  }
}

// Every sequence of one and two bytes at every offset; every sequence of three bytes, and
// four-byte sequences of every lead and second byte with the edges of the ranges after
// them, at offsets and tails that change from one sequence to the next.
TEST(IsWellFormedUtf8, AgreesWithTheRuleOnEverySequence) {
  std::string buffer(MAX_OFFSET + 4 + TAIL_LENGTHS.back(), 'a');
  for (unsigned first = 0; first < 256; ++first) {
    const std::string one(1, static_cast<char>(first));
    for (std::size_t offset = 0; offset < MAX_OFFSET; ++offset) {
      for (std::size_t tail : TAIL_LENGTHS) expect_same_answer(buffer, one, offset, tail);
    }
    for (unsigned second = 0; second < 256; ++second) {
      const std::string two = {static_cast<char>(first), static_cast<char>(second)};
      for (std::size_t offset = 0; offset < MAX_OFFSET; ++offset) {
        const std::size_t tail = TAIL_LENGTHS[(offset + second) % TAIL_LENGTHS.size()];
        expect_same_answer(buffer, two, offset, tail, second % 2 == 1);
      }
    }
  }
  std::size_t count = 0;
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      for (unsigned third = 0; third < 256; ++third, ++count) {
        const std::string three = {static_cast<char>(first), static_cast<char>(second),
                                   static_cast<char>(third)};
        expect_same_answer(buffer, three, count % MAX_OFFSET,
                           TAIL_LENGTHS[(count / MAX_OFFSET) % TAIL_LENGTHS.size()]);
      }
    }
  }
  constexpr std::array<unsigned char, 11> EDGES = {0x00, 0x7F, 0x80, 0x81, 0x8F, 0x90,
                                                   0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  for (unsigned first = 0xE0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      for (unsigned char third : EDGES) {
        for (unsigned char fourth : EDGES) {
          const std::string four = {static_cast<char>(first), static_cast<char>(second),
                                    static_cast<char>(third), static_cast<char>(fourth)};
          ++count;
          expect_same_answer(buffer, four, count % MAX_OFFSET,
                             TAIL_LENGTHS[(count / MAX_OFFSET) % TAIL_LENGTHS.size()],
                             count % 3 == 0);
        }
      }
    }
  }
}

// What the decoding means for the records that are cut from it.
TEST(DecodeThenCut, EncodingDecidesLinesAndPositions) {
  // Positions start at 1, include both ends and count characters, not bytes: the three-byte
  // ellipsis fills one place of Key, so "cd" starts Rest.
  constexpr std::array<LayoutField, 2> layout = {{{"Key", 1, 3}, {"Rest", 4, 8}}};
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::vector<std::string_view>> rows;
  };
  // Fields come out without surrounding blanks, and a line of blanks alone gives no row. In the
  // row with bad UTF-8, the mark's three characters fill Key, Rest takes the next five, and "fgh"
  // lies past position 8 and is dropped.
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
