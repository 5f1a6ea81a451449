#pragma once
// The discount workbook: one worksheet "ARTLEV_ICC" listing the matched articles.

#include <cstddef>
#include <string>
#include <vector>

#include "matching/export_rows.h"

namespace mardevin {

// A worksheet holds 1,048,576 rows, one of which is the header row.
inline constexpr std::size_t MAX_WORKBOOK_DATA_ROWS = 1048575;

// False when the program was built without libxlsxwriter.
bool xlsx_writer_available();

// Writes `rows` as the discount workbook at `output_path` (UTF-8), replacing any file
// there only once the new workbook is complete. Throws std::runtime_error with the
// writer's or the platform's message; on failure an existing file is left untouched and
// no temporary file remains.
void export_to_xlsx(const std::string& output_path, const std::vector<ExportRow>& rows);

}  // namespace mardevin
