/*
 * Writes trade rows as a workbook with a single worksheet: one header row, then one row of
 * thirteen cells for each ExportRow. WorkbookExport takes its rows in a fixed order of calls: the
 * constructor opens the output and writes the header, add() or add_all() append rows, and commit()
 * finishes the package and then the file. The size of all texts has to be known before the first
 * row, so callers sum it with workbook_text_bytes(). Failures while writing surface as one
 * std::runtime_error that names the output path, except running out of memory, which passes
 * through unchanged.
 */
#include "matching/workbook.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "tradefiles/printable.h"
#include "xlsx/replacing_file.h"
#include "xlsx/sheet_xml.h"
#include "xlsx/zip_writer.h"

namespace mardevin {
namespace {

constexpr const char* SHEET_TITLE = "ARTLEV_ICC";

// The column order. COLUMN_WIDTHS and the calls in write_data_row() follow the same positions, so
// a column is added, moved or removed in all three places.
constexpr std::array<std::string_view, 13> HEADERS = {"Artikelcode_leverancier",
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
constexpr std::array<double, 13> COLUMN_WIDTHS = {24, 48, 24, 18, 14, 14, 14,
                                                  12, 12, 16, 12, 12, 16};

// The style sheet's number formats; style i + 1 carries format i.
constexpr xlsx::Style GENERAL = 0;
constexpr xlsx::Style WHOLE_NUMBER = 1;  // "0"
constexpr xlsx::Style CURRENCY = 2;      // "#,##0.00"

// How many rows ahead add_all() starts loading a row's texts: enough to cover the wait for
// memory while the rows before are written.
constexpr std::size_t PREFETCH_ROWS_AHEAD = 8;
// The bytes that one request to the cache brings in.
constexpr std::size_t CACHE_LINE_SIZE = 64;

// Texts written in place of the numbers that a numeric cell cannot hold.
constexpr std::string_view POSITIVE_INFINITY_TEXT = "Infinity";
constexpr std::string_view NEGATIVE_INFINITY_TEXT = "-Infinity";
constexpr std::string_view NOT_A_NUMBER_TEXT = "NaN";

// 1048576 -> "1,048,576".
std::string with_thousands_separators(std::size_t count) {
  std::string digits = std::to_string(count);
  // Works from the right, so an insertion never shifts the positions still to come: 1048576 gets a
  // comma at 4, then at 1. The test pos > 3 keeps a comma off the front of a number such as 123.
  for (std::size_t pos = digits.size(); pos > 3; pos -= 3) digits.insert(pos - 3, ",");
  return digits;
}

[[noreturn]] void fail_to_save(const std::string& output_path, std::string_view reason) {
  throw std::runtime_error("Could not save the workbook to \"" + printable(output_path) +
                           "\": " + printable(reason));
}

// ---- Worksheet ----

std::optional<double> as_double(const std::optional<WholeNumber>& value) {
  if (!value) return std::nullopt;
  if (const auto* whole = std::get_if<std::int64_t>(&*value)) return static_cast<double>(*whole);
  return std::get<double>(*value);
}

// A missing value still gets a cell, blank but styled, so the cells after it stay in their
// columns. An infinity, such as parse_fixed_decimal() gives for "1.e400", is written as text.
void write_number(xlsx::WorkbookWriter& sheet, std::optional<double> value, xlsx::Style style) {
  if (!value) {
    sheet.blank(style);
  } else if (std::isfinite(*value)) {
    sheet.number(*value, style);
  } else {
    // NaN is tested first: it fails every comparison, so it would otherwise end up as "-Infinity".
    sheet.text(std::isnan(*value) ? NOT_A_NUMBER_TEXT
               : *value > 0       ? POSITIVE_INFINITY_TEXT
                                  : NEGATIVE_INFINITY_TEXT,
               style);
  }
}

// An int64 goes to the writer as it is, since a detour through double would turn 9007199254740993
// into 9007199254740992. Only an empty value or a double takes the other branch.
void write_whole_number(xlsx::WorkbookWriter& sheet, const std::optional<WholeNumber>& value,
                        xlsx::Style style) {
  if (value && std::holds_alternative<std::int64_t>(*value)) {
    sheet.integer(std::get<std::int64_t>(*value), style);
  } else {
    write_number(sheet, as_double(value), style);
  }
}

void write_data_row(xlsx::WorkbookWriter& sheet, const ExportRow& values) {
  sheet.begin_row();
  sheet.text(values.Artikelcode_leverancier);
  sheet.text(values.Artikelomschrijving);
  sheet.text(values.Productcode_fabrikant);
  sheet.text(values.GTIN_product);
  sheet.text(values.Eenheid_afname);
  write_whole_number(sheet, values.Minimum_afname, WHOLE_NUMBER);
  write_whole_number(sheet, values.Aantal_prijsbasis, WHOLE_NUMBER);
  sheet.text(values.Prijseenheid);
  sheet.text(values.Levertijd);
  write_number(sheet, values.Bruto_prijs, CURRENCY);
  write_number(sheet, values.Korting_1, GENERAL);  // General, unlike its neighbours
  write_number(sheet, values.Korting_2, CURRENCY);
  write_number(sheet, values.Netto_prijs, CURRENCY);
  // Korting_3 is not part of the workbook.
  sheet.end_row();
}

// Four cells can hold such a text, the price and the three other decimal ones, at most 9 bytes
// each, so 36 a row. The two whole numbers do not count: parse_whole_number() throws rather than
// return infinity.
static_assert(NUMBER_TEXT_BYTES_PER_ROW == 4 * NEGATIVE_INFINITY_TEXT.size());

// The bytes of every text the worksheet will hold, numbers written as texts included.
std::uint64_t text_bytes(const std::vector<ExportRow>& rows) {
  std::uint64_t total = 0;
  for (const ExportRow& row : rows) total += workbook_text_bytes(row);
  return total;
}

// Built once, on the first call. The writer and same_workbook_bytes() share it, so both reckon
// with the same column widths.
const xlsx::WorkbookLayout& workbook_layout() {
  static const xlsx::WorkbookLayout layout{
      SHEET_TITLE, {COLUMN_WIDTHS.begin(), COLUMN_WIDTHS.end()}, {"0", "#,##0.00"}};
  return layout;
}

}  // namespace

// An upper bound, not an exact count: the allowance for numbers written as texts is added even
// when every number is finite. A row with 100 bytes of text counts as 136.
std::uint64_t workbook_text_bytes(const ExportRow& row) {
  std::uint64_t bytes = NUMBER_TEXT_BYTES_PER_ROW;
  for (const auto text : EXPORT_ROW_TEXTS) bytes += (row.*text).size();
  return bytes;
}

void prefetch_texts(const ExportRow& row) {
  for (const auto member : EXPORT_ROW_TEXTS) {
    const std::string_view text = row.*member;
    for (std::size_t at = 0; at < text.size(); at += CACHE_LINE_SIZE)
      __builtin_prefetch(text.data() + at);
    // A text need not start on a cache line boundary. Ten bytes that begin at offset 60 of a line
    // end in the next one, which the loop's single step would miss.
    if (!text.empty()) __builtin_prefetch(text.data() + text.size() - 1);
  }
}

void check_fits_one_worksheet(std::size_t row_count) {
  if (row_count <= MAX_WORKBOOK_DATA_ROWS) return;
  throw std::runtime_error(
      "Too many rows for one worksheet: " + with_thousands_separators(row_count) +
      " matched rows, at most " + with_thousands_separators(MAX_WORKBOOK_DATA_ROWS) + " fit.");
}

// Compares only which side of the Zip64 threshold each bound falls on. The header texts are added
// just as the constructor adds them, so the answer matches what a real export would reckon with.
bool same_workbook_bytes(std::uint64_t text_bytes_bound, std::uint64_t other_bound) {
  const xlsx::SheetXml sheet(workbook_layout().column_widths);
  std::uint64_t header_bytes = 0;
  for (const std::string_view header : HEADERS) header_bytes += header.size();
  const auto keeps_room = [&](std::uint64_t bound) {
    return sheet.size_bound(bound + header_bytes) >= xlsx::ZipWriter::ZIP64_THRESHOLD;
  };
  return keeps_room(text_bytes_bound) == keeps_room(other_bound);
}

WorkbookExport::WorkbookExport(const std::string& output_path, std::uint64_t text_bytes_bound,
                               const xlsx::PackageOptions& options)
    : output_path_(output_path) {
  // The writer writes into the file that file_ holds, so file_ is created first. The caller's
  // bound covers the data rows alone; the header texts are added here.
  guarded([&] {
    file_ = std::make_unique<xlsx::ReplacingFile>(output_path);
    std::uint64_t text_bytes = text_bytes_bound;
    for (const std::string_view header : HEADERS) text_bytes += header.size();
    writer_ = std::make_unique<xlsx::WorkbookWriter>(file_->file(), workbook_layout(), text_bytes,
                                                     options);
    writer_->begin_row();
    for (const std::string_view header : HEADERS) writer_->text(header);
    writer_->end_row();
  });
}

WorkbookExport::~WorkbookExport() = default;

void WorkbookExport::add(const ExportRow& row) {
  // Checked outside guarded(), so this std::logic_error reaches the caller as it is and not as a
  // failure to save.
  if (row_count() == MAX_WORKBOOK_DATA_ROWS) throw std::logic_error("The worksheet is full.");
  guarded([&] { write_data_row(*writer_, row); });
}

void WorkbookExport::add_all(std::span<const ExportRow> rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i + PREFETCH_ROWS_AHEAD < rows.size()) prefetch_texts(rows[i + PREFETCH_ROWS_AHEAD]);
    add(rows[i]);
  }
}

// The constructor's header row is not counted. Needs writer_, which commit() releases, so this and
// add() belong before commit().
std::size_t WorkbookExport::row_count() const { return writer_->rows_written() - 1; }

void WorkbookExport::commit() {
  // The file is committed last, once the writer has finished and is gone; if finishing fails, the
  // commit is never reached.
  guarded([&] {
    writer_->finish();
    writer_.reset();  // its compression threads end here
    file_->commit();
  });
}

// The handler for std::bad_alloc must come first, because that type is itself a std::exception and
// would otherwise be rewritten as a failure to save.
template <typename Step>
void WorkbookExport::guarded(const Step& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& failure) {
    fail_to_save(output_path_, failure.what());
  }
}

void export_to_xlsx(const std::string& output_path, const std::vector<ExportRow>& rows,
                    const xlsx::PackageOptions& options) {
  // Runs before the WorkbookExport exists, so too many rows are refused before any output file is
  // opened.
  check_fits_one_worksheet(rows.size());
  WorkbookExport workbook(output_path, text_bytes(rows), options);
  workbook.add_all(rows);
  workbook.commit();
}

}  // namespace mardevin
