#pragma once
// The discount workbook: one worksheet "ARTLEV_ICC" listing the matched articles.
//
// Row 1 holds the 13 column headers, each ExportRow fills one row below it (every value but
// Korting_3, columns A to M). Columns F and G carry the number format "0" and J, L and M
// "#,##0.00" on every data row, empty cells included; everything else stays General.
//
// How values that a plain cell cannot hold are written:
// - Texts are always text cells, never formulas, and keep every character. Characters that
//   the workbook's XML cannot carry (control characters below U+0020 other than tab and
//   line feed, carriage return, U+FFFE, U+FFFF) are stored as the format's escape _xHHHH_,
//   which spreadsheet applications decode back to the character; the underscore of a
//   literal "_xHHHH_" sequence is escaped as _x005F_ so that it reads back unchanged.
//   An empty text is a blank cell.
// - Numbers are stored with 16 significant digits (802.4639999999999 stays so). Whole
//   numbers are numeric cells too, so they are exact up to 2^53; one beyond 64 bits is
//   written as its double.
// - Infinity and not-a-number have no numeric cell in the format: they are written as the
//   text cells "Infinity", "-Infinity" and "NaN", which keep the column's number format.
//
// Threads: export_to_xlsx may run on any thread (the export job's worker). While it runs it
// sets the calling thread's numeric locale to "C", because the writer prints numbers with
// printf; other threads keep theirs.

#include <cstddef>
#include <string>
#include <vector>

#include "matching/export_rows.h"

namespace mardevin {

// A worksheet holds 1,048,576 rows, one of which is the header row.
inline constexpr std::size_t MAX_WORKBOOK_DATA_ROWS = 1048575;

// False when the program was built without libxlsxwriter.
bool xlsx_writer_available();

// Throws std::runtime_error with a message that names libxlsxwriter and how to install it
// when the program was built without it; does nothing otherwise.
void require_xlsx_writer();

// Throws std::runtime_error naming the count and the limit when `row_count` data rows do
// not fit below the header row of one worksheet.
void check_fits_one_worksheet(std::size_t row_count);

// Writes `rows` as the discount workbook at `output_path` (UTF-8). The workbook is written
// to a new temporary file in the target's folder and then renamed over the target, so an
// existing file is replaced only by a complete workbook. Throws std::runtime_error with a
// one-line message: the missing writer (before anything else), too many rows (before any
// file is touched), or a failed save naming the path and the writer's or the platform's
// own error text. On failure an existing file is left untouched and no temporary file
// remains.
void export_to_xlsx(const std::string& output_path, const std::vector<ExportRow>& rows);

}  // namespace mardevin
