#pragma once
// WorkbookThread writes the discount workbook on a thread of its own while the rows are
// still being found: rows arrive in batches through a short queue, so that making and
// compressing the worksheet's XML overlaps the matching.
//
// The first failure of any step is kept and ends the writing; rows after it are dropped,
// and finish() rethrows it. The workbook takes the target's place only at commit(); a
// WorkbookThread destroyed before that removes its unfinished file. The texts of rows given
// to add() (views of the ARTLEV text, or of the matcher's copies of the rows) must stay
// valid and unchanged until finish() returns or the WorkbookThread is destroyed.
//
// Threads: one thread (the export's worker) calls every member. The writing thread reads
// a row's texts only after the batch that holds it is handed over under the queue's mutex,
// so whatever the caller wrote there before add() is seen whole. Where no thread can start,
// add() writes on the caller's thread.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "matching/export_rows.h"
#include "matching/workbook.h"

namespace mardevin {

class WorkbookThread {
 public:
  // Rows per batch: a batch of 4096 rows is about 1 MB, and up to four batches are held at
  // once. An export that keeps the whole text (the window's) takes half of that: 2 MB less
  // beside the text, in no measurably longer time.
  static constexpr std::size_t BATCH_ROWS = 4096;
  static constexpr std::size_t SMALL_BATCH_ROWS = 2048;

  // `text_bytes_bound` as for WorkbookExport. The file is made with the first row.
  WorkbookThread(std::string output_path, std::uint64_t text_bytes_bound,
                 std::size_t batch_rows = BATCH_ROWS);
  ~WorkbookThread();
  WorkbookThread(const WorkbookThread&) = delete;
  WorkbookThread& operator=(const WorkbookThread&) = delete;

  // The next data row; at most MAX_WORKBOOK_DATA_ROWS of them.
  void add(const ExportRow& row);

  // Waits until every row added is written, then rethrows the first failure, if any.
  void finish();
  // Ends the workbook and puts it in place; after finish().
  void commit();

 private:
  struct Batch {
    std::vector<ExportRow> rows;
  };

  void hand_over_if_full();
  void hand_over(Batch batch);  // waits while the queue is full
  Batch take_spare();           // an empty batch, written before where there is one
  void run();                   // the writing thread
  void write(const Batch& batch);
  void stop();

  const std::string output_path_;
  const std::uint64_t text_bytes_bound_;
  const std::size_t batch_rows_;
  Batch filling_;

  std::mutex mutex_;
  std::condition_variable queue_changed_;
  std::deque<Batch> queue_;
  std::vector<Batch> spare_;  // written, emptied, to be filled again
  bool ended_ = false;
  std::thread thread_;

  // The writing thread's own, until it is joined.
  std::optional<WorkbookExport> workbook_;
  std::exception_ptr failure_;
};

}  // namespace mardevin
