#include "tradefiles/line_pieces.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tradefiles/bytes.h"
#include "tradefiles/huge_pages.h"

namespace mardevin {
namespace {

// Gives a buffer of the ring `size` writable bytes. Fresh memory is asked to come in huge
// pages before it is first touched: the ring's buffers are some megabytes each, which in
// 4 KiB pages cost thousands of page faults.
void size_buffer(std::string& buffer, std::size_t size) {
  if (buffer.capacity() < size) {
    buffer.reserve(size);
    advise_huge_pages(buffer.data(), buffer.capacity());
  }
  buffer.resize(size);
}

}  // namespace

LinePieces::LinePieces(std::size_t piece_size, std::size_t ring_size, Consumer consumer,
                       Settle settle)
    : piece_size_(std::max<std::size_t>(piece_size, 1)),
      consumer_(std::move(consumer)),
      settle_(std::move(settle)),
      buffers_(std::max<std::size_t>(ring_size, 1)) {
  size_buffer(buffer(), HISTORY + piece_size_);
}

bool LinePieces::make_room() {
  if (filled_ < buffer().size()) return true;
  const std::size_t end = last_line_end(std::max(piece_start_, searched_));
  searched_ = filled_;
  if (end != std::string_view::npos && !hand_over(end)) return false;
  // A line longer than the buffer, or a partial line that leaves too little room after it.
  if (buffer().size() - filled_ < piece_size_) size_buffer(buffer(), filled_ + piece_size_);
  return true;
}

void LinePieces::add(std::size_t count) {
  filled_ += count;
  added_ += count;
}

bool LinePieces::finish() {
  if (filled_ > piece_start_ && !hand_over(filled_)) return false;
  const bool settled = !settle_ || settle_();
  start_over();
  return settled;
}

void LinePieces::start_over() {
  piece_start_ = filled_ = searched_ = 0;
  added_ = 0;
}

std::size_t LinePieces::last_line_end(std::size_t from) const {
  for (std::size_t i = filled_; i > from; --i) {
    if (is_ascii_line_break(static_cast<unsigned char>(buffers_[current_][i - 1]))) return i;
  }
  return std::string_view::npos;
}

bool LinePieces::hand_over(std::size_t end) {
  const std::string& written = buffer();
  if (!consumer_(std::string_view(written.data() + piece_start_, end - piece_start_))) {
    start_over();
    return false;
  }
  // The partial line after the piece, and the history, go in front of the next bytes, in
  // the next buffer of the ring, which no piece views any more.
  const std::size_t keep_from = std::min(end, filled_ > HISTORY ? filled_ - HISTORY : 0);
  const std::size_t kept = filled_ - keep_from;
  const std::size_t next = (current_ + 1) % buffers_.size();
  std::string& following = buffers_[next];
  if (following.size() < kept + piece_size_)
    size_buffer(following, std::max(written.size(), kept + piece_size_));
  std::memmove(following.data(), written.data() + keep_from, kept);
  current_ = next;
  piece_start_ = end - keep_from;
  filled_ = kept;
  searched_ = filled_;
  return true;
}

}  // namespace mardevin
