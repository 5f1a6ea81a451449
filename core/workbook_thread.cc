/*
 * Rows gather in a batch that belongs to the caller alone; a full one moves through the bounded
 * queue to the writing thread, which empties it and returns it as a spare. The mutex guards the
 * queue, the spares and the end flag, and one condition variable serves waits in both directions.
 * The workbook and the kept failure have no lock, so the caller reads them only once stop() has
 * joined the thread.
 */
#include "core/workbook_thread.h"

#include <utility>

#include "base/threads.h"

namespace mardevin {
namespace {

// Batches the queue holds, beside the one being filled and the one being written.
constexpr std::size_t QUEUED_BATCHES = 2;

}  // namespace

WorkbookThread::WorkbookThread(std::string output_path, std::uint64_t text_bytes_bound,
                               std::size_t batch_rows)
    : output_path_(std::move(output_path)),
      text_bytes_bound_(text_bytes_bound),
      batch_rows_(batch_rows) {
  filling_ = take_spare();
  thread_ = try_start_thread([this] { run(); });  // where refused, add() writes each batch
}

WorkbookThread::~WorkbookThread() { stop(); }

void WorkbookThread::add(const ExportRow& row) {
  filling_.rows.push_back(row);
  hand_over_if_full();
}

void WorkbookThread::hand_over_if_full() {
  if (filling_.rows.size() < batch_rows_) return;
  hand_over(std::move(filling_));
  filling_ = take_spare();
}

void WorkbookThread::finish() {
  if (!filling_.rows.empty()) hand_over(std::move(filling_));
  filling_ = Batch();
  stop();
  if (failure_) std::rethrow_exception(failure_);
}

void WorkbookThread::commit() {
  if (workbook_) workbook_->commit();
}

void WorkbookThread::hand_over(Batch batch) {
  // Without a thread nothing would drain the queue, and the wait below would never end once it
  // held two batches.
  if (!thread_.joinable()) {
    write(batch);
    return;
  }
  {
    std::unique_lock lock(mutex_);
    queue_changed_.wait(lock, [this] { return queue_.size() < QUEUED_BATCHES; });
    queue_.push_back(std::move(batch));
  }
  queue_changed_.notify_all();
}

void WorkbookThread::run() {
  for (;;) {
    Batch batch;
    {
      std::unique_lock lock(mutex_);
      queue_changed_.wait(lock, [this] { return ended_ || !queue_.empty(); });
      // Testing the queue, not ended_, lets batches handed over before stop() still be written.
      if (queue_.empty()) return;  // ended, and nothing left
      batch = std::move(queue_.front());
      queue_.pop_front();
    }
    queue_changed_.notify_all();
    write(batch);
    batch.rows.clear();
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(batch));  // the worker fills it again: no fresh memory
  }
}

WorkbookThread::Batch WorkbookThread::take_spare() {
  Batch batch;
  {
    std::lock_guard lock(mutex_);
    if (!spare_.empty()) {
      batch = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  batch.rows.reserve(batch_rows_);
  return batch;
}

void WorkbookThread::write(const Batch& batch) {
  // After a failure batches are still taken and dropped, so a caller waiting for room in the queue
  // is not stuck.
  if (failure_) return;
  try {
    if (!workbook_) workbook_.emplace(output_path_, text_bytes_bound_);
    workbook_->add_all(batch.rows);
  } catch (...) {
    failure_ = std::current_exception();
    workbook_.reset();  // removes the unfinished file now
  }
}

void WorkbookThread::stop() {
  // Also the way out for the destructor after finish(), as a joined thread is no longer joinable.
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  queue_changed_.notify_all();
  thread_.join();
}

}  // namespace mardevin
