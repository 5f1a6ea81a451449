#pragma once
// The steps that both ways of an export (export_job.h) take alike once the files are read:
// the checks and log lines of the tables and of the matches, in their order, and the ICC
// file read quietly beside the archive. Each failure throws its one-line message. Called on
// the export's worker thread.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "core/export_job.h"
#include "tradefiles/text_table.h"

namespace mardevin::export_steps {

// The bytes of all texts the workbook can hold for an ARTLEV text of `artlev_bytes`.
std::uint64_t text_bytes_bound(std::uint64_t artlev_bytes);

// The checks and lines of the cut tables: no ARTLEV rows, no ICC rows, then both counts.
void report_tables(std::size_t artlev_rows, std::size_t icc_rows, const ExportEventSink& send);

// The check and lines of the matched rows, before the workbook is written.
void report_matches(std::size_t count, const ExportEventSink& send);

// The ICC table, or the failure that its step reports in its turn.
struct IccTable {
  std::shared_ptr<const TextTable> table;
  std::exception_ptr failure;
};
IccTable read_icc_table(const std::string& icc_path);

}  // namespace mardevin::export_steps
