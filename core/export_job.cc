#include "core/export_job.h"

#include <condition_variable>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "base/threads.h"
#include "core/export_log.h"
#include "core/workbook_thread.h"
#include "matching/export_rows.h"
#include "matching/workbook.h"
#include "tradefiles/decode.h"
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

// The bytes of all texts the workbook can hold for an ARTLEV text of `artlev_bytes`: every
// text is a field of its own record, and each row writes at most four numbers as texts.
constexpr std::uint64_t NUMBER_TEXT_BYTES_PER_ROW = 4 * 9;  // "-Infinity"
std::uint64_t text_bytes_bound(std::uint64_t artlev_bytes) {
  return artlev_bytes + NUMBER_TEXT_BYTES_PER_ROW * MAX_WORKBOOK_DATA_ROWS;
}

// The checks and lines of the cut tables, and their hand-over to the window.
void hand_over_tables(std::shared_ptr<const TextTable> artlev, std::shared_ptr<const TextTable> icc,
                      const ExportEventSink& send) {
  if (!artlev->has_rows()) throw std::runtime_error(export_log::no_artlev_rows());
  if (!icc->has_rows()) throw std::runtime_error(export_log::no_icc_rows());
  send(ExportEvent::log(export_log::parsed_artlev_rows(artlev->row_count())));
  send(ExportEvent::log(export_log::parsed_icc_rows(icc->row_count())));
  send(ExportEvent::tables(std::move(artlev), std::move(icc)));
}

// The check and lines of the matched rows, before the workbook is written.
void report_matches(std::size_t count, const ExportEventSink& send) {
  if (count == 0) throw std::runtime_error(export_log::no_matches());
  send(ExportEvent::log(export_log::matched_rows(count)));
  send(ExportEvent::log(export_log::writing_workbook()));
}

// The ARTLEV content as the reading thread inflates it, handed to the worker. The
// reading thread calls arrived() and ended(); the worker waits with next(). Once the
// worker gives back the content as it goes (see start_waiting), the reading thread waits
// in arrived() while it is far ahead of what the worker has taken, so that the content
// never lies in memory whole.
class ArrivingContent {
 public:
  void arrived(std::string_view content, std::size_t final_size) {
    std::unique_lock lock(mutex_);
    content_ = content;
    final_size_ = final_size;
    changed_.notify_one();
    taken_changed_.wait(lock, [&] { return !waits_ || content.size() <= taken_ + READ_AHEAD; });
  }
  // The content shown so far is void; its bytes are kept here, as rows and pieces of the
  // workbook may still view them, until release().
  void abandoned(std::string content) {
    std::lock_guard lock(mutex_);
    abandoned_ = std::move(content);
  }
  void release() {
    std::lock_guard lock(mutex_);
    abandoned_ = std::string();
  }
  void ended() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_one();
  }
  // From now on the reading thread waits for the worker, or goes on without waiting.
  void start_waiting() {
    std::lock_guard lock(mutex_);
    waits_ = true;
  }
  void stop_waiting() {
    {
      std::lock_guard lock(mutex_);
      waits_ = false;
    }
    taken_changed_.notify_one();
  }
  // Waits for more than `seen` bytes, or for the end of the read (then nothing).
  std::optional<std::string_view> next(std::size_t seen) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ || content_.size() > seen; });
    if (ended_) return std::nullopt;
    taken_ = content_.size();
    taken_changed_.notify_one();
    return content_;
  }
  // The size the content should reach, as the archive claims it.
  std::size_t final_size() {
    std::lock_guard lock(mutex_);
    return final_size_;
  }

 private:
  // How far the reading thread may run ahead of the worker.
  static constexpr std::size_t READ_AHEAD = std::size_t{32} << 20;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable taken_changed_;
  std::string_view content_;
  std::size_t final_size_ = 0;
  std::size_t taken_ = 0;
  bool waits_ = false;
  bool ended_ = false;
  std::string abandoned_;
};

// Cuts, matches and writes the ARTLEV content while it arrives, and keeps each step's
// first failure for its turn: the export reports failures in the order of its steps,
// whatever order they happen in here. Only where the content turns out to be exactly what
// was cut (see MemberBytes::observed) does any of this count; else the export starts over
// from the whole text.
class StreamedExport {
 public:
  StreamedExport(const TextTable* icc, std::string output_path, std::size_t expected_size)
      : cutter_(ARTLEV_LAYOUT, expected_size),
        workbook_(std::move(output_path), text_bytes_bound(expected_size)) {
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
      std::optional<ExportRow> row;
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

// Lets the reading thread go on and joins it, if it runs, when it goes out of scope.
class JoinOnExit {
 public:
  JoinOnExit(std::thread& thread, ArrivingContent& arriving)
      : thread_(thread), arriving_(arriving) {}
  ~JoinOnExit() {
    arriving_.stop_waiting();
    if (thread_.joinable()) thread_.join();
  }
  JoinOnExit(const JoinOnExit&) = delete;
  JoinOnExit& operator=(const JoinOnExit&) = delete;

 private:
  std::thread& thread_;
  ArrivingContent& arriving_;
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

// The export's steps; every failure leaves as an exception. A large deflated ARTLEV.txt is
// cut, matched and written while a second thread inflates it, on the bet that it is UTF-8
// (as decoding leaves it unchanged), else Windows-1252; the ICC file is read meanwhile,
// quietly. The log,
// the tables and every failure still come in the order of the steps above.
std::int64_t run_export_steps(const std::string& zip_path, const std::string& icc_path,
                              const std::string& output_path, const ExportEventSink& send) {
  send(ExportEvent::log(export_log::reading_artlev()));
  ArrivingContent arriving;
  MemberBytes artlev_bytes;
  std::exception_ptr read_failure;
  const auto read_artlev = [&] {
    try {
      artlev_bytes = read_artlev_bytes_from_zip(
          zip_path, {[&](std::string_view content, std::size_t final_size) {
                       arriving.arrived(content, final_size);
                     },
                     [&](std::string content) { arriving.abandoned(std::move(content)); }});
    } catch (...) {
      read_failure = std::current_exception();
    }
    arriving.ended();
  };
  std::thread reader = try_start_thread(read_artlev);
  if (!reader.joinable()) read_artlev();  // no second thread: read first, then go on as before
  // Should anything below fail while the read goes on, the read ends before what it
  // fills goes (the reading thread no longer waits for this one).
  const JoinOnExit join_reader(reader, arriving);

  // The ICC file meanwhile: matching needs its table from the first article on.
  std::shared_ptr<const TextTable> icc;
  std::exception_ptr icc_failure;
  try {
    icc = std::make_shared<const TextTable>(parse_icc_fixed_width(read_text_file(icc_path)));
  } catch (...) {
    icc_failure = std::current_exception();
  }

  // Until the read ends: cut, match and write what has arrived, as UTF-8 while it can be,
  // else as Windows-1252 from its start (decoding gives one of the two for most files).
  // The cutter's row index is reserved for the content that the first view shows to be
  // coming.
  std::optional<StreamedExport> streamed;
  std::optional<Windows1252Decoder> decoder;  // once the content has shown not to be UTF-8
  const auto stream = [&](std::string_view content, bool at_end) {
    if (!decoder) {
      if (!streamed) streamed.emplace(icc.get(), output_path, arriving.final_size());
      if (streamed->take(content, at_end)) return true;
      // With a byte order mark it may still be UTF-8: the whole text will tell.
      if (content.starts_with(UTF8_BYTE_ORDER_MARK)) return false;
      streamed.reset();  // its workbook, if any, is removed unfinished
      try {
        decoder.emplace(arriving.final_size());
      } catch (const std::exception&) {  // no room for a second text: decode it whole later
        return false;
      }
      streamed.emplace(icc.get(), output_path, decoder->capacity());
      arriving.start_waiting();
    }
    return decoder->decode(content) && streamed->take(decoder->text(), at_end);
  };
  bool streaming = true;
  for (std::size_t seen = 0; const auto content = arriving.next(seen);) {
    seen = content->size();
    if (streaming) streaming = stream(*content, false);
  }
  if (reader.joinable()) reader.join();  // it has ended: no longer in arrived()
  if (read_failure) std::rethrow_exception(read_failure);
  send(ExportEvent::log(export_log::reading_icc()));
  if (icc_failure) std::rethrow_exception(icc_failure);

  if (!streamed || !streaming || !artlev_bytes.observed || !stream(artlev_bytes.bytes, true)) {
    // The decoder gave back what it decoded, so only the archive still holds it all.
    const bool read_again = decoder && decoder->gave_back();
    streamed.reset();  // its workbook, if any, is removed unfinished
    decoder.reset();
    arriving.release();
    std::string text = read_again ? read_artlev_from_zip(zip_path)
                                  : decode_trade_text(std::move(artlev_bytes.bytes));
    return cut_match_and_write(std::move(text), std::move(icc), output_path, send);
  }
  // The rows being written view the table's text: `artlev` keeps it alive until the end.
  std::string text = decoder ? std::move(*decoder).take() : std::move(artlev_bytes.bytes);
  artlev_bytes.bytes = std::string();  // the undecoded content, where it was decoded
  const auto artlev = std::make_shared<const TextTable>(streamed->finish(std::move(text)));
  hand_over_tables(artlev, icc, send);
  return streamed->end(send);
}

}  // namespace

void export_worker(const std::string& zip_path, const std::string& icc_path,
                   const std::string& output_path, const ExportEventSink& send) {
  ExportEvent last;
  try {
    last = ExportEvent::done(run_export_steps(zip_path, icc_path, output_path, send));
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
