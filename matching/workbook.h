#pragma once
// The discount workbook: one worksheet "ARTLEV_ICC" listing the matched articles.
//
// Row 1 holds the 13 column headers, each ExportRow fills one row below it (every value but
// Korting_3, columns A to M). Columns F and G carry the number format "0" and J, L and M
// "#,##0.00" on every data row, empty cells included; everything else stays General.
//
// How values that a plain cell cannot hold are written:
// - Texts are always text cells, never formulas, and keep every character (the workbook
//   writer escapes what XML cannot carry). An empty text is a blank cell.
// - Numbers are stored in the shortest form that reads back as the same double
//   (802.4639999999999 stays so); whole numbers as integers, one beyond 64 bits as its
//   double.
// - Infinity and not-a-number have no numeric cell in the format: they are written as the
//   text cells "Infinity", "-Infinity" and "NaN", which keep the column's number format.
//
// Threads: export_to_xlsx may run on any thread (the export job's worker); it compresses on
// threads of its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "matching/export_rows.h"
#include "xlsx/replacing_file.h"
#include "xlsx/workbook_writer.h"

namespace mardevin {

// A worksheet holds 1,048,576 rows, one of which is the header row.
inline constexpr std::size_t MAX_WORKBOOK_DATA_ROWS = 1048575;

// A row writes at most four numbers as texts, each at most "-Infinity".
inline constexpr std::uint64_t NUMBER_TEXT_BYTES_PER_ROW = 4 * 9;

// The bytes that `row` may give the worksheet's texts: its seven texts and its numbers
// written as texts. The bound of the texts to come (WorkbookExport) is the sum over the rows,
// or more.
std::uint64_t workbook_text_bytes(const ExportRow& row);

// Throws std::runtime_error naming the count and the limit when `row_count` data rows do
// not fit below the header row of one worksheet.
void check_fits_one_worksheet(std::size_t row_count);

// The discount workbook written while its rows are found. The workbook is written to a new
// file beside `output_path` (UTF-8), which takes the target's place at commit() in one step
// (xlsx::ReplacingFile); until then, and for good when a step fails or the object goes
// without a commit, an existing file stays untouched and the new one is removed. Every
// step throws what export_to_xlsx throws for a failed save. One thread uses it.
class WorkbookExport {
 public:
  // `text_bytes_bound` is at least the bytes of all texts of the rows to come, numbers
  // written as texts ("-Infinity") included.
  WorkbookExport(const std::string& output_path, std::uint64_t text_bytes_bound,
                 const xlsx::PackageOptions& options = {});
  ~WorkbookExport();
  WorkbookExport(const WorkbookExport&) = delete;
  WorkbookExport& operator=(const WorkbookExport&) = delete;

  // The next data row; at most MAX_WORKBOOK_DATA_ROWS of them (else std::logic_error).
  void add(const ExportRow& row);
  // The next data rows, as add() one by one, loading each row's texts into the processor's
  // cache some rows before it is written: they lie scattered over a text far larger than
  // any cache.
  void add_all(std::span<const ExportRow> rows);
  std::size_t row_count() const;

  // Ends the workbook and puts it in place.
  void commit();

 private:
  template <typename Step>
  void guarded(const Step& step);

  std::string output_path_;
  std::unique_ptr<xlsx::ReplacingFile> file_;
  std::unique_ptr<xlsx::WorkbookWriter> writer_;
};

// Starts loading the texts of `row` into the processor's cache, for a row written a little
// later; it changes nothing else.
void prefetch_texts(const ExportRow& row);

// Whether WorkbookExport makes the same bytes with either bound of the texts to come: a
// bound only decides whether the worksheet's entry keeps room for ZIP64 sizes.
bool same_workbook_bytes(std::uint64_t text_bytes_bound, std::uint64_t other_bound);

// Writes `rows` as the discount workbook at `output_path` (UTF-8). The workbook is written
// to a new file beside the target and put in its place in one step (xlsx::ReplacingFile),
// so an existing file is replaced only by a complete workbook and keeps its permissions,
// and a symbolic link is written through. Throws std::runtime_error with a one-line
// message: too many rows (before any file is touched), or a failed save naming the path
// and the platform's or the writer's own reason. On failure an existing file is left
// untouched and no temporary file remains. `options` are for tests.
void export_to_xlsx(const std::string& output_path, const std::vector<ExportRow>& rows,
                    const xlsx::PackageOptions& options = {});

}  // namespace mardevin
