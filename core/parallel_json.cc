#include "core/parallel_json.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mardevin {
namespace {

// The rows whose text sizes the pieces: enough to even out a few odd rows.
constexpr std::size_t SAMPLED_ROWS = 64;
// Pieces made or waiting per worker: one being made while one waits for the caller.
constexpr std::size_t PIECES_PER_WORKER = 2;

// Where each piece starts and ends, in lines of the text (JsonLines): piece 0 holds "["
// and the first rows, each further piece the next rows, the last one also "]".
class PiecePlan {
 public:
  PiecePlan(const JsonLines& lines, std::size_t row_count, std::size_t piece_bytes)
      : lines_(lines) {
    if (row_count == 0) return;  // the one line "[]"
    const std::size_t sampled = std::min(row_count, SAMPLED_ROWS);
    const std::size_t sample_bytes = lines.lines_bytes(1, 1 + sampled * lines.lines_per_row());
    // Each row also takes the line feed that joins it to the line before.
    const std::size_t row_bytes = std::max<std::size_t>(1, sample_bytes / sampled + 1);
    rows_per_piece_ = std::max<std::size_t>(1, piece_bytes / row_bytes);
    count_ = (row_count + rows_per_piece_ - 1) / rows_per_piece_;
  }

  std::size_t count() const { return count_; }

  // Replaces `out` with the text of piece `index`: a line feed joins it to the piece before.
  void make(std::size_t index, std::string& out) const {
    out.clear();
    if (index > 0) out += '\n';
    lines_.append_lines(out, first_line(index),
                        index + 1 == count_ ? lines_.line_count() : first_line(index + 1));
  }

 private:
  std::size_t first_line(std::size_t index) const {
    return index == 0 ? 0 : 1 + index * rows_per_piece_ * lines_.lines_per_row();
  }

  const JsonLines& lines_;
  std::size_t rows_per_piece_ = 1;
  std::size_t count_ = 1;
};

// The pieces between the workers and the caller: a ring of slots, piece i in slot
// i % slots. A worker takes the next piece only while its slot is free, that is while it
// is fewer than `slots` ahead of the pieces handed on.
class PieceRing {
 public:
  PieceRing(const PiecePlan& plan, std::size_t slots) : plan_(plan), slots_(slots) {}

  // A worker's loop: makes pieces until none is left or the ring stops.
  void work() {
    for (;;) {
      std::size_t index;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
          return stopped_ || next_ >= plan_.count() || next_ < handed_ + slots_.size();
        });
        if (stopped_ || next_ >= plan_.count()) return;
        index = next_++;
      }
      Slot& slot = slots_[index % slots_.size()];
      try {
        plan_.make(index, slot.text);
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
        stopped_ = true;
        changed_.notify_all();
        return;
      }
      std::lock_guard lock(mutex_);
      slot.ready = true;
      changed_.notify_all();
    }
  }

  // The caller's loop: hands every piece on in order, once its worker has made it.
  void hand_on(const JsonSink& sink) {
    for (std::size_t index = 0; index < plan_.count(); ++index) {
      Slot& slot = slots_[index % slots_.size()];
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return slot.ready || failure_; });
        if (failure_) std::rethrow_exception(failure_);
      }
      sink(slot.text);
      std::lock_guard lock(mutex_);
      slot.ready = false;
      ++handed_;
      changed_.notify_all();
    }
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  struct Slot {
    std::string text;
    bool ready = false;
  };

  const PiecePlan& plan_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  std::size_t next_ = 0;    // the next piece for a worker to make
  std::size_t handed_ = 0;  // pieces handed on
  bool stopped_ = false;
  std::exception_ptr failure_;
};

// Stops the ring and joins its workers however the caller's loop ends.
class Workers {
 public:
  // Room for every thread first: a started one must never be lost to a failed push_back.
  Workers(PieceRing& ring, unsigned count) : ring_(ring) { threads_.reserve(count); }
  ~Workers() {
    ring_.stop();
    for (std::thread& thread : threads_) thread.join();
  }
  void add(std::thread thread) {
    if (thread.joinable()) threads_.push_back(std::move(thread));
  }
  bool empty() const { return threads_.empty(); }

 private:
  PieceRing& ring_;
  std::vector<std::thread> threads_;
};

}  // namespace

void write_table_json_in_parallel(const TextTable& table, const JsonSink& sink, unsigned workers,
                                  std::size_t piece_bytes, const ThreadStart& start) {
  const JsonLines lines(table);
  const PiecePlan plan(lines, table.row_count(), piece_bytes);
  if (workers > 0 && plan.count() > 1) {
    PieceRing ring(plan, std::size_t{workers} * PIECES_PER_WORKER);
    Workers threads(ring, workers);
    for (unsigned i = 0; i < workers; ++i)
      threads.add(try_start_thread([&ring] { ring.work(); }, start));
    if (!threads.empty()) {
      ring.hand_on(sink);
      return;
    }
  }
  std::string piece;
  for (std::size_t index = 0; index < plan.count(); ++index) {
    plan.make(index, piece);
    sink(piece);
  }
}

}  // namespace mardevin
