/*
 * Describes each of the two input files as a record of function pointers and texts, so that one
 * routine can extract either. The chosen reader loads the file's text and cuts it by its
 * fixed-width layout; extract_table then refuses a result without rows. Running check_input and
 * logging the lines is left to the caller.
 */
#include "core/extraction.h"

#include <stdexcept>

#include "tradefiles/layouts.h"
#include "tradefiles/readers.h"

namespace mardevin {

namespace {

TextTable read_artlev_table(const std::string& zip_path) {
  return parse_artlev_fixed_width(read_artlev_from_zip(zip_path));
}

TextTable read_icc_table(const std::string& icc_path) {
  return parse_icc_fixed_width(read_text_file(icc_path));
}

}  // namespace

// Filled by position: the order must follow the fields of TableExtraction, since two swapped texts
// would still compile.
const TableExtraction ARTLEV_EXTRACTION{
    check_artlev_extract_input,
    "Reading ARTLEV.txt from ZIP...",
    read_artlev_table,
    "No data rows were found in ARTLEV.txt.",
    "Detected %1 columns and %2 data rows.",
    "Stored %1 rows in memory array: App.artlev_rows",
    "Extraction complete. Rows in array: %1",
    "Extraction failed",
};

const TableExtraction ICC_EXTRACTION{
    check_icc_extract_input,
    "Reading ICC file...",
    read_icc_table,
    "No data rows were found in ICC file.",
    "Detected %1 ICC columns and %2 data rows.",
    "Stored %1 rows in memory array: App.icc_rows",
    "ICC extraction complete. Rows in array: %1",
    "ICC extraction failed",
};

std::shared_ptr<const TextTable> extract_table(const TableExtraction& extraction,
                                               const std::string& path) {
  auto table = std::make_shared<const TextTable>(extraction.read_table(path));
  // Callers can therefore rely on at least one data row.
  if (!table->has_rows()) throw std::runtime_error(extraction.no_rows_text);
  return table;
}

}  // namespace mardevin
