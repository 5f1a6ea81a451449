#pragma once
// LinePieces hands content that is read into a small ring of reused buffers to a consumer
// in pieces that each end right after an ASCII line break (the last one: where the content
// ends), so that no more than some megabytes of it ever lie in memory, however large it is.
//
// The reader writes into room() and reports what it wrote with add(). When the buffer is
// full, the complete lines in it go to the consumer as one piece, and the rest (the partial
// last line, and at least the last HISTORY bytes, which deflate's back-references may
// still reach) is copied to the front of the ring's next buffer, where the reader goes on
// after it; a line longer than a buffer grows the buffer. So the pieces, one after another,
// are exactly the content, and the bytes right before room() are always the last ones
// written.
//
// A piece is a view into its buffer, which is written again once `ring_size` - 1 more
// pieces have been handed over: until then the piece stays valid, and nothing made from it
// may view it after that. With a ring of one, a piece is valid only during the consumer's
// call. One thread (the reader's) calls every member, the consumer included; the consumer
// may pass a piece to another thread, which must let go of it in time (piece_reader.h). Only
// growing a buffer can fail (std::bad_alloc).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mardevin {

class LinePieces {
 public:
  // Takes the next piece; false to have the content read again from its first byte.
  using Consumer = std::function<bool(std::string_view piece)>;

  // Deflate's back-references reach this far back into what was written before.
  static constexpr std::size_t HISTORY = std::size_t{32} << 10;

  // Once the consumer is done with every piece: false where it asked to start over.
  using Settle = std::function<bool()>;

  // Pieces of about `piece_size` bytes (at least one) go to `consumer`, from a ring of
  // `ring_size` buffers (at least one). A consumer that answers for a piece only later
  // (on another thread) gives `settle`, which finish() asks for the answer on the last
  // pieces.
  LinePieces(std::size_t piece_size, std::size_t ring_size, Consumer consumer, Settle settle = {});

  // Makes room for at least one more byte, handing the complete lines to the consumer
  // where the buffer is full. False, with nothing kept, where the consumer asked to start
  // over: the next byte added is the content's first again.
  bool make_room();
  // The room for the next bytes, after make_room().
  char* room() { return buffer().data() + filled_; }
  std::size_t room_size() const { return buffers_[current_].size() - filled_; }
  // `count` bytes were written at room().
  void add(std::size_t count);

  // Hands the rest of the content to the consumer, where there is any: the content has
  // ended. False where the consumer asked to start over (as make_room).
  bool finish();
  // Forgets the content: the next byte added is its first again.
  void start_over();

  // The bytes added since the content's first.
  std::uint64_t size() const { return added_; }

 private:
  // The position right after the last ASCII line break in [from, filled_), or npos.
  std::size_t last_line_end(std::size_t from) const;
  bool hand_over(std::size_t end);
  std::string& buffer() { return buffers_[current_]; }

  const std::size_t piece_size_;
  const Consumer consumer_;
  const Settle settle_;
  std::vector<std::string> buffers_;  // size(): each one's writable bytes
  std::size_t current_ = 0;           // the buffer written
  std::size_t piece_start_ = 0;       // where the next piece starts
  std::size_t filled_ = 0;            // bytes written
  std::size_t searched_ = 0;          // [piece_start_, searched_) holds no line break
  std::uint64_t added_ = 0;
};

}  // namespace mardevin
