#pragma once
// LinePieces hands content that is read into one reused buffer to a consumer in pieces
// that each end right after an ASCII line break (the last one: where the content ends),
// so that no more than some megabytes of it ever lie in memory, however large it is.
//
// The reader writes into room() and reports what it wrote with add(). When the buffer is
// full, the complete lines in it go to the consumer as one piece, and the rest (the partial
// last line, and at least the last HISTORY bytes, which deflate's back-references may
// still reach) moves to the buffer's front, where the reader goes on after it; a line
// longer than the buffer grows the buffer. So the pieces, one after another, are exactly
// the content, and the bytes right before room() are always the last ones written.
//
// A piece is a view into the buffer that is valid only during the consumer's call:
// nothing made from it may keep viewing it. One thread uses the object; the consumer runs
// on it. Only growing the buffer can fail (std::bad_alloc).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mardevin {

class LinePieces {
 public:
  // Takes the next piece; false to have the content read again from its first byte.
  using Consumer = std::function<bool(std::string_view piece)>;

  // Deflate's back-references reach this far back into what was written before.
  static constexpr std::size_t HISTORY = std::size_t{32} << 10;

  // Pieces of about `piece_size` bytes (at least one) go to `consumer`.
  LinePieces(std::size_t piece_size, Consumer consumer);

  // Makes room for at least one more byte, handing the complete lines to the consumer
  // where the buffer is full. False, with nothing kept, where the consumer asked to start
  // over: the next byte added is the content's first again.
  bool make_room();
  // The room for the next bytes, after make_room().
  char* room() { return buffer_.data() + filled_; }
  std::size_t room_size() const { return buffer_.size() - filled_; }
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

  const std::size_t piece_size_;
  const Consumer consumer_;
  std::string buffer_;           // size(): its writable bytes
  std::size_t piece_start_ = 0;  // where the next piece starts
  std::size_t filled_ = 0;       // bytes written
  std::size_t searched_ = 0;     // [piece_start_, searched_) holds no line break
  std::uint64_t added_ = 0;
};

}  // namespace mardevin
