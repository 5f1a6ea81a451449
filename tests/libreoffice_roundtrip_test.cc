// Workbooks read back by LibreOffice Calc, one of the applications that the export opens:
// every cell must come back as written, texts character for character, numbers bit for
// bit, with their number formats. LibreOffice's text exports round numbers to 15 digits,
// so tests/libreoffice_cells.py reads the cells through its API instead. One soffice
// serves the whole test binary: the workbooks are written and read once, on first use.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "matching/workbook.h"
#include "tests/fixtures.h"
#include "xlsx/workbook_writer.h"

namespace mardevin {
namespace {

namespace fs = std::filesystem;

const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

const std::string GENERAL = "General";
const std::string WHOLE = "0";
const std::string CURRENCY = "#,##0.00";

// ---- What LibreOffice shows ----

struct Cell {
  std::string type;  // "EMPTY", "VALUE", "TEXT" (or "FORMULA": never expected)
  std::string text;
  double value = 0;
  std::string format;
};

struct Sheet {
  std::string error;  // why LibreOffice could not load the workbook
  std::string name;
  int rows = 0;
  int columns = 0;
  std::map<std::pair<int, int>, Cell> cells;  // by (row, column), from 0
};

void read_cell(const nlohmann::json& item, Sheet& sheet) {
  Cell cell{item.at("type"), item.value("text", ""), 0, item.at("format")};
  if (cell.type == "VALUE") {
    const std::string hex = item.at("value");
    char* end = nullptr;
    cell.value = std::strtod(hex.c_str(), &end);
    if (*end != '\0') throw std::runtime_error("not a hex float: " + hex);
  }
  sheet.cells[{item.at("row").get<int>(), item.at("column").get<int>()}] = cell;
}

// The first sheet of each workbook as LibreOffice reads it; throws with the script's
// messages when LibreOffice or python3-uno is missing or fails.
std::vector<Sheet> read_with_libreoffice(const std::vector<fs::path>& paths,
                                         const fs::path& folder) {
  // The child must not inherit a sanitizer's preload or options: only this binary is
  // sanitized, soffice and Python are not.
  std::string command =
      "env -u LD_PRELOAD -u ASAN_OPTIONS -u LSAN_OPTIONS -u UBSAN_OPTIONS /usr/bin/python3 " +
      testing::shell_quote(MARDEVIN_LIBREOFFICE_CELLS);
  for (const fs::path& path : paths) {
    command += ' ';
    command += testing::shell_quote(path.string());
  }
  const testing::CommandResult result =
      testing::run_shell(command + testing::capture_streams(folder), folder);
  if (result.exit_code != 0)
    throw std::runtime_error("libreoffice_cells.py failed (" + std::to_string(result.exit_code) +
                             "): " + result.err);

  std::vector<Sheet> sheets(paths.size());
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json item = nlohmann::json::parse(line);
    Sheet& sheet = sheets.at(item.at("file").get<std::size_t>());
    if (item.contains("error")) {
      sheet.error = item.at("error");
    } else if (item.contains("sheet")) {
      sheet.name = item.at("sheet");
      sheet.rows = item.at("rows");
      sheet.columns = item.at("columns");
    } else {
      read_cell(item, sheet);
    }
  }
  return sheets;
}

// LibreOffice keeps every character of a text cell, control characters, tab and U+FFFE
// included, but one: it ends lines with LF alone, so a CR (written as "_x000D_") becomes
// LF and a CR LF pair a single LF. That is the application's limit, not the workbook's,
// which keeps the CR (matching/workbook_test.cc); nothing else is allowed for.
std::string as_libreoffice_keeps(const std::string& text) {
  std::string kept;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      kept += text[i];
    } else if (i + 1 == text.size() || text[i + 1] != '\n') {
      kept += '\n';
    }
  }
  return kept;
}

// ---- What the workbooks hold ----

struct Expected {
  std::optional<double> value;      // a numeric cell
  std::optional<std::string> text;  // a text cell; neither: an empty cell
  std::string format = GENERAL;
};

Expected text_cell(std::string_view text) {
  if (text.empty()) return {};
  return {std::nullopt, as_libreoffice_keeps(std::string(text)), GENERAL};
}

Expected number_cell(std::optional<double> value, const std::string& format) {
  if (!value) return {std::nullopt, std::nullopt, format};
  if (std::isnan(*value)) return {std::nullopt, "NaN", format};
  if (std::isinf(*value)) return {std::nullopt, *value > 0 ? "Infinity" : "-Infinity", format};
  return {value, std::nullopt, format};
}

Expected whole_cell(const std::optional<WholeNumber>& value) {
  if (!value) return number_cell(std::nullopt, WHOLE);
  if (const auto* whole = std::get_if<std::int64_t>(&*value))
    return number_cell(static_cast<double>(*whole), WHOLE);
  return number_cell(std::get<double>(*value), WHOLE);
}

// Columns A to M of a data row, as the workbook promises to write them.
std::vector<Expected> expected_row(const ExportRow& row) {
  return {text_cell(row.Artikelcode_leverancier),
          text_cell(row.Artikelomschrijving),
          text_cell(row.Productcode_fabrikant),
          text_cell(row.GTIN_product),
          text_cell(row.Eenheid_afname),
          whole_cell(row.Minimum_afname),
          whole_cell(row.Aantal_prijsbasis),
          text_cell(row.Prijseenheid),
          text_cell(row.Levertijd),
          number_cell(row.Bruto_prijs, CURRENCY),
          number_cell(row.Korting_1, GENERAL),
          number_cell(row.Korting_2, CURRENCY),
          number_cell(row.Netto_prijs, CURRENCY)};
}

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

// Texts that XML, the cell format or a spreadsheet's input rules could change.
const std::vector<std::string> TEXTS = {
    "Tom & Jerry <b>bold</b> > \"double\" 'single'",
    "=SUM(A1:A9)",
    "=1+1",
    "+31 6 1234",
    "000123",
    "1e5",
    "_x0041_",
    "a_x005F_b",
    "_x005F_",
    "_x00e9_x0041_",
    std::string("_x0041") + '\x01',
    std::string("nul\0bell\x07unit\x1f del\x7f end", 23),
    "tab\there",
    "line\nbreak",
    "carriage\rreturn and\r\nwindows",
    "\xEF\xBF\xBE and \xEF\xBF\xBF",  // U+FFFE, U+FFFF
    "Ø café € 日本 \xF0\x9F\x94\xA7 \xC2\x85",
    "  padded  ",
    std::string(32765, 'x') + "\xF0\x9F\x94\xA7",  // 32,767 UTF-16 units, the most a cell holds
};

// Doubles that decimal text could change, and those a numeric cell cannot hold.
const std::vector<std::optional<double>> NUMBERS = {
    0.45999999999999996,
    0.30000000000000004,
    802.4639999999999,
    5e-324,
    1.7976931348623157e308,
    -0.0,
    1e22,
    0.1,
    1234.56,
    -7,
    2.2250738585072014e-308,
    9007199254740993.0,  // 2^53 + 1 rounds to 2^53
    123456789.12345678,
    std::nullopt,
    INF,
    -INF,
    NaN,
};

const std::vector<std::optional<WholeNumber>> WHOLE_NUMBERS = {
    std::int64_t{123456789012345678},
    std::int64_t{12},
    std::int64_t{-5},
    std::int64_t{0},
    std::numeric_limits<std::int64_t>::max(),
    std::nullopt,
    1e20,  // beyond 64 bits: a double
    INF,
};

// The tricky workbook's data rows: each text, number and whole number in several columns
// and formats, and first a row of nothing but empty values (LibreOffice's used area ends
// at the last cell with content). The texts stay alive with the rows.
struct TrickyRows {
  std::vector<std::string> codes;
  std::vector<ExportRow> rows;
};

TrickyRows tricky_rows() {
  TrickyRows tricky;
  tricky.rows.push_back(ExportRow{});
  const std::size_t count = std::max(TEXTS.size(), NUMBERS.size());
  for (std::size_t i = 0; i < count; ++i) tricky.codes.push_back(std::to_string(i) + "A");
  for (std::size_t i = 0; i < count; ++i) {
    ExportRow row;
    row.Artikelcode_leverancier = tricky.codes[i];
    row.Artikelomschrijving = TEXTS[i % TEXTS.size()];
    row.GTIN_product = TEXTS[(i + 1) % TEXTS.size()];
    row.Levertijd = TEXTS[(i + 5) % TEXTS.size()];
    row.Minimum_afname = WHOLE_NUMBERS[i % WHOLE_NUMBERS.size()];
    row.Aantal_prijsbasis = WHOLE_NUMBERS[(i + 3) % WHOLE_NUMBERS.size()];
    row.Bruto_prijs = NUMBERS[i % NUMBERS.size()];
    row.Korting_1 = NUMBERS[(i + 1) % NUMBERS.size()];
    row.Korting_2 = NUMBERS[(i + 2) % NUMBERS.size()];
    row.Korting_3 = 99;  // not in the workbook
    row.Netto_prijs = NUMBERS[(i + 3) % NUMBERS.size()];
    tricky.rows.push_back(row);
  }
  return tricky;
}

// ---- A package with room for ZIP64 sizes in a local header ----

// A streamed part's local header is written before its size is known, so it keeps room for
// a ZIP64 field whenever the size bound reaches the threshold; in a part that ends up small
// the room is a padding field (Office's growth hint). That happens to large exports.
// LibreOffice 7.4 opens no package with ZIP64 fields in the central directory or ZIP64 end
// records, so packages beyond 4 GiB are not tried here.
constexpr std::uint32_t ZIP64_ROWS = 300;
constexpr std::uint64_t ZIP64_THRESHOLD = std::uint64_t{1} << 20;
constexpr std::uint64_t CLAIMED_TEXT_BYTES = ZIP64_THRESHOLD;  // a bound far above the truth
const std::string SHEET_PART = "xl/worksheets/sheet1.xml";
const std::string ZIP64_FORMAT = "0.000";

// A text, a double of random bits, an integer.
struct Zip64Row {
  std::string text;
  double number;
  std::int64_t integer;
};

std::vector<Zip64Row> zip64_rows() {
  std::mt19937_64 random(20240611);
  std::vector<Zip64Row> rows;
  while (rows.size() < ZIP64_ROWS) {
    const double number = std::bit_cast<double>(random());
    if (!std::isfinite(number)) continue;
    rows.push_back(
        {"row " + std::to_string(rows.size()) + " <&> _x0041_ " + std::to_string(random()), number,
         static_cast<std::int64_t>(random() >> 11) - (std::int64_t{1} << 52)});
  }
  return rows;
}

void write_zip64_workbook(const fs::path& path, const std::vector<Zip64Row>& rows) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path.string());
  try {
    xlsx::WorkbookWriter writer(file, {"Zip64", {30, 24, 24}, {ZIP64_FORMAT}}, ZIP64_ROWS,
                                CLAIMED_TEXT_BYTES, {.zip64_threshold = ZIP64_THRESHOLD});
    for (const Zip64Row& row : rows) {
      writer.begin_row();
      writer.text(row.text);
      writer.number(row.number, 1);
      writer.integer(row.integer);
      writer.end_row();
    }
    writer.finish();
  } catch (...) {
    std::fclose(file);
    throw;
  }
  std::fclose(file);
}

// Whether the sheet's local header (the first place its name appears) has the padding
// field, and no ZIP64 end record follows the central directory.
bool has_padded_local_header_only(const std::string& package) {
  const std::size_t name = package.find(SHEET_PART);
  return name != std::string::npos &&
         package.compare(name + SHEET_PART.size(), 2, std::string("\x20\xA2", 2)) == 0 &&
         package.find(std::string("PK\x06\x06", 4)) == std::string::npos;
}

// ---- Running LibreOffice once ----

struct Seen {
  TrickyRows tricky;
  std::vector<Zip64Row> zip64;
  bool padded_local_header = false;
  std::vector<Sheet> sheets;  // the tricky workbook, then the ZIP64 one
  std::string failure;
};

const Seen& seen() {
  static const Seen result = [] {
    Seen seen;
    testing::TempDir folder;
    try {
      seen.tricky = tricky_rows();
      seen.zip64 = zip64_rows();
      const fs::path tricky_path = folder / "tricky.xlsx";
      const fs::path zip64_path = folder / "zip64.xlsx";
      export_to_xlsx(tricky_path.string(), seen.tricky.rows);
      write_zip64_workbook(zip64_path, seen.zip64);
      seen.padded_local_header = has_padded_local_header_only(testing::read_file(zip64_path));
      seen.sheets = read_with_libreoffice({tricky_path, zip64_path}, folder.path());
    } catch (const std::exception& error) {
      seen.failure = error.what();
    }
    return seen;
  }();
  return result;
}

void expect_cell(const Sheet& sheet, int row, int column, const Expected& expected) {
  SCOPED_TRACE("row " + std::to_string(row + 1) + ", column " + xlsx::column_name(column));
  const auto found = sheet.cells.find({row, column});
  ASSERT_NE(found, sheet.cells.end());
  const Cell& cell = found->second;
  EXPECT_EQ(cell.format, expected.format);
  if (expected.value) {
    ASSERT_EQ(cell.type, "VALUE");
    EXPECT_EQ(std::bit_cast<std::uint64_t>(cell.value),
              std::bit_cast<std::uint64_t>(*expected.value))
        << std::hexfloat << cell.value << " != " << *expected.value;
  } else if (expected.text) {
    ASSERT_EQ(cell.type, "TEXT");
    EXPECT_EQ(cell.text, *expected.text);
  } else {
    EXPECT_EQ(cell.type, "EMPTY");
  }
}

TEST(LibreOfficeRoundTripTest, ReadsEveryCellOfTheDiscountWorkbookExactly) {
  const Seen& result = seen();
  ASSERT_EQ(result.failure, "");
  const Sheet& sheet = result.sheets.at(0);
  ASSERT_EQ(sheet.error, "");
  EXPECT_EQ(sheet.name, "ARTLEV_ICC");
  ASSERT_EQ(sheet.rows, static_cast<int>(result.tricky.rows.size()) + 1);
  ASSERT_EQ(sheet.columns, static_cast<int>(HEADERS.size()));

  for (int column = 0; column < sheet.columns; ++column)
    expect_cell(sheet, 0, column, text_cell(HEADERS[column]));
  for (std::size_t i = 0; i < result.tricky.rows.size(); ++i) {
    const std::vector<Expected> expected = expected_row(result.tricky.rows[i]);
    for (int column = 0; column < sheet.columns; ++column)
      expect_cell(sheet, static_cast<int>(i) + 1, column, expected[column]);
  }
}

TEST(LibreOfficeRoundTripTest, ReadsAPackageWithPaddingInALocalHeader) {
  const Seen& result = seen();
  ASSERT_EQ(result.failure, "");
  EXPECT_TRUE(result.padded_local_header);
  const Sheet& sheet = result.sheets.at(1);
  ASSERT_EQ(sheet.error, "");
  EXPECT_EQ(sheet.name, "Zip64");
  ASSERT_EQ(sheet.rows, static_cast<int>(ZIP64_ROWS));
  ASSERT_EQ(sheet.columns, 3);
  for (std::size_t i = 0; i < result.zip64.size(); ++i) {
    const Zip64Row& row = result.zip64[i];
    const int r = static_cast<int>(i);
    expect_cell(sheet, r, 0, text_cell(row.text));
    expect_cell(sheet, r, 1, {row.number, std::nullopt, ZIP64_FORMAT});
    expect_cell(sheet, r, 2, {static_cast<double>(row.integer), std::nullopt, GENERAL});
  }
}

}  // namespace
}  // namespace mardevin
