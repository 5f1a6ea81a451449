#pragma once
// Reading one input file on its own into a table. The window's test-mode extraction
// commands and `mardevin-cli json` take the same steps, with these texts.

#include <memory>
#include <optional>
#include <string>

#include "core/inputs.h"
#include "tradefiles/text_table.h"

namespace mardevin {

// What differs between extracting the ARTLEV and the ICC file. In the log texts, %1 and %2
// stand for the numbers named beside them.
struct TableExtraction {
  std::optional<InputProblem> (*check_input)(const std::string& path);
  const char* first_line;  // logged before the file is read
  TextTable (*read_table)(const std::string& path);
  const char* no_rows_text;
  const char* detected_line;    // %1 columns, %2 rows
  const char* stored_line;      // %1 rows
  const char* completion_text;  // %1 rows
  const char* failure_title;
};

extern const TableExtraction ARTLEV_EXTRACTION;
extern const TableExtraction ICC_EXTRACTION;

// Reads and cuts the file at `path` (trimmed and checked by the caller). Throws
// std::runtime_error with the reader's text, or with the no-rows text for a table
// without data rows.
std::shared_ptr<const TextTable> extract_table(const TableExtraction& extraction,
                                               const std::string& path);

}  // namespace mardevin
