/*
 * Turns row counts into either log events or a thrown export_log text, so a step that fails sends
 * none of its own lines. The ICC reader instead returns its failure as a value, for the caller to
 * raise later.
 */
#include "core/export_steps.h"

#include <stdexcept>

#include "core/export_log.h"
#include "matching/workbook.h"
#include "tradefiles/layouts.h"
#include "tradefiles/readers.h"

namespace mardevin::export_steps {
// Every text is a field of its own record, and the numbers written as texts come on top.
std::uint64_t text_bytes_bound(std::uint64_t artlev_bytes) {
  return artlev_bytes + NUMBER_TEXT_BYTES_PER_ROW * MAX_WORKBOOK_DATA_ROWS;
}

void report_tables(std::size_t artlev_rows, std::size_t icc_rows, const ExportEventSink& send) {
  // Both checks come before the first send; with both tables empty, the ARTLEV text wins.
  if (artlev_rows == 0) throw std::runtime_error(export_log::no_artlev_rows());
  if (icc_rows == 0) throw std::runtime_error(export_log::no_icc_rows());
  send(ExportEvent::log(export_log::parsed_artlev_rows(artlev_rows)));
  send(ExportEvent::log(export_log::parsed_icc_rows(icc_rows)));
}

void report_matches(std::size_t count, const ExportEventSink& send) {
  if (count == 0) throw std::runtime_error(export_log::no_matches());
  send(ExportEvent::log(export_log::matched_rows(count)));
  send(ExportEvent::log(export_log::writing_workbook()));
}

IccTable read_icc_table(const std::string& icc_path) {
  try {
    return {std::make_shared<const TextTable>(parse_icc_fixed_width(read_text_file(icc_path))),
            nullptr};
  } catch (...) {
    // Exactly one member is set, so check failure before using table; the exception keeps its type
    // when rethrown.
    return {nullptr, std::current_exception()};
  }
}

}  // namespace mardevin::export_steps
