#include "core/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tradefiles/layouts.h"

namespace mardevin {
namespace {

TEST(JsonStringTest, EscapesExactlyTheJsonSpecials) {
  struct Case {
    std::string text;
    std::string json;
  };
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

}  // namespace
}  // namespace mardevin
