#pragma once
// Every text that an export reports, made in this one place for the window and for
// mardevin-cli: its log lines, its own failures and the closing message box. Each text is
// fixed; the functions only put in the counts, paths and failure texts. Pure functions, for
// any thread.
//
// Why the log follows the steps and not the work. A user reads the log as the export's
// steps: read the archive, read the ICC file, cut both, match, write, done. The work runs
// in another order: a large archive is cut, matched and written while a thread of its own
// still inflates it, and the ICC file is read meanwhile. The lines still come in the order
// of the steps, each when its step's turn comes, and a failure is reported at its own
// step's turn, whenever it happened (an ICC file that cannot be read comes before an
// ARTLEV text without rows). So every export, however it ran, logs the same lines for the
// same files, the front ends and their tests can rely on them, and the counts appear only
// once both tables are complete. export_worker (core/export_job.h) sends the lines.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mardevin::export_log {

// The window's line when its export worker starts.
std::string starting();

// The worker's lines, in the order it sends them.
std::string reading_artlev();
std::string reading_icc();
std::string parsed_artlev_rows(std::size_t count);
std::string parsed_icc_rows(std::size_t count);
std::string matched_rows(std::size_t count);
std::string writing_workbook();

// The export's own failures.
std::string no_artlev_rows();
std::string no_icc_rows();
std::string no_matches();
std::string out_of_memory();
std::string unknown_failure();

// The line of a failed export, with the failure's text unchanged.
std::string error(std::string_view message);
// The line of a finished export of `count` rows, with `output_path` as it was entered.
std::string exported(std::int64_t count, std::string_view output_path);

// The window's lines once the desktop was asked to open the workbook, and its boxes.
std::string opened();
std::string not_opened(std::string_view reason);
std::string failed_title();
std::string success_title();
std::string success_text(std::int64_t count);

}  // namespace mardevin::export_log
