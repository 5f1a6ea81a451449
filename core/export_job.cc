#include "core/export_job.h"

#include <exception>
#include <utility>

#include "matching/export_rows.h"
#include "matching/workbook.h"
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

// The export's steps; every failure leaves as an exception.
std::int64_t run_export_steps(const std::string& zip_path, const std::string& icc_path,
                              const std::string& output_path, const ExportEventSink& send) {
  send(ExportEvent::log("Reading ARTLEV.txt from ZIP..."));
  std::string artlev_text = read_artlev_from_zip(zip_path);
  send(ExportEvent::log("Reading ICC file..."));
  std::string icc_text = read_text_file(icc_path);

  auto artlev = std::make_shared<const TextTable>(parse_artlev_fixed_width(std::move(artlev_text)));
  auto icc = std::make_shared<const TextTable>(parse_icc_fixed_width(std::move(icc_text)));
  if (!artlev->has_rows()) throw std::runtime_error("No data rows were found in ARTLEV.txt.");
  if (!icc->has_rows()) throw std::runtime_error("No data rows were found in ICC file.");
  send(ExportEvent::log("Parsed ARTLEV rows: " + std::to_string(artlev->row_count())));
  send(ExportEvent::log("Parsed ICC rows: " + std::to_string(icc->row_count())));
  send(ExportEvent::tables(artlev, icc));

  // The rows view the tables' text; `artlev` and `icc` keep it alive until the end.
  const std::vector<ExportRow> export_rows = build_export_rows(*artlev, *icc);
  if (export_rows.empty())
    throw std::runtime_error("No matches found between ARTLEV and ICC data.");
  send(ExportEvent::log("Matched rows: " + std::to_string(export_rows.size())));
  send(ExportEvent::log("Writing XLSX file..."));
  export_to_xlsx(output_path, export_rows);
  return static_cast<std::int64_t>(export_rows.size());
}

}  // namespace

void export_worker(const std::string& zip_path, const std::string& icc_path,
                   const std::string& output_path, const ExportEventSink& send) {
  ExportEvent last;
  try {
    last = ExportEvent::done(run_export_steps(zip_path, icc_path, output_path, send));
  } catch (const std::bad_alloc&) {
    last = ExportEvent::error("Not enough memory to finish the export.");
  } catch (const std::exception& failure) {
    last = ExportEvent::error(failure.what());
  } catch (...) {
    last = ExportEvent::error("The export failed for an unknown reason.");
  }
  send(std::move(last));
}

}  // namespace mardevin
