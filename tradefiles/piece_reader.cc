#include "tradefiles/piece_reader.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

namespace mardevin {
namespace {

// What the reading thread tells the caller's, in the order of the read.
struct ReadEvent {
  enum class Type { started, piece, start_over, ended };
  Type type = Type::ended;
  std::string_view piece;
  std::uint64_t claimed_size = 0;
  bool observable = false;

  static ReadEvent of(Type type) {
    ReadEvent event;
    event.type = type;
    return event;
  }
};

// Thrown on the reading thread to end its read once the caller stops taking pieces.
struct ReadStopped {};

// The queue between the two threads, and the pieces in use: the reader waits while
// PIECE_RING - 1 pieces are handed over and not let go of, as LinePieces writes the next
// buffer of its ring over the oldest of them.
class ReadChannel {
 public:
  // The reading thread's.
  void push(const ReadEvent& event) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) throw ReadStopped{};
      events_.push_back(event);
    }
    changed_.notify_all();
  }

  // False, and the piece not handed over, where the caller asked for the content again.
  bool push_piece(std::string_view piece) {
    std::unique_lock lock(mutex_);
    if (stopped_) throw ReadStopped{};
    if (again_) {
      again_ = false;
      return false;
    }
    ReadEvent event = ReadEvent::of(ReadEvent::Type::piece);
    event.piece = piece;
    events_.push_back(event);
    ++in_use_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return stopped_ || in_use_ < PIECE_RING; });
    if (stopped_) throw ReadStopped{};
    return true;
  }

  // After the last piece: false where the caller asked for the content again, once it has
  // let go of every piece (the last ones were handed over before it could ask).
  bool settled() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopped_ || in_use_ == 0; });
    if (stopped_) throw ReadStopped{};
    return !std::exchange(again_, false);
  }

  // The caller's.
  ReadEvent pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !events_.empty(); });
    ReadEvent event = events_.front();
    events_.pop_front();
    return event;
  }

  // The piece last popped is no longer used.
  void let_go() {
    {
      std::lock_guard lock(mutex_);
      --in_use_;
    }
    changed_.notify_all();
  }

  void ask_again() {
    std::lock_guard lock(mutex_);
    again_ = true;
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ReadEvent> events_;
  std::size_t in_use_ = 0;  // pieces handed over and not let go of
  bool again_ = false;
  bool stopped_ = false;
};

}  // namespace

void read_artlev_pieces_beside(const std::string& zip_path, const PieceSink& sink,
                               const ZipReadOptions& options, const ThreadStart& start) {
  ReadChannel channel;
  LinePieces pieces(
      options.piece_size, PIECE_RING,
      [&](std::string_view piece) { return channel.push_piece(piece); },
      [&] { return channel.settled(); });
  std::exception_ptr read_failure;
  const PieceSink reader_sink{
      [&](std::uint64_t claimed_size, bool observable) {
        channel.push({ReadEvent::Type::started, {}, claimed_size, observable});
      },
      {},
      [&] { channel.push(ReadEvent::of(ReadEvent::Type::start_over)); }};
  std::thread reader = try_start_thread(
      [&] {
        try {
          read_artlev_pieces_into(zip_path, pieces, reader_sink, options);
        } catch (const ReadStopped&) {
          return;  // nobody takes the end
        } catch (...) {
          read_failure = std::current_exception();
        }
        try {
          channel.push(ReadEvent::of(ReadEvent::Type::ended));
        } catch (const ReadStopped&) {
        }
      },
      start);
  if (!reader.joinable()) {
    read_artlev_pieces_from_zip(zip_path, sink, options);
    return;
  }

  try {
    bool dropping = false;  // the pieces read behind one that asked for the content again
    for (ReadEvent event = channel.pop(); event.type != ReadEvent::Type::ended;
         event = channel.pop()) {
      switch (event.type) {
        case ReadEvent::Type::started:
          dropping = false;
          if (sink.started) sink.started(event.claimed_size, event.observable);
          break;
        case ReadEvent::Type::piece:
          if (!dropping && !sink.piece(event.piece)) {
            dropping = true;
            channel.ask_again();
          }
          channel.let_go();
          break;
        case ReadEvent::Type::start_over:
          if (sink.start_over) sink.start_over();
          break;
        case ReadEvent::Type::ended: break;
      }
    }
  } catch (...) {
    channel.stop();
    reader.join();
    throw;
  }
  reader.join();
  if (read_failure) std::rethrow_exception(read_failure);
}

}  // namespace mardevin
