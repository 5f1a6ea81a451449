#include "tradefiles/fixed_width.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "tradefiles/text_table.h"
#include "tradefiles/whitespace.h"

namespace mardevin {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// A record of 8 positions: A at 1-2, B at 3-5, C at 6-8.
constexpr std::array<LayoutField, 3> SMALL_LAYOUT = {{{"A", 1, 2}, {"B", 3, 5}, {"C", 6, 8}}};

// Every row through cut_row, checked against value() cell by cell.
Rows rows_of(const TextTable& table) {
  Rows rows;
  std::vector<std::string_view> values;
  for (std::size_t r = 0; r < table.row_count(); ++r) {
    table.cut_row(r, values);
    EXPECT_EQ(values.size(), table.column_count());
    std::vector<std::string> row;
    for (std::size_t c = 0; c < values.size(); ++c) {
      EXPECT_EQ(values[c], table.value(r, c)) << "row " << r << ", column " << c;
      EXPECT_EQ(values[c], trim_trade_whitespace(table.untrimmed_value(r, c)));
      row.emplace_back(values[c]);
    }
    rows.push_back(row);
  }
  return rows;
}

struct CutCase {
  const char* what;
  std::string text;
  Rows rows;
};

std::vector<CutCase> cut_cases() {
  return {
      {"empty text", "", {}},
      {"only breaks and whitespace", "\n\r\n \t\n\xC2\xA0\x1F\f\v\xE3\x80\x80\r", {}},
      {"one record without a final break", "aabbbccc", {{"aa", "bbb", "ccc"}}},
      {"a final break makes no extra record", "aabbbccc\n", {{"aa", "bbb", "ccc"}}},
      {"LF, CR and CR LF mixed",
       "a1b1\nb2\rc3c3\r\nd4",
       {{"a1", "b1", ""}, {"b2", "", ""}, {"c3", "c3", ""}, {"d4", "", ""}}},
      {"a final CR", "aabbbccc\r", {{"aa", "bbb", "ccc"}}},
      {"LF CR encloses a skipped empty line", "x1\n\ry2", {{"x1", "", ""}, {"y2", "", ""}}},
      {"VT, FF, FS, GS, RS split",
       "a\vb\fc\x1C"
       "d\x1D"
       "e\x1E"
       "f",
       {{"a", "", ""}, {"b", "", ""}, {"c", "", ""}, {"d", "", ""}, {"e", "", ""}, {"f", "", ""}}},
      {"NEL, U+2028 and U+2029 split",
       "a\xC2\x85"
       "b\xE2\x80\xA8"
       "c\xE2\x80\xA9"
       "d",
       {{"a", "", ""}, {"b", "", ""}, {"c", "", ""}, {"d", "", ""}}},
      {"U+001F inside a value is whitespace that splits nothing",
       "aab\x1F"
       "bccc",
       {{"aa",
         "b\x1F"
         "b",
         "ccc"}}},
      {"other characters of U+2000..U+20FF do not split",
       "a\xE2\x80\xA7"
       "b",
       {{"a\xE2\x80\xA7", "b", ""}}},
      {"a short record reads as padded", "aab", {{"aa", "b", ""}}},
      {"a long record is cut", "aabbbcccDDDD", {{"aa", "bbb", "ccc"}}},
      {"whitespace inside a value stays", "a b cddd", {{"a", "b c", "ddd"}}},
      {"values are trimmed by the whitespace set",
       "\t1 \xC2\xA0"
       "2\xE3\x80\x80"
       "\x1F",
       {{"1", "2", ""}}},
      {"first two values empty drops the row", "     later\nx", {{"x", "", ""}}},
      {"only the second value set keeps the row", "  b", {{"", "b", ""}}},
      {"U+200B, U+FEFF and U+0000 are not whitespace",
       std::string("\xE2\x80\x8B\n\xEF\xBB\xBF\n\0", 9),
       {{"\xE2\x80\x8B", "", ""}, {"\xEF\xBB\xBF", "", ""}, {std::string(1, '\0'), "", ""}}},
      {"a multi-byte character is one position",
       "\xC3\xA9\xE2\x82\xAC"
       "b\xF0\x9F\x98\x80"
       "ccccc",
       {{"\xC3\xA9\xE2\x82\xAC",
         "b\xF0\x9F\x98\x80"
         "c",
         "ccc"}}},
      {"a long non-ASCII record is cut at the position",
       "aa\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       {{"aa", "\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9"}}},
      {"ASCII before the first multi-byte character, fields after it",
       "aab\xC3\xA9"
       "bcc\xE2\x82\xAC"
       "d",
       {{"aa",
         "b\xC3\xA9"
         "b",
         "cc\xE2\x82\xAC"}}},
      {"a field that ends where the first multi-byte character begins",
       "aabbb\xC3\xA9"
       "cc",
       {{"aa", "bbb",
         "\xC3\xA9"
         "cc"}}},
      {"a multi-byte character in a field's last place",
       "aabbbcc\xC3\xA9",
       {{"aa", "bbb", "cc\xC3\xA9"}}},
      {"a multi-byte character in the last field",
       "aabbbc\xC3\xA9"
       "c",
       {{"aa", "bbb",
         "c\xC3\xA9"
         "c"}}},
      {"multi-byte characters in every field",
       "\xC3\xA9"
       "ab\xE2\x82\xAC"
       "bc\xF0\x9F\x98\x80"
       "c",
       {{"\xC3\xA9"
         "a",
         "b\xE2\x82\xAC"
         "b",
         "c\xF0\x9F\x98\x80"
         "c"}}},
      {"fields after the last multi-byte character",
       "a\xC3\xA9"
       "bbbccc",
       {{"a\xC3\xA9", "bbb", "ccc"}}},
      {"a short record ending in a multi-byte character", "aab\xC3\xA9", {{"aa", "b\xC3\xA9", ""}}},
      {"a multi-byte character past the record length", "aabbbccc\xC3\xA9", {{"aa", "bbb", "ccc"}}},
      {"a short record of more bytes than the record length",
       "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
       "a\xC3\xA9",
       {{"\xE2\x82\xAC\xE2\x82\xAC",
         "\xE2\x82\xAC"
         "a\xC3\xA9",
         ""}}},
      {"a leading space moves every field", " aabbbccc", {{"a", "abb", "bcc"}}},
      {"long ASCII run then a break after 8-byte words",
       "0123456789abcdefghij\n0123456789abcdefghi\r\n",
       {{"01", "234", "567"}, {"01", "234", "567"}}},
  };
}

TEST(ParseFixedWidth, CutsRecordsIntoTrimmedValues) {
  for (const CutCase& c : cut_cases()) {
    const TextTable table = parse_fixed_width(SMALL_LAYOUT, c.text);
    EXPECT_EQ(table.headers(), (std::vector<std::string>{"A", "B", "C"})) << c.what;
    EXPECT_EQ(rows_of(table), c.rows) << c.what;
    EXPECT_EQ(table.has_rows(), !c.rows.empty()) << c.what;
  }
}

// A line break or a wide character at any place of the blocks that the scan for them
// passes at once (up to four of 16 bytes, then one of 16, then words): the lines and values
// come out the same wherever it stands.
TEST(ParseFixedWidth, FindsBreaksAndWideCharactersAtEveryPlace) {
  constexpr std::size_t PLACES = 140;  // past two runs of four blocks and a tail
  constexpr std::array<LayoutField, 1> WIDE_LAYOUT = {{{"A", 1, 200}}};
  for (const std::string mark : {"\n", "\r\n", "\x1E", "\xC2\x85", "\xE2\x80\xA8"}) {
    for (std::size_t at = 0; at < PLACES; ++at) {
      const std::string first(at + 1, 'a');
      const std::string text = first + mark + std::string(PLACES - at, 'b');
      const Rows rows = rows_of(parse_fixed_width(WIDE_LAYOUT, text));
      EXPECT_EQ(rows, (Rows{{first}, {std::string(PLACES - at, 'b')}})) << at;
    }
  }
  for (std::size_t at = 0; at < PLACES; ++at) {
    const std::string text = std::string(at, 'a') + "\xC3\xA9" + std::string(PLACES - at, 'b');
    EXPECT_EQ(rows_of(parse_fixed_width(WIDE_LAYOUT, text)), (Rows{{text}})) << at;
    const std::string control = std::string(at, 'a') + '\x01' + std::string(PLACES - at, 'b');
    EXPECT_EQ(rows_of(parse_fixed_width(WIDE_LAYOUT, control)), (Rows{{control}})) << at;
  }
}

// Lines that pass the caps of the row index's ASCII runs (a leading run of thousands of
// bytes, a trailing run that starts hundreds of bytes in, or over a hundred multi-byte
// characters before it) cut as their code points say.
TEST(ParseFixedWidth, CutsLinesBeyondTheIndexCapsByTheirCodePoints) {
  constexpr std::array<LayoutField, 4> LONG_LAYOUT = {
      {{"A", 1, 12}, {"B", 1500, 1510}, {"C", 4090, 4101}, {"D", 5990, 6000}}};
  const std::string e_acute = "\xC3\xA9";
  // Line and the code point (0-based) of each "é" in it; the rest is digits by position.
  const auto line_of = [&](std::vector<std::size_t> accents) {
    std::vector<std::string> points;
    for (std::size_t p = 0; p < 6000; ++p) points.push_back(std::string(1, char('0' + p % 10)));
    for (const std::size_t at : accents) points[at] = e_acute;
    return points;
  };
  std::vector<std::vector<std::size_t>> cases = {
      {},                    // ASCII throughout: its prefix passes the cap
      {5},                   // a short prefix, then one trailing run of 6,000 bytes
      {1503, 4095},          // runs that start past the caps
      {2, 700, 1100, 5995},  // characters inside fields, the last in the last field
      {},                    // 130 characters before a trailing run that starts early
  };
  cases.back().resize(130);
  std::iota(cases.back().begin(), cases.back().end(), std::size_t{0});
  for (const auto& accents : cases) {
    const std::vector<std::string> points = line_of(accents);
    std::string text;
    for (const std::string& point : points) text += point;
    std::vector<std::string> expected;
    for (const LayoutField& field : LONG_LAYOUT) {
      std::string value;
      for (int p = field.begin - 1; p < field.end; ++p) value += points[p];
      expected.push_back(value);
    }
    EXPECT_EQ(rows_of(parse_fixed_width(LONG_LAYOUT, text + "\n" + text)),
              (Rows{expected, expected}))
        << accents.size();
  }
}

// The text arriving in pieces of every size from 1 byte up gives the rows of the whole text.
TEST(FixedWidthCutter, CutsArrivingTextAsTheWholeText) {
  for (const CutCase& c : cut_cases()) {
    // Small pieces end prefixes inside multi-byte characters and between CR and LF. With pieces of
    // 1, the mixed-break case has a prefix ending on the CR at offset 12; the cutter leaves it
    // until the next prefix shows the LF, so the pair stays one break.
    for (std::size_t piece = 1; piece <= c.text.size() + 1; ++piece) {
      FixedWidthCutter cutter(SMALL_LAYOUT, c.text.size());
      for (std::size_t arrived = 0; arrived < c.text.size(); arrived += piece) {
        ASSERT_TRUE(cutter.cut(std::string_view(c.text).substr(0, arrived), false)) << c.what;
      }
      // Cuts what follows the last break found so far. The early search does not look for NEL,
      // U+2028 or U+2029, so text split only by those waits until here.
      ASSERT_TRUE(cutter.cut(c.text, true)) << c.what;
      EXPECT_EQ(rows_of(cutter.table()), c.rows) << c.what << ", pieces of " << piece;
    }
  }
}

// Lines that end in CR alone, or in another break than LF, are cut as they arrive too, and
// a text of one endless line is searched once, not once per piece.
TEST(FixedWidthCutter, CutsAsTheTextArrivesWhateverTheLineBreaks) {
  for (const char* line_break : {"\r", "\f", "\r\n"}) {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += std::string("aabbbccc") + line_break;
    FixedWidthCutter cutter(SMALL_LAYOUT, text.size());
    // With a lone CR the text has 9000 bytes and this prefix 4501. Its last byte is not searched,
    // but the CR at offset 4499 is found, so 500 rows are cut already.
    ASSERT_TRUE(cutter.cut(std::string_view(text).substr(0, text.size() / 2 + 1), false));
    EXPECT_GE(cutter.table().row_count(), 400u) << line_break;
    ASSERT_TRUE(cutter.cut(text, true));
    EXPECT_EQ(cutter.table().row_count(), 1000u) << line_break;
  }
  const std::string endless(4'000'000, 'x');
  FixedWidthCutter cutter(SMALL_LAYOUT, endless.size());
  // The cutter remembers how far it has searched, so a call tests about 1000 new bytes. Starting
  // over for each of the 3999 prefixes would test about 8 billion, which would show as running
  // time, not as wrong rows.
  for (std::size_t arrived = 1000; arrived < endless.size(); arrived += 1000)
    ASSERT_TRUE(cutter.cut(std::string_view(endless).substr(0, arrived), false));
  ASSERT_TRUE(cutter.cut(endless, true));
  EXPECT_EQ(rows_of(cutter.table()), (Rows{{"xx", "xxx", "xxx"}}));
}

TEST(FixedWidthCutter, FinishedTableOwnsTheTextInPlace) {
  std::string text(1000, ' ');
  text += "\naabbbccc\nddeeefff\n";
  // Taken before the move. A string this long keeps its characters on the heap, so moving it hands
  // over the same buffer, whose address and length finish compares with the text that was cut.
  const char* const data = text.data();
  FixedWidthCutter cutter(SMALL_LAYOUT, text.size());
  ASSERT_TRUE(cutter.cut(std::string_view(text).substr(0, 1005), false));
  ASSERT_TRUE(cutter.cut(text, true));
  const TextTable table = std::move(cutter).finish(std::move(text));
  EXPECT_EQ(rows_of(table), (Rows{{"aa", "bbb", "ccc"}, {"dd", "eee", "fff"}}));
  // The 1000 spaces and their LF give no row, so the first kept record starts at offset 1001 of
  // the original buffer.
  EXPECT_EQ(table.value(0, 0).data(), data + 1001);

  FixedWidthCutter other(SMALL_LAYOUT, 0);
  std::string elsewhere(2000, 'x');
  ASSERT_TRUE(other.cut(elsewhere, true));
  EXPECT_THROW(std::move(other).finish(std::string(elsewhere)), std::logic_error);
}

// Bytes that decoding would change void the rows: a byte order mark, or anything that is
// not UTF-8, wherever it comes.
TEST(FixedWidthCutter, RefusesTextThatDecodingChanges) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"byte order mark",
       "\xEF\xBB\xBF"
       "aabbbccc\n"},
      {"Latin-1 early",
       "a\xE9"
       "bbbccc\naabbbccc\n"},
      {"Latin-1 after many good lines", std::string(5000, 'a') + "\n\xFF\n"},
      {"a character cut short at the end", "aabbbccc\nxx\xC3"},
  };
  for (const auto& [what, text] : cases) {
    FixedWidthCutter cutter(SMALL_LAYOUT, text.size());
    bool accepted = cutter.cut(std::string_view(text).substr(0, text.size() / 2), false);
    accepted = cutter.cut(text, true) && accepted;
    EXPECT_FALSE(accepted) << what;
    EXPECT_FALSE(cutter.cut(text, true)) << what;
  }
  // The bytes are tested as they are cut: a refused cut adds no row, not even for the
  // lines before its first bad byte, and the rows cut before it stay.
  const std::string text = "aabbbccc\nddeeefff\nggh\xC3\xA9iiii\nx\xFF\n";
  FixedWidthCutter cutter(SMALL_LAYOUT, text.size());
  ASSERT_TRUE(cutter.cut(std::string_view(text).substr(0, 10), false));
  EXPECT_EQ(cutter.table().row_count(), 1u);
  EXPECT_FALSE(cutter.cut(text, true));
  EXPECT_EQ(cutter.table().row_count(), 1u);
}

TEST(ParseFixedWidth, FieldsNeedNotBeContiguousOrInOrder) {
  // A begins before B ends, which clears spans_in_order_ and makes cut_row find each cell
  // separately instead of walking forward. In the second line the euro sign is one position, so B
  // covers a space and two accented letters, and the space is trimmed.
  constexpr std::array<LayoutField, 4> layout = {
      {{"B", 3, 5}, {"A", 1, 2}, {"Whole", 1, 5}, {"Beyond", 20, 30}}};
  const Rows expected = {
      {"bbb", "aa", "aabbb", ""},
      {"\xC3\xA9\xC3\xA9", "\xE2\x82\xAC", "\xE2\x82\xAC  \xC3\xA9\xC3\xA9", ""}};
  const TextTable table = parse_fixed_width(layout, "aabbb\n\xE2\x82\xAC  \xC3\xA9\xC3\xA9 x");
  EXPECT_EQ(rows_of(table), expected);
}

TEST(ParseFixedWidth, SurvivesInvalidUtf8) {
  // Not what decode_trade_text gives, but cutting must still stay inside the text.
  const TextTable table = parse_fixed_width(SMALL_LAYOUT, "a\xE2\nb\x80\x80\x80\xC3");
  // A byte that is not a continuation byte counts as one position, so the lone E2 fills the second
  // place of field A, and the three stray 80 bytes belong to the b before them.
  EXPECT_EQ(table.row_count(), 2u);
  EXPECT_EQ(table.value(0, 0), "a\xE2");
}

TEST(TextTable, OutOfRangeCellsThrow) {
  const TextTable table = parse_fixed_width(SMALL_LAYOUT, "aabbbccc");
  EXPECT_THROW(table.value(1, 0), std::out_of_range);
  EXPECT_THROW(table.value(0, 3), std::out_of_range);
  EXPECT_THROW(table.cut_row(1), std::out_of_range);
}

TEST(TextTable, FromRowsKeepsEveryRowAndValue) {
  const Rows rows = {
      {"", "", "only the third"},
      {"a", "", ""},
      {"\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80", "x y"},
      {"", "", ""},
      {std::string(1, '\0'), "\xE2\x80\x8B", "long value here"},
  };
  // Widths count code points: the columns become 3, 1 and 15 wide, at positions 1-3, 4 and 5-19.
  // Unlike parsing, from_rows keeps rows whose first two values are empty.
  const TextTable table = TextTable::from_rows({"First", "Second", "Third"}, rows);
  EXPECT_EQ(table.headers(), (std::vector<std::string>{"First", "Second", "Third"}));
  EXPECT_EQ(rows_of(table), rows);
}

TEST(TextTable, FromRowsEdgeShapes) {
  const TextTable no_rows = TextTable::from_rows({"A", "B"}, {});
  EXPECT_EQ(no_rows.column_count(), 2u);
  EXPECT_FALSE(no_rows.has_rows());

  // A column is at least 1 wide, so each of these rows is stored as a single space.
  const TextTable empty_values = TextTable::from_rows({"A"}, {{""}, {""}});
  EXPECT_EQ(rows_of(empty_values), (Rows{{""}, {""}}));

  EXPECT_THROW(TextTable::from_rows({"A", "B"}, {{"only one"}}), std::invalid_argument);
}

TEST(TextTable, MovedTableKeepsItsValues) {
  // Records hold offsets into the text, not addresses, so they stay right wherever the move leaves
  // the characters.
  TextTable table = parse_fixed_width(SMALL_LAYOUT, "aabbbccc\nddeeefff");
  TextTable moved = std::move(table);
  EXPECT_EQ(rows_of(moved), (Rows{{"aa", "bbb", "ccc"}, {"dd", "eee", "fff"}}));
}

}  // namespace
}  // namespace mardevin
