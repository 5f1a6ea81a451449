/*
 * Checks the JSON text of tables against literal strings, against nlohmann's dump of the same
 * rows, and against the other ways of producing it. table_json_text, write_table_json and
 * JsonLines all go through JsonLines::put_lines, so comparing them with each other tests the row
 * and line bookkeeping, while the literals and nlohmann's output pin the format itself. Small
 * tables cover missing rows or columns; fixed-width records bring in the parsed layouts. The tests
 * share no state.
 */
#include "core/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tradefiles/layouts.h"

namespace mardevin {
namespace {

// The expected side mirrors needs_escape: "/" and 0x7F pass through unchanged. The multi-byte
// cases also depend on bytes being compared as unsigned char; as a signed char 0xC3 would be
// negative, fall below 0x20 and be escaped.
TEST(JsonStringTest, EscapesExactlyTheJsonSpecials) {
  struct Case {
    std::string text;
    std::string json;
  };
  // The control-character case passes its length, 4, because a std::string made from the bare
  // literal would end at the leading NUL.
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a/b", R"("a/b")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"\xc2\x80\xc2\x9f", "\"\xc2\x80\xc2\x9f\""},  // U+0080, U+009F as themselves
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) {
    std::string out;
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.json) << c.text;
  }
}

// The record stops after 01000, so the five fields behind it come out as empty strings rather than
// being left out. Nine members, two braces and two brackets make the 13 lines.
TEST(JsonTextTest, OneIccRowIsThirteenLinesInLayoutOrder) {
  const TextTable table = parse_icc_fixed_width(
      "G1                  A1                  Tape \"wide\"                                       "
      "01000");
  const std::string expected =
      "[\n"
      "  {\n"
      "    \"Kortinggroep\": \"G1\",\n"
      "    \"Artikelnummer\": \"A1\",\n"
      "    \"Omschrijving\": \"Tape \\\"wide\\\"\",\n"
      "    \"Korting_1\": \"01000\",\n"
      "    \"Korting_2\": \"\",\n"
      "    \"Korting_3\": \"\",\n"
      "    \"Netto_prijs\": \"\",\n"
      "    \"Ingangsdatum\": \"\",\n"
      "    \"Einddatum\": \"\"\n"
      "  }\n"
      "]";
  EXPECT_EQ(table_json_text(table), expected);
}

TEST(JsonTextTest, ObjectsAreSeparatedByCommasAndTheTextEndsWithoutBreak) {
  const TextTable table = TextTable::from_rows({"a", "b"}, {{"1", "x"}, {"2", ""}});
  EXPECT_EQ(table_json_text(table),
            "[\n  {\n    \"a\": \"1\",\n    \"b\": \"x\"\n  },\n"
            "  {\n    \"a\": \"2\",\n    \"b\": \"\"\n  }\n]");
}

TEST(JsonTextTest, EmptyTableIsTwoCharacters) {
  EXPECT_EQ(table_json_text(TextTable::from_rows({"a"}, {})), "[]");
}

// The text must read back as the same strings, with nlohmann agreeing on every byte of it.
TEST(JsonTextTest, AgreesWithNlohmannOnAWholeArtlevRow) {
  std::string line(623, ' ');
  line.replace(0, 1, "N");
  line.replace(1, 6, "A\"\\/\t1");
  line.replace(267, 12, "\xe2\x82\xac caf\xc3\xa9 \x1b\x7f");
  const TextTable table = parse_artlev_fixed_width(line);
  ASSERT_EQ(table.row_count(), 1u);

  // ordered_json keeps members in insertion order; the plain json type would sort the keys and
  // break the comparison with header order.
  nlohmann::ordered_json expected = nlohmann::ordered_json::array();
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  const std::vector<std::string_view> values = table.cut_row(0);
  for (std::size_t i = 0; i < values.size(); ++i)
    object[table.headers()[i]] = std::string(values[i]);
  expected.push_back(object);

  const std::string text = table_json_text(table);
  EXPECT_EQ(text, expected.dump(2, ' ', false));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 49);  // 50 lines
  EXPECT_EQ(nlohmann::ordered_json::parse(text), expected);
}

// Streamed in pieces, the text is byte for byte the whole one; pieces are at least the
// asked size but the last, and no larger than that plus one row's object.
TEST(JsonTextTest, StreamedPiecesJoinToTheWholeText) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 500; ++i)
    rows.push_back({std::to_string(i), i % 7 == 0 ? "\"q\"\n" : "caf\xc3\xa9"});
  struct Case {
    TextTable table;
    std::size_t piece_bytes;
  };
  // With 1 byte asked, "[" already fills a piece and then each row's object goes out alone; with
  // JSON_PIECE_BYTES the text never reaches the size and arrives as one piece. The table without
  // rows gives the single piece "[]", which may be shorter than asked because it is the last.
  std::vector<Case> cases;
  cases.push_back({TextTable::from_rows({"a", "b"}, rows), 1000});
  cases.push_back({TextTable::from_rows({"a", "b"}, rows), 1});
  cases.push_back({TextTable::from_rows({"a", "b"}, rows), JSON_PIECE_BYTES});
  cases.push_back({TextTable::from_rows({"a"}, {}), 1000});
  cases.push_back({TextTable::from_rows({}, {{}, {}}), 1});
  for (const Case& c : cases) {
    std::vector<std::string> pieces;
    write_table_json(
        c.table, [&](std::string_view piece) { pieces.emplace_back(piece); }, c.piece_bytes);
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i + 1 < pieces.size()) {
        EXPECT_GE(pieces[i].size(), c.piece_bytes);
      }
      EXPECT_LT(pieces[i].size(), c.piece_bytes + 200);
      joined += pieces[i];
    }
    EXPECT_EQ(joined, table_json_text(c.table));
  }
}

// Every line comes out as the whole text has it (nlohmann's, byte for byte), alone or in any
// run of lines, and the byte counts match what is appended.
TEST(JsonLinesTest, LinesAreTheWholeTextSplitAtLineFeeds) {
  std::string artlev_line(623, ' ');
  artlev_line.replace(0, 7, "N\xe2\x82\xac\"\\1");
  artlev_line.replace(267, 9, "caf\xc3\xa9 \x1b\x7f");
  const std::vector<TextTable> tables = {
      TextTable::from_rows({"a"}, {}),
      TextTable::from_rows({}, {}),
      TextTable::from_rows({}, {{}}),
      TextTable::from_rows({}, {{}, {}, {}}),
      TextTable::from_rows({"only"}, {{"1"}}),
      TextTable::from_rows({"k\"ey", "\xc3\xa9t\xc3\xa9"},
                           {{"say \"hi\"\\", "caf\xc3\xa9 \xe2\x82\xac"},
                            {"", "\t\x01\x1f"},
                            {"\xf0\x9f\x98\x80", "/"}}),
      parse_artlev_fixed_width(artlev_line + "\n" + artlev_line),
  };
  for (std::size_t t = 0; t < tables.size(); ++t) {
    SCOPED_TRACE(t);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t row = 0; row < tables[t].row_count(); ++row) {
      nlohmann::ordered_json object = nlohmann::ordered_json::object();
      const std::vector<std::string_view> values = tables[t].cut_row(row);
      for (std::size_t i = 0; i < values.size(); ++i)
        object[tables[t].headers()[i]] = std::string(values[i]);
      list.push_back(object);
    }
    const std::string text = list.dump(2, ' ', false);
    EXPECT_EQ(table_json_text(tables[t]), text);
    std::vector<std::string> expected;
    for (std::size_t begin = 0;;) {
      const std::size_t end = text.find('\n', begin);
      // At the last line end is npos, and npos - begin is still at least what remains, so substr
      // stops at the end of the text.
      expected.push_back(text.substr(begin, end - begin));
      if (end == std::string::npos) break;
      begin = end + 1;
    }
    const JsonLines lines(tables[t]);
    ASSERT_EQ(lines.line_count(), expected.size());
    // line(i) asks put_lines for a single line, which fetches its value with TextTable::value; the
    // longer runs below cut a row whole when more members follow. Both ways must give the same
    // text.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines.line(i), expected[i]) << i;
    EXPECT_THROW(lines.line(expected.size()), std::out_of_range);

    // Every run of lines, within rows and across them, appended after what is there.
    for (std::size_t first = 0; first <= expected.size(); ++first) {
      for (std::size_t end = first; end <= expected.size(); ++end) {
        std::string joined;
        for (std::size_t i = first; i < end; ++i) joined += (i > first ? "\n" : "") + expected[i];
        std::string out = "before";
        lines.append_lines(out, first, end);
        ASSERT_EQ(out, "before" + joined) << first << ".." << end;
        ASSERT_EQ(lines.lines_bytes(first, end), joined.size()) << first << ".." << end;
      }
    }
    std::string out;
    EXPECT_THROW(lines.append_lines(out, 0, expected.size() + 1), std::out_of_range);
    EXPECT_THROW(lines.lines_bytes(2, 1), std::out_of_range);
  }
}

TEST(JsonLinesTest, RowsTakeTheirObjectsLines) {
  // JsonLines keeps a reference to its table; the temporary here lives until the end of the full
  // expression, long enough for the call.
  EXPECT_EQ(JsonLines(TextTable::from_rows({"a", "b", "c"}, {{"1", "2", "3"}})).lines_per_row(),
            5u);
  EXPECT_EQ(JsonLines(TextTable::from_rows({}, {{}, {}})).lines_per_row(), 1u);
  std::string line(623, ' ');
  line.replace(0, 2, "NA");
  const TextTable artlev = parse_artlev_fixed_width(line + "\n" + line + "\n" + line);
  EXPECT_EQ(JsonLines(artlev).lines_per_row(), 48u);
  EXPECT_EQ(JsonLines(artlev).line_count(), 3u * 48 + 2);
}

// The longest value of each column counts characters, not bytes; escapes count as written.
TEST(JsonLinesTest, LongestMemberLinesArePerColumnInCharacters) {
  const TextTable table = TextTable::from_rows({"bytes", "escapes", "ties"},
                                               {{"\xc3\xa9\xc3\xa9\xc3\xa9", "abcde", "xy"},
                                                {"abcd", "\x01", "yz"},
                                                {"abc", "\\\\\\", "zz"}});
  // Rows take 5 lines each after "["; member lines follow the opening brace line.
  EXPECT_EQ(JsonLines(table).longest_member_lines(),
            (std::vector<std::size_t>{1 + 5 + 1, 1 + 5 + 2, 1 + 0 + 3}));
  EXPECT_TRUE(JsonLines(TextTable::from_rows({"a"}, {})).longest_member_lines().empty());
  EXPECT_TRUE(JsonLines(TextTable::from_rows({}, {{}})).longest_member_lines().empty());
}

}  // namespace
}  // namespace mardevin
