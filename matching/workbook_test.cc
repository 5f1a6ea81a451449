/*
 * Exports small workbooks to a temporary folder and checks them by reading the ZIP members and
 * searching their XML as plain text. read_workbook gathers the members, the cells by reference and
 * the number format of each style into one Workbook, which the tests then query by cell. Texts are
 * decoded the way a spreadsheet application would, so the comparison is with the value that went
 * in, not with its escaped form. Further tests look at the folder after successful and failed
 * saves and at the row limit, which needs no file.
 */
#include "matching/workbook.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace mardevin {
namespace {

namespace fs = std::filesystem;

// Repeated here as literals, so a change to a name or to the order in workbook.cc fails the layout
// test until both lists agree.
const std::vector<std::string> HEADERS = {"Artikelcode_leverancier",
                                          "Artikelomschrijving",
                                          "Productcode_fabrikant",
                                          "GTIN_product",
                                          "Eenheid_afname",
                                          "Minimum_afname",
                                          "Aantal_prijsbasis",
                                          "Prijseenheid",
                                          "Levertijd",
                                          "Bruto_prijs",
                                          "Korting_1",
                                          "Korting_2",
                                          "Netto_prijs"};
const std::vector<double> WIDTHS = {24, 48, 24, 18, 14, 14, 14, 12, 12, 16, 12, 12, 16};
// The letter at index i belongs to HEADERS[i] and WIDTHS[i]; the layout test walks the three
// together.
const std::string COLUMNS = "ABCDEFGHIJKLM";

// The format each data column carries; "General" is the default of a cell without one.
const std::map<char, std::string> DATA_FORMATS = {
    {'A', "General"}, {'B', "General"},  {'C', "General"}, {'D', "General"}, {'E', "General"},
    {'F', "0"},       {'G', "0"},        {'H', "General"}, {'I', "General"}, {'J', "#,##0.00"},
    {'K', "General"}, {'L', "#,##0.00"}, {'M', "#,##0.00"}};

// ---- Reading a workbook back ----

std::optional<std::string> read_member(const fs::path& archive_path, const std::string& name) {
  int error = 0;
  zip_t* archive = zip_open(archive_path.string().c_str(), ZIP_RDONLY, &error);
  // A file that is missing or is not a ZIP archive gives the same empty result as a member that is
  // missing.
  if (archive == nullptr) return std::nullopt;
  std::optional<std::string> content;
  zip_stat_t stat;
  zip_file_t* file = nullptr;
  if (zip_stat(archive, name.c_str(), 0, &stat) == 0 &&
      (file = zip_fopen(archive, name.c_str(), 0)) != nullptr) {
    content.emplace(stat.size, '\0');
    // A short read drops the content, so a damaged member cannot pass for a complete one.
    if (zip_fread(file, content->data(), stat.size) != static_cast<zip_int64_t>(stat.size))
      content.reset();
    zip_fclose(file);
  }
  zip_close(archive);
  return content;
}

// The names are copied into strings before zip_close, because libzip owns the characters that
// zip_get_name returns.
std::vector<std::string> member_names(const fs::path& archive_path) {
  std::vector<std::string> names;
  int error = 0;
  zip_t* archive = zip_open(archive_path.string().c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
    names.push_back(zip_get_name(archive, i, 0));
  zip_close(archive);
  return names;
}

// The value of attribute `name` in the start tag `tag`, if present.
std::optional<std::string> attribute(const std::string& tag, const std::string& name) {
  // The leading space and the trailing =" make this match a whole attribute name: looking for "t"
  // does not stop at the end of a longer name that also ends in t.
  const std::string key = " " + name + "=\"";
  const std::size_t start = tag.find(key);
  if (start == std::string::npos) return std::nullopt;
  const std::size_t begin = start + key.size();
  return tag.substr(begin, tag.find('"', begin) - begin);
}

// Encodes code points up to U+FFFF in one to three bytes, which covers what four hexadecimal
// digits of an _xHHHH_ escape can express. For example, 0x20AC takes the last branch and gives E2
// 82 AC.
void append_utf8(std::string& out, unsigned long code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// What a spreadsheet application reads from a cell's XML text: first the XML entities,
// then the _xHHHH_ escapes, left to right.
std::string decode_cell_text(const std::string& xml) {
  // Two separate passes, because an escape may only become visible once the entities around it are
  // resolved.
  std::string text;
  for (std::size_t i = 0; i < xml.size(); ++i) {
    if (xml[i] != '&') {
      text += xml[i];
      continue;
    }
    const std::size_t end = xml.find(';', i);
    const std::string entity = xml.substr(i + 1, end - i - 1);
    const std::map<std::string, char> named = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    if (named.count(entity)) {
      text += named.at(entity);
    } else if (entity.starts_with("#x")) {
      // Skips "#x" and reads base 16; the branch below skips only "#" and reads base 10, so "#x41"
      // and "#65" both give "A".
      append_utf8(text, std::strtoul(entity.c_str() + 2, nullptr, 16));
    } else {
      append_utf8(text, std::strtoul(entity.c_str() + 1, nullptr, 10));
    }
    // Moves to the semicolon; the loop's own increment then steps past it.
    i = end;
  }
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape is exactly seven characters: "_x", four hexadecimal digits in either case, and
    // "_". The length test comes first, so text[i + 6] and the substring stay in range near the
    // end of the text.
    const bool escape =
        i + 7 <= text.size() && text.compare(i, 2, "_x") == 0 && text[i + 6] == '_' &&
        text.substr(i + 2, 4).find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (escape) {
      append_utf8(decoded, std::strtoul(text.substr(i + 2, 4).c_str(), nullptr, 16));
      // Together with the loop's increment this skips all seven characters. The closing "_" is
      // consumed and cannot also open the next escape.
      i += 6;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// One cell as it stands in the XML. An absent value or text stays nullopt, so a blank cell can be
// told from one that holds an empty string.
struct Cell {
  std::string type;  // the t attribute; empty for numbers and blank cells
  int style = 0;
  std::optional<std::string> value;  // <v>
  std::optional<std::string> text;   // decoded inline string
  bool has_formula = false;
};

struct Workbook {
  std::vector<std::string> members;
  std::string workbook_xml;
  std::string sheet_xml;
  std::string styles_xml;
  std::map<std::string, Cell> cells;  // by reference, "A1"
  std::vector<std::string> formats;   // number format code by style index

  // Returns nullptr for a cell that is not in the XML. The pointer leads into `cells`, so it is
  // valid only as long as this Workbook.
  const Cell* cell(const std::string& ref) const {
    const auto found = cells.find(ref);
    return found == cells.end() ? nullptr : &found->second;
  }
  std::string format_of(const std::string& ref) const {
    const Cell* found = cell(ref);
    // A cell that is absent counts as style 0. An index beyond the style list gives "?", which
    // matches no expected format and so fails the comparison instead of reading out of range.
    const int style = found ? found->style : 0;
    return style < static_cast<int>(formats.size()) ? formats[style] : "?";
  }
};

std::map<std::string, Cell> scan_cells(const std::string& sheet_xml) {
  std::map<std::string, Cell> cells;
  // The space in "<c " keeps the search away from "<cols>" and "<col ", which begin with the same
  // letters.
  for (std::size_t at = sheet_xml.find("<c "); at != std::string::npos;
       at = sheet_xml.find("<c ", at + 1)) {
    const std::size_t tag_end = sheet_xml.find('>', at);
    const std::string tag = sheet_xml.substr(at, tag_end - at + 1);
    Cell cell;
    cell.type = attribute(tag, "t").value_or("");
    cell.style = std::stoi(attribute(tag, "s").value_or("0"));
    // A self-closing tag has no content, so value and text stay empty; searching for "</c>" from
    // there would run into a later cell.
    if (sheet_xml[tag_end - 1] != '/') {
      const std::string inner =
          sheet_xml.substr(tag_end + 1, sheet_xml.find("</c>", tag_end) - tag_end - 1);
      cell.has_formula = inner.find("<f") != std::string::npos;
      if (const std::size_t v = inner.find("<v>"); v != std::string::npos)
        cell.value = inner.substr(v + 3, inner.find("</v>") - v - 3);
      // Matches "<t" without its closing bracket because the tag may carry attributes; the text
      // begins after the next ">".
      if (const std::size_t t = inner.find("<t"); t != std::string::npos) {
        const std::size_t text_begin = inner.find('>', t) + 1;
        cell.text = decode_cell_text(inner.substr(text_begin, inner.find("</t>") - text_begin));
      }
    }
    cells[attribute(tag, "r").value_or("?")] = cell;
  }
  return cells;
}

// Number format codes by cell style index; built-in ids resolved to their codes.
std::vector<std::string> scan_formats(const std::string& styles_xml) {
  // Formats declared in the style sheet are added to these below, and a declaration that reuses
  // one of these ids replaces its entry.
  std::map<std::string, std::string> codes = {{"0", "General"}, {"1", "0"}, {"4", "#,##0.00"}};
  for (std::size_t at = styles_xml.find("<numFmt "); at != std::string::npos;
       at = styles_xml.find("<numFmt ", at + 1)) {
    const std::string tag = styles_xml.substr(at, styles_xml.find('>', at) - at + 1);
    codes[attribute(tag, "numFmtId").value()] = attribute(tag, "formatCode").value();
  }
  std::vector<std::string> formats;
  // Only <xf> entries inside <cellXfs> count, since a cell's style is an index into that list.
  // Other parts of a style sheet can hold <xf> entries too, and including those would shift every
  // index.
  const std::size_t begin = styles_xml.find("<cellXfs");
  const std::size_t end = styles_xml.find("</cellXfs>");
  // When no further entry is found, find returns npos, which is never below `end`, so the loop
  // stops.
  for (std::size_t at = styles_xml.find("<xf ", begin); at < end;
       at = styles_xml.find("<xf ", at + 1)) {
    const std::string tag = styles_xml.substr(at, styles_xml.find('>', at) - at + 1);
    // A style of ours sets the number format alone: no font, fill, border or alignment.
    EXPECT_EQ(attribute(tag, "fontId"), "0") << tag;
    EXPECT_EQ(attribute(tag, "fillId"), "0") << tag;
    EXPECT_EQ(attribute(tag, "borderId"), "0") << tag;
    EXPECT_EQ(attribute(tag, "applyAlignment"), std::nullopt) << tag;
    const std::string id = attribute(tag, "numFmtId").value_or("0");
    // An id without a known code becomes a text that names it, so a failed comparison shows which
    // id was met.
    formats.push_back(codes.count(id) ? codes[id] : "unknown id " + id);
  }
  return formats;
}

// A member that cannot be read becomes an empty string, which yields no cells or formats. The
// tests then fail on their own checks.
Workbook read_workbook(const fs::path& path) {
  Workbook workbook;
  workbook.members = member_names(path);
  workbook.workbook_xml = read_member(path, "xl/workbook.xml").value_or("");
  workbook.sheet_xml = read_member(path, "xl/worksheets/sheet1.xml").value_or("");
  workbook.styles_xml = read_member(path, "xl/styles.xml").value_or("");
  workbook.cells = scan_cells(workbook.sheet_xml);
  workbook.formats = scan_formats(workbook.styles_xml);
  return workbook;
}

// The row is the worksheet's own number, starting at 1 for the headers, so data row i of an
// exported list is ref(column, i + 2).
std::string ref(char column, int row) { return column + std::to_string(row); }

int count_of(const std::string& haystack, const std::string& needle) {
  int count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1))
    ++count;
  return count;
}

std::string file_content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Goes into subfolders and gives paths relative to `folder`, so two snapshots can be compared
// directly to find leftovers at any depth.
std::set<std::string> folder_entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(fs::relative(entry.path(), folder).string());
  return names;
}

// ---- Rows ----

ExportRow full_row() {
  ExportRow row;
  row.Artikelcode_leverancier = "A100";
  row.Artikelomschrijving = "Buis 20mm wit";
  row.Productcode_fabrikant = "P-7";
  row.GTIN_product = "08712345678906";
  row.Eenheid_afname = "ST";
  row.Minimum_afname = WholeNumber{std::int64_t{12}};
  row.Aantal_prijsbasis = WholeNumber{std::int64_t{5}};
  row.Prijseenheid = "EUR";
  row.Levertijd = "3";
  row.Bruto_prijs = 1234.56;
  row.Korting_1 = 10.0;
  row.Korting_2 = 5.0;
  row.Korting_3 = 3.0;
  row.Netto_prijs = 802.4639999999999;
  return row;
}

class WorkbookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // The random number keeps test processes that run at the same time out of each other's
    // folders.
    folder_ = fs::temp_directory_path() / ("mardevin_workbook_test_" + std::to_string(random()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // If SetUp failed before choosing a folder, there is nothing to remove.
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  // Writes `rows` to a new workbook in the test folder and reads it back.
  Workbook export_and_read(const std::vector<ExportRow>& rows) {
    const fs::path path = folder_ / "discounts.xlsx";
    export_to_xlsx(path.string(), rows);
    return read_workbook(path);
  }

  fs::path folder_;
};

// ---- Layout ----

TEST_F(WorkbookTest, HoldsOneWorksheetWithHeadersAndWidthsAndNothingElse) {
  const Workbook workbook = export_and_read({full_row()});

  // The trailing space leaves out the enclosing <sheets> element, which would otherwise be counted
  // as well.
  EXPECT_EQ(count_of(workbook.workbook_xml, "<sheet "), 1);
  EXPECT_NE(workbook.workbook_xml.find(" name=\"ARTLEV_ICC\""), std::string::npos);
  EXPECT_EQ(workbook.workbook_xml.find("<definedName"), std::string::npos);
  for (const std::string& member : workbook.members)
    EXPECT_FALSE(member.starts_with("xl/worksheets/") && member != "xl/worksheets/sheet1.xml")
        << member;
  for (const char* absent : {"<pane", "<autoFilter", "<mergeCell", "<f>", "<f "})
    EXPECT_EQ(workbook.sheet_xml.find(absent), std::string::npos) << absent;

  for (std::size_t column = 0; column < COLUMNS.size(); ++column) {
    const Cell* header = workbook.cell(ref(COLUMNS[column], 1));
    // ASSERT rather than EXPECT, because the lines after it dereference the pointer.
    ASSERT_NE(header, nullptr) << HEADERS[column];
    EXPECT_EQ(header->type, "inlineStr");
    EXPECT_EQ(header->text, HEADERS[column]);
    EXPECT_EQ(workbook.format_of(ref(COLUMNS[column], 1)), "General");
  }
  // Column N is the first one past the 13, so a value written too many, Korting_3 for instance,
  // would show up here.
  EXPECT_EQ(workbook.cell("N1"), nullptr);
  EXPECT_EQ(workbook.cell("N2"), nullptr);

  // The stored width carries the writer's padding for the cell margins (24 -> 24.71...),
  // which spreadsheet applications show as 24 characters again.
  std::vector<std::string> cols;
  for (std::size_t at = workbook.sheet_xml.find("<col "); at != std::string::npos;
       at = workbook.sheet_xml.find("<col ", at + 1))
    cols.push_back(workbook.sheet_xml.substr(at, workbook.sheet_xml.find('>', at) - at));
  // Checked before the loop, which uses the same index for both lists.
  ASSERT_EQ(cols.size(), WIDTHS.size());
  for (std::size_t column = 0; column < cols.size(); ++column) {
    EXPECT_EQ(attribute(cols[column], "min"), std::to_string(column + 1));
    EXPECT_EQ(attribute(cols[column], "max"), std::to_string(column + 1));
    const double width = std::stod(attribute(cols[column], "width").value_or("0"));
    // Accepts anything from the requested width up to, but not including, one character more:
    // 24.71 passes for 24, while 25 does not.
    EXPECT_GE(width, WIDTHS[column]) << cols[column];
    EXPECT_LT(width, WIDTHS[column] + 1) << cols[column];
  }
}

TEST_F(WorkbookTest, AnEmptyListGivesTheHeaderRowAlone) {
  const Workbook workbook = export_and_read({});
  // The scan collects every cell in the sheet, so 13 cells mean that no data row was written, not
  // even one with formatted blanks.
  EXPECT_EQ(workbook.cells.size(), HEADERS.size());
  EXPECT_NE(workbook.cell("M1"), nullptr);
}

// ---- Cells ----

TEST_F(WorkbookTest, WritesTextsAsTextAndNumbersInFullWithTheirColumnFormats) {
  ExportRow other_discount = full_row();
  other_discount.Korting_3 = 7.0;  // not in the workbook: the two rows look alike
  const Workbook workbook = export_and_read({full_row(), other_discount});

  const std::map<char, std::string> texts = {
      {'A', "A100"}, {'B', "Buis 20mm wit"}, {'C', "P-7"}, {'D', "08712345678906"},
      {'E', "ST"},   {'H', "EUR"},           {'I', "3"}};
  const std::map<char, double> numbers = {{'F', 12},   {'G', 5},   {'J', 1234.56},
                                          {'K', 10.0}, {'L', 5.0}, {'M', 802.4639999999999}};
  for (const char column : COLUMNS) {
    SCOPED_TRACE(std::string(1, column));
    const Cell* cell = workbook.cell(ref(column, 2));
    // Stops the test before the pointer is used; the same holds for `below` further down.
    ASSERT_NE(cell, nullptr);
    EXPECT_FALSE(cell->has_formula);
    EXPECT_EQ(workbook.format_of(ref(column, 2)), DATA_FORMATS.at(column));
    if (texts.count(column)) {
      EXPECT_EQ(cell->type, "inlineStr");
      EXPECT_EQ(cell->text, texts.at(column));
    } else {
      EXPECT_TRUE(cell->type.empty() || cell->type == "n") << cell->type;
      ASSERT_TRUE(cell->value.has_value());
      EXPECT_EQ(std::stod(*cell->value), numbers.at(column));
    }
    // Row 3 differs from row 2 only in Korting_3, so equal values, texts and styles show that this
    // field has no influence on the sheet.
    const Cell* below = workbook.cell(ref(column, 3));
    ASSERT_NE(below, nullptr);
    EXPECT_EQ(below->value, cell->value);
    EXPECT_EQ(below->text, cell->text);
    EXPECT_EQ(below->style, cell->style);
  }
  // Compared as text, because the parsed comparison above would also accept a longer spelling of
  // the same double, and "12.0" for 12.
  EXPECT_EQ(workbook.cell("M2")->value, "802.4639999999999");
  EXPECT_EQ(workbook.cell("F2")->value, "12");
}

TEST_F(WorkbookTest, StoresWholeNumbersAndDoublesAsNumbers) {
  struct Case {
    WholeNumber whole;
    double price;
  };
  // The cases cover both alternatives of WholeNumber: the first two go through the integer path,
  // the last two are doubles too large for 64 bits.
  const std::vector<Case> cases = {{std::int64_t{-7}, 0.1},
                                   {std::int64_t{9007199254740992}, 1e-7},  // 2^53
                                   {1e20, 123456789012.3456},  // a whole number beyond 64 bits
                                   {1e300, -0.0}};             // negative zero stays a number
  std::vector<ExportRow> rows;
  for (const Case& c : cases) {
    // The other fields stay empty, so columns F and J are the only ones with a value.
    ExportRow row;
    row.Minimum_afname = c.whole;
    row.Bruto_prijs = c.price;
    rows.push_back(row);
  }
  const Workbook workbook = export_and_read(rows);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const int row = static_cast<int>(i) + 2;
    SCOPED_TRACE(row);
    // The integer is converted to double because the cell is read back with stod; -7 and 2^53 both
    // convert without rounding.
    const double whole = std::holds_alternative<std::int64_t>(cases[i].whole)
                             ? static_cast<double>(std::get<std::int64_t>(cases[i].whole))
                             : std::get<double>(cases[i].whole);
    for (const auto& [column, expected] : {std::pair{'F', whole}, {'J', cases[i].price}}) {
      const Cell* cell = workbook.cell(ref(column, row));
      ASSERT_NE(cell, nullptr);
      ASSERT_TRUE(cell->value.has_value());
      EXPECT_TRUE(cell->type.empty()) << cell->type;
      // 16 significant digits keep these values exactly.
      EXPECT_EQ(std::stod(*cell->value), expected) << *cell->value;
    }
  }
}

TEST_F(WorkbookTest, EmptyValuesGiveBlankCellsThatKeepTheColumnFormat) {
  const Workbook workbook = export_and_read({ExportRow{}});
  for (const char column : COLUMNS) {
    SCOPED_TRACE(std::string(1, column));
    const Cell* cell = workbook.cell(ref(column, 2));
    if (DATA_FORMATS.at(column) == "General") {
      // A blank cell in General style has nothing to record and is left out of the XML, so its
      // absence is the expected result. In the formatted columns F, G, J, L and M the cell must
      // exist to carry its style.
      EXPECT_EQ(cell, nullptr);
      continue;
    }
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->value, std::nullopt);
    EXPECT_EQ(cell->text, std::nullopt);
    EXPECT_EQ(workbook.format_of(ref(column, 2)), DATA_FORMATS.at(column));
  }
}

TEST_F(WorkbookTest, TextsReadBackUnchanged) {
  // The first four would change if a spreadsheet took them for a formula or a number. The next
  // ones already look like escapes and must not be decoded into something else. The rest hold
  // control characters, code points that XML forbids, markup and characters of two to four bytes.
  const std::vector<std::string> texts = {
      "=SUM(A1:A9)",
      "+31 6 1234",
      "000123",
      "1e5",
      "a_x0041_b",  // a literal escape sequence
      "_x005F_",
      "_x00e9_x0041_",
      std::string("_x0041") + '\x01',  // the escape of U+0001 supplies the closing "_"
      "_X0041_ and _x12_ and _x",
      "tab\there, line\nbreak, carriage\rreturn",
      std::string("nul\0bell\x07unit\x1f", 14),
      "\xEF\xBF\xBE and \xEF\xBF\xBF",  // U+FFFE and U+FFFF, not allowed in XML
      "<b>&amp;</b> \"quoted\" 'single'",
      "Ø café € 日本 \xF0\x9F\x94\xA7",
      "\x7f del and \xC2\x85 next line",
  };
  std::vector<ExportRow> rows(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) rows[i].Artikelomschrijving = texts[i];
  const Workbook workbook = export_and_read(rows);

  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Each text sits alone in column B of its own row, so a failure points to one text.
    const Cell* cell = workbook.cell(ref('B', static_cast<int>(i) + 2));
    ASSERT_NE(cell, nullptr) << texts[i];
    EXPECT_EQ(cell->type, "inlineStr");
    EXPECT_FALSE(cell->has_formula);
    EXPECT_EQ(cell->text, texts[i]);
  }
  // Nothing in the XML that a reader must reject.
  for (const unsigned char byte : workbook.sheet_xml)
    EXPECT_TRUE(byte >= 0x20 || byte == '\t' || byte == '\n') << int{byte};
  // These two must appear only in escaped form; the comparison above has already shown that they
  // decode to the original characters.
  EXPECT_EQ(workbook.sheet_xml.find("\xEF\xBF\xBE"), std::string::npos);
  EXPECT_EQ(workbook.sheet_xml.find("\xEF\xBF\xBF"), std::string::npos);
}

TEST_F(WorkbookTest, InfinityAndNotANumberBecomeTextsThatKeepTheFormat) {
  const double infinity = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ExportRow row;
  // A WholeNumber can hold a double, so column F can meet infinity just as the price columns can.
  row.Minimum_afname = WholeNumber{infinity};
  row.Bruto_prijs = infinity;
  row.Korting_1 = nan;
  row.Korting_2 = -infinity;
  // The sign of a NaN must not show: the expected text for M is the same "NaN" as for K.
  row.Netto_prijs = -nan;
  const Workbook workbook = export_and_read({row});

  const std::map<char, std::string> expected = {
      {'F', "Infinity"}, {'J', "Infinity"}, {'K', "NaN"}, {'L', "-Infinity"}, {'M', "NaN"}};
  for (const auto& [column, text] : expected) {
    SCOPED_TRACE(std::string(1, column));
    const Cell* cell = workbook.cell(ref(column, 2));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->type, "inlineStr");
    EXPECT_EQ(cell->text, text);
    EXPECT_EQ(workbook.format_of(ref(column, 2)), DATA_FORMATS.at(column));
  }
  // Every numeric value in the sheet is a finite number.
  for (const auto& [reference, cell] : workbook.cells) {
    // Cells written as texts have no <v> and are skipped, which leaves the real numeric cells.
    if (!cell.value) continue;
    char* end = nullptr;
    const double value = std::strtod(cell.value->c_str(), &end);
    // Both conditions are needed: strtod accepts "inf" and "nan" in full, so reaching the end of
    // the text does not by itself prove a finite number.
    EXPECT_TRUE(*end == '\0' && std::isfinite(value)) << reference << " " << *cell.value;
  }
}

// The GUI toolkit adopts the user's locale; a decimal comma must not reach the XML.
TEST_F(WorkbookTest, WritesDecimalPointsUnderADecimalCommaLocale) {
  // Copied into a string because a later setlocale call may overwrite the buffer that this pointer
  // refers to.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  const char* comma_locale = nullptr;
  for (const char* name : {"nl_NL.UTF-8", "nl_NL.utf8", "de_DE.UTF-8", "de_DE.utf8"}) {
    // A name that is not installed returns null and leaves the locale unchanged, so the skip below
    // has nothing to restore.
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      comma_locale = name;
      break;
    }
  }
  if (comma_locale == nullptr) GTEST_SKIP() << "no locale with a decimal comma installed";

  Workbook workbook;
  char after[16] = "";
  try {
    workbook = export_and_read({full_row()});
    // Formats a number straight after the export: "1,5" shows that the comma locale was active
    // throughout the call or was put back afterwards.
    std::snprintf(after, sizeof after, "%.1f", 1.5);
  } catch (...) {
    // The locale belongs to the whole process, so it is restored on a failure too; otherwise the
    // tests that follow would run with a decimal comma.
    std::setlocale(LC_NUMERIC, previous.c_str());
    throw;
  }
  std::setlocale(LC_NUMERIC, previous.c_str());

  EXPECT_STREQ(after, "1,5") << "the export must give the locale back";
  // Compared as text, since parsing could hide a wrong separator.
  EXPECT_EQ(workbook.cell("M2")->value, "802.4639999999999");
  EXPECT_EQ(workbook.cell("J2")->value, "1234.56");
  const std::size_t cols = workbook.sheet_xml.find("<cols>");
  // Column widths are fractional numbers as well, so the <cols> part is searched separately for a
  // comma.
  const std::string col_xml =
      workbook.sheet_xml.substr(cols, workbook.sheet_xml.find("</cols>") - cols);
  EXPECT_EQ(col_xml.find(','), std::string::npos) << col_xml;
}

// ---- Saving ----

TEST_F(WorkbookTest, ReplacesAnExistingFile) {
  const fs::path path = folder_ / "discounts.xlsx";
  // The temporary stream is closed at the end of this statement, so the old content is on disk
  // before the export starts.
  std::ofstream(path) << "an older file";
  export_to_xlsx(path.string(), {full_row()});

  EXPECT_EQ(read_workbook(path).cell("M2")->value, "802.4639999999999");
  // The exact set of names shows that the new file written beside the target is gone after the
  // replacement.
  EXPECT_EQ(folder_entries(folder_), std::set<std::string>{"discounts.xlsx"});
}

TEST_F(WorkbookTest, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
  const std::string too_long_text(40000, 'x');  // beyond the 32,767 characters of a cell
  ExportRow too_long = full_row();
  too_long.Artikelomschrijving = too_long_text;

  struct Case {
    std::string name;
    fs::path target;  // relative to the test folder
    ExportRow row;
  };
  // The cases fail for different reasons: no folder to write in, a target that cannot be replaced
  // by a file, and a row that the writer refuses.
  const std::vector<Case> cases = {
      {"folder missing", fs::path("missing") / "discounts.xlsx", full_row()},
      {"target is a folder", "folder.xlsx", full_row()},
      {"cell text too long", "old.xlsx", too_long},
  };
  fs::create_directories(folder_ / "folder.xlsx");
  // A file inside the folder lets the test see that the folder and its content survive the failed
  // replacement.
  std::ofstream(folder_ / "folder.xlsx" / "inside.txt") << "kept";
  std::ofstream(folder_ / "old.xlsx") << "an older file";
  // Taken after the setup and compared after every case, so a leftover file is reported for the
  // case that caused it. It also shows that the missing folder is not created.
  const std::set<std::string> entries_before = folder_entries(folder_);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = (folder_ / c.target).string();
    try {
      export_to_xlsx(target, {c.row});
      ADD_FAILURE() << "the save succeeded";
    } catch (const std::runtime_error& error) {
      // The prefix must be exact, but the reason after it comes from the platform or the writer,
      // so it only has to be present and fit on one line.
      const std::string message = error.what();
      const std::string prefix = "Could not save the workbook to \"" + target + "\": ";
      EXPECT_TRUE(message.starts_with(prefix)) << message;
      EXPECT_GT(message.size(), prefix.size()) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    EXPECT_EQ(folder_entries(folder_), entries_before);
  }
  // The names alone would not reveal a file that was truncated or overwritten, so the contents are
  // compared as well.
  EXPECT_EQ(file_content(folder_ / "old.xlsx"), "an older file");
  EXPECT_EQ(file_content(folder_ / "folder.xlsx" / "inside.txt"), "kept");
}

// ---- Row limit ----

TEST(WorkbookRowLimitTest, RefusesMoreRowsThanOneWorksheetHolds) {
  // Only a count is passed in, so the limit can be tested at its exact edge without building a
  // million rows.
  EXPECT_NO_THROW(check_fits_one_worksheet(0));
  EXPECT_NO_THROW(check_fits_one_worksheet(MAX_WORKBOOK_DATA_ROWS));

  // The first case is one row past the limit; the second has two leading digits, which puts the
  // first comma at another position.
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {MAX_WORKBOOK_DATA_ROWS + 1,
       "Too many rows for one worksheet: 1,048,576 matched rows, at most 1,048,575 fit."},
      {12345678,
       "Too many rows for one worksheet: 12,345,678 matched rows, at most 1,048,575 fit."},
  };
  for (const auto& [count, message] : cases) {
    try {
      check_fits_one_worksheet(count);
      ADD_FAILURE() << count << " rows accepted";
    } catch (const std::runtime_error& error) {
      // One side is a std::string, so this compares the characters and not the pointers.
      EXPECT_EQ(error.what(), message);
    }
  }
}

}  // namespace
}  // namespace mardevin
