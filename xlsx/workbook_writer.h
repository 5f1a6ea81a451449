#pragma once
// WorkbookWriter writes an XLSX workbook of one worksheet into an open file: the fixed
// parts of the package (content types, relationships, the workbook, a style sheet with the
// given number formats) and the worksheet, whose rows stream through SheetXml into a
// compressed ZIP part while they are written: the XML is produced straight into the
// compressor's chunks.
//
// Memory stays bounded whatever the number of rows. The worksheet's row count and an upper
// bound of the bytes of all its texts are given up front (see SheetXml and ZipWriter).
//
// Threads: one thread uses a WorkbookWriter; it compresses on threads of its own.
// Failures: as for SheetXml and ZipWriter; after a failure the file is incomplete.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/sheet_xml.h"
#include "xlsx/zip_writer.h"

namespace mardevin::xlsx {

struct WorkbookLayout {
  std::string sheet_title;
  std::vector<double> column_widths;  // columns A, B, ... in characters of the default font
  // Style i + 1 carries number_formats[i]; style 0 is General.
  std::vector<std::string> number_formats;
};

// Settings that tests change.
struct PackageOptions {
  std::uint64_t zip64_threshold = ZipWriter::ZIP64_THRESHOLD;
  unsigned threads = 0;  // compression threads; 0: one per CPU the process may use
};

class WorkbookWriter {
 public:
  WorkbookWriter(std::FILE* file, const WorkbookLayout& layout, std::uint32_t row_count,
                 std::uint64_t text_bytes, const PackageOptions& options = {});
  // A worksheet of up to SheetXml::MAX_ROWS rows, as many as are written before finish();
  // `text_bytes` bounds the bytes of all texts to come.
  WorkbookWriter(std::FILE* file, const WorkbookLayout& layout, std::uint64_t text_bytes,
                 const PackageOptions& options = {});

  // The worksheet's cells, row by row; see SheetXml.
  void begin_row() { sheet_.begin_row(); }
  void text(std::string_view utf8, Style style = 0) { sheet_.text(utf8, style); }
  void number(double value, Style style = 0) { sheet_.number(value, style); }
  void integer(std::int64_t value, Style style = 0) { sheet_.integer(value, style); }
  void blank(Style style) { sheet_.blank(style); }
  void end_row();
  std::uint32_t rows_written() const { return sheet_.rows_written(); }

  // Ends the worksheet and the package, and flushes the file.
  void finish();

 private:
  void begin(const WorkbookLayout& layout, std::uint64_t text_bytes);

  ZipWriter zip_;
  SheetXml sheet_;
  std::string sheet_buffer_;  // where the XML goes once the worksheet has ended
  bool open_ended_;
};

// The fixed parts of the package, by name, for a workbook of `layout`.
std::vector<std::pair<std::string, std::string>> fixed_parts(const WorkbookLayout& layout);

}  // namespace mardevin::xlsx
