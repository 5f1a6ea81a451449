#include "core/export_job.h"

#include <exception>
#include <optional>
#include <utility>

#include "core/export_log.h"
#include "core/export_steps.h"
#include "core/inputs.h"
#include "core/piece_export.h"
#include "core/workbook_thread.h"
#include "matching/export_rows.h"
#include "matching/workbook.h"
#include "tradefiles/arriving_text.h"
#include "tradefiles/fixed_width.h"
#include "tradefiles/layouts.h"
#include "tradefiles/readers.h"

namespace mardevin {

ExportEvent ExportEvent::log(std::string text) {
  ExportEvent event;
  event.event_type = Type::log;
  event.text = std::move(text);
  return event;
}

ExportEvent ExportEvent::error(std::string text) {
  ExportEvent event;
  event.event_type = Type::error;
  event.text = std::move(text);
  return event;
}

ExportEvent ExportEvent::done(std::int64_t count) {
  ExportEvent event;
  event.event_type = Type::done;
  event.count = count;
  return event;
}

ExportEvent ExportEvent::tables(std::shared_ptr<const TextTable> artlev,
                                std::shared_ptr<const TextTable> icc) {
  ExportEvent event;
  event.event_type = Type::tables;
  event.artlev_table = std::move(artlev);
  event.icc_table = std::move(icc);
  return event;
}

void ExportQueue::push(ExportEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::optional<ExportEvent> ExportQueue::try_pop() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  ExportEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

namespace {

using export_steps::IccTable;
using export_steps::read_icc_table;
using export_steps::report_matches;
using export_steps::text_bytes_bound;

// The checks and lines of the cut tables, and their hand-over to the window.
void hand_over_tables(std::shared_ptr<const TextTable> artlev, std::shared_ptr<const TextTable> icc,
                      const ExportEventSink& send) {
  export_steps::report_tables(artlev->row_count(), icc->row_count(), send);
  send(ExportEvent::tables(std::move(artlev), std::move(icc)));
}

// Cuts, matches and writes the views of the arriving ARTLEV text, and keeps each step's
// first failure for its turn: the export reports failures in the order of its steps,
// whatever order they happen in here. Only where it takes the complete text does any of
// this count; else it is dropped (its workbook removed) and the steps run on the whole
// text.
class StreamedExport {
 public:
  StreamedExport(const TextTable* icc, std::string output_path, std::size_t expected_size)
      : cutter_(ARTLEV_LAYOUT, expected_size),
        workbook_(std::move(output_path), text_bytes_bound(expected_size),
                  WorkbookThread::SMALL_BATCH_ROWS) {
    if (icc == nullptr) return;  // the ICC file failed: that ends the export anyway
    try {
      matcher_.emplace(cutter_.table().headers(), *icc);
    } catch (...) {
      match_failure_ = std::current_exception();
    }
  }

  // Cuts and matches what is complete of `content`; false once it cannot be cut as it is.
  bool take(std::string_view content, bool at_end) {
    if (!cutter_.cut(content, at_end)) return false;
    const TextTable& artlev = cutter_.table();
    for (; matched_up_to_ < artlev.row_count() && matcher_ && !match_failure_; ++matched_up_to_) {
      const ExportRow* row = nullptr;
      try {
        row = matcher_->match(artlev, matched_up_to_);
      } catch (...) {
        match_failure_ = std::current_exception();
        break;
      }
      if (row) write(*row);
    }
    return true;
  }

  TextTable finish(std::string text) { return std::move(cutter_).finish(std::move(text)); }

  // Waits for the rows handed to the workbook thread, which view the text, where the export
  // fails after finish(): the text may go then. The workbook goes unfinished, as it does.
  void stop_writing() {
    try {
      workbook_.finish();
    } catch (...) {  // the export's own failure is the one reported
    }
  }

  // The steps after the tables are handed over, in their order.
  std::int64_t end(const ExportEventSink& send) {
    if (match_failure_) std::rethrow_exception(match_failure_);
    report_matches(matched_, send);
    check_fits_one_worksheet(matched_);
    workbook_.finish();
    workbook_.commit();
    return static_cast<std::int64_t>(matched_);
  }

 private:
  void write(const ExportRow& row) {
    // The file is made with the first row, so that an export without one touches none.
    if (++matched_ <= MAX_WORKBOOK_DATA_ROWS) workbook_.add(row);
  }

  FixedWidthCutter cutter_;
  std::optional<ExportRowMatcher> matcher_;
  WorkbookThread workbook_;
  std::size_t matched_up_to_ = 0;  // ARTLEV rows matched so far
  std::size_t matched_ = 0;        // rows exported so far
  std::exception_ptr match_failure_;
};

// The steps after both files are read, one after another, on the whole texts.
std::int64_t cut_match_and_write(std::string artlev_text, std::shared_ptr<const TextTable> icc,
                                 const std::string& output_path, const ExportEventSink& send) {
  auto artlev = std::make_shared<const TextTable>(parse_artlev_fixed_width(std::move(artlev_text)));
  hand_over_tables(artlev, icc, send);

  // The rows view the tables' text; `artlev` and `icc` keep it alive until the end.
  const std::vector<ExportRow> export_rows = build_export_rows(*artlev, *icc);
  report_matches(export_rows.size(), send);
  export_to_xlsx(output_path, export_rows);
  return static_cast<std::int64_t>(export_rows.size());
}

// The one loop over what arrives: cuts, matches and writes each view of the ARTLEV text,
// and starts over as Windows-1252 once, where the text cannot be cut as UTF-8. Leaves in
// `streamed` the export that took the complete text, else nothing: the text is then to be
// made whole. The cutter's row index is reserved for the text that the first view shows
// to be coming.
void stream_as_it_arrives(ArrivingText& artlev, const TextTable* icc,
                          const std::string& output_path, std::optional<StreamedExport>& streamed) {
  while (const std::optional<ArrivingText::View> view = artlev.next()) {
    if (!streamed) streamed.emplace(icc, output_path, artlev.expected_size());
    if (streamed->take(view->text, view->complete)) {
      if (view->complete) return;
      continue;
    }
    streamed.reset();  // its workbook, if any, is removed unfinished
    if (!artlev.start_over_as_windows_1252()) break;
  }
  streamed.reset();
}

// The steps after the read of an export that was streamed to its end.
std::int64_t finish_streamed(StreamedExport& streamed, std::string artlev_text,
                             std::shared_ptr<const TextTable> icc, const ExportEventSink& send) {
  // The rows being written view the table's text: `artlev` keeps it alive until the end,
  // and where a step fails, until they are written.
  const auto artlev = std::make_shared<const TextTable>(streamed.finish(std::move(artlev_text)));
  try {
    hand_over_tables(artlev, std::move(icc), send);
    return streamed.end(send);
  } catch (...) {
    streamed.stop_writing();
    throw;
  }
}

// The export's steps; every failure leaves as an exception. The ARTLEV text is cut,
// matched and written while the reading thread still inflates it, and the ICC file is read
// meanwhile, quietly; the log, the tables and every failure still come in the order of the
// steps (core/export_log.h says why).
std::int64_t run_export_steps(const std::string& zip_path, const std::string& icc_path,
                              const std::string& output_path, const ExportEventSink& send) {
  check_output_is_no_input(zip_path, icc_path, output_path);  // before anything is written
  send(ExportEvent::log(export_log::reading_artlev()));
  ArrivingText artlev(zip_path);
  const IccTable icc = read_icc_table(icc_path);  // matching needs it from the first article

  std::optional<StreamedExport> streamed;
  stream_as_it_arrives(artlev, icc.table.get(), output_path, streamed);
  artlev.wait_for_read();
  send(ExportEvent::log(export_log::reading_icc()));
  if (icc.failure) std::rethrow_exception(icc.failure);

  if (streamed) return finish_streamed(*streamed, artlev.take_shown_text(), icc.table, send);
  return cut_match_and_write(artlev.take_whole_text(), icc.table, output_path, send);
}

}  // namespace

void export_worker(const std::string& zip_path, const std::string& icc_path,
                   const std::string& output_path, const ExportEventSink& send, ExportKeeps keeps,
                   const ZipReadOptions& piece_options) {
  ExportEvent last;
  try {
    last = ExportEvent::done(
        keeps == ExportKeeps::tables
            ? run_export_steps(zip_path, icc_path, output_path, send)
            : export_in_pieces(zip_path, icc_path, output_path, send, piece_options));
  } catch (const std::bad_alloc&) {
    last = ExportEvent::error(export_log::out_of_memory());
  } catch (const std::exception& failure) {
    last = ExportEvent::error(failure.what());
  } catch (...) {
    last = ExportEvent::error(export_log::unknown_failure());
  }
  send(std::move(last));
}

}  // namespace mardevin
