/*
 * Builds each text afresh as a string the caller owns, so a string_view argument need only stay
 * valid until the call returns.
 */
#include "core/export_log.h"

namespace mardevin::export_log {

std::string starting() { return "Starting export in background..."; }

std::string reading_artlev() { return "Reading ARTLEV.txt from ZIP..."; }
std::string reading_icc() { return "Reading ICC file..."; }
// Would word a zero like any other count; report_tables throws no_artlev_rows() or no_icc_rows()
// before a zero gets here.
std::string parsed_artlev_rows(std::size_t count) {
  return "Parsed ARTLEV rows: " + std::to_string(count);
}
std::string parsed_icc_rows(std::size_t count) {
  return "Parsed ICC rows: " + std::to_string(count);
}
std::string matched_rows(std::size_t count) { return "Matched rows: " + std::to_string(count); }
std::string writing_workbook() { return "Writing XLSX file..."; }

std::string no_artlev_rows() { return "No data rows were found in ARTLEV.txt."; }
std::string no_icc_rows() { return "No data rows were found in ICC file."; }
std::string no_matches() { return "No matches found between ARTLEV and ICC data."; }
std::string out_of_memory() { return "Not enough memory to finish the export."; }
std::string unknown_failure() { return "The export failed for an unknown reason."; }

// Adds the prefix that the failure texts above leave out: error(no_matches()) gives "Error: No
// matches found between ARTLEV and ICC data."
std::string error(std::string_view message) { return "Error: " + std::string(message); }
std::string exported(std::int64_t count, std::string_view output_path) {
  // std::to_string adds no digit grouping, and the view is copied into a string to be joined: 1200
  // and "out.xlsx" give "Exported 1200 matched rows to: out.xlsx".
  return "Exported " + std::to_string(count) + " matched rows to: " + std::string(output_path);
}

std::string opened() { return "Opened exported XLSX in Excel."; }
std::string not_opened(std::string_view reason) {
  return "Could not open XLSX automatically: " + std::string(reason);
}
std::string failed_title() { return "Export failed"; }
std::string success_title() { return "Success"; }
std::string success_text(std::int64_t count) {
  return "XLSX created. Rows exported: " + std::to_string(count);
}

}  // namespace mardevin::export_log
