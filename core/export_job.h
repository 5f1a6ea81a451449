#pragma once
// The export sequence that the desktop's worker thread and `mardevin-cli export` both run,
// and the queue that carries its events to the UI thread. No Qt here.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tradefiles/readers.h"
#include "tradefiles/text_table.h"

namespace mardevin {

// One message from the export worker. "log" and "error" carry `text`, "done" carries
// `count` (rows written); "tables" hands over the two tables just cut, for the window to
// store in order with the log lines. "error" and "done" are terminal: exactly one of them
// is the last event of an export.
struct ExportEvent {
  enum class Type { log, error, done, tables };

  Type event_type = Type::log;
  std::string text;
  std::int64_t count = 0;
  std::shared_ptr<const TextTable> artlev_table;
  std::shared_ptr<const TextTable> icc_table;

  static ExportEvent log(std::string text);
  static ExportEvent error(std::string text);
  static ExportEvent done(std::int64_t count);
  static ExportEvent tables(std::shared_ptr<const TextTable> artlev,
                            std::shared_ptr<const TextTable> icc);
};

// An unbounded thread-safe FIFO of events: any thread may push without waiting, any thread
// may take without waiting.
class ExportQueue {
 public:
  void push(ExportEvent event);
  std::optional<ExportEvent> try_pop();

 private:
  std::mutex mutex_;
  std::deque<ExportEvent> events_;
};

using ExportEventSink = std::function<void(ExportEvent)>;

// What the front end keeps of an export besides its workbook.
enum class ExportKeeps {
  tables,   // the window: the two tables come in the "tables" event
  nothing,  // mardevin-cli: no "tables" event, and the ARTLEV text never lies in memory
            // whole: it is cut, matched and written piece by piece (core/piece_export.h)
};

// Reads both files, cuts them, hands the tables over (where `keeps` them), matches and
// writes the workbook, reporting every step through `send` with the texts of
// core/export_log.h: the same events either way, but for "tables". `piece_options` are
// how the export that keeps nothing reads (tests make its pieces small). Never throws:
// any failure becomes the one "error" event that ends the sequence; success ends with
// "done". `send` is called on the calling thread only, in the order of the steps.
//
// Threads: the caller's (the window's export worker, or mardevin-cli's main thread) runs
// the steps; a large archive is cut, matched and written while the threads below work
// beside it, each started by base/threads.h, and each has ended when the function returns:
//  - the reading thread, which inflates ARTLEV.txt: joined by its ArrivingText (where
//    the export keeps nothing, before read_artlev_pieces_beside returns);
//  - the prefault threads of the buffer it is inflated into: each joined by its
//    BackHalfPrefault before the buffer grows on (none where the export keeps nothing);
//  - the workbook thread, which makes the worksheet's XML: joined by its WorkbookThread;
//  - the compression workers of the workbook: joined by their ParallelDeflate.
// Where the system refuses one, the thread that asked does its work.
void export_worker(const std::string& zip_path, const std::string& icc_path,
                   const std::string& output_path, const ExportEventSink& send,
                   ExportKeeps keeps = ExportKeeps::tables,
                   const ZipReadOptions& piece_options = ZipReadOptions());

}  // namespace mardevin
