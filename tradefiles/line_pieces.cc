#include "tradefiles/line_pieces.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tradefiles/bytes.h"

namespace mardevin {

LinePieces::LinePieces(std::size_t piece_size, Consumer consumer)
    : piece_size_(std::max<std::size_t>(piece_size, 1)), consumer_(std::move(consumer)) {
  buffer_.resize(HISTORY + piece_size_);
}

bool LinePieces::make_room() {
  if (filled_ < buffer_.size()) return true;
  const std::size_t end = last_line_end(std::max(piece_start_, searched_));
  searched_ = filled_;
  if (end != std::string_view::npos && !hand_over(end)) return false;
  // A line longer than the buffer, or a partial line that leaves too little room after it.
  if (buffer_.size() - filled_ < piece_size_) buffer_.resize(filled_ + piece_size_);
  return true;
}

void LinePieces::add(std::size_t count) {
  filled_ += count;
  added_ += count;
}

bool LinePieces::finish() {
  if (filled_ > piece_start_ && !hand_over(filled_)) return false;
  start_over();
  return true;
}

void LinePieces::start_over() {
  piece_start_ = filled_ = searched_ = 0;
  added_ = 0;
}

std::size_t LinePieces::last_line_end(std::size_t from) const {
  for (std::size_t i = filled_; i > from; --i) {
    if (is_ascii_line_break(static_cast<unsigned char>(buffer_[i - 1]))) return i;
  }
  return std::string_view::npos;
}

bool LinePieces::hand_over(std::size_t end) {
  if (!consumer_(std::string_view(buffer_.data() + piece_start_, end - piece_start_))) {
    start_over();
    return false;
  }
  // The partial line after the piece, and the history, stay in front of the next bytes.
  const std::size_t keep_from = std::min(end, filled_ > HISTORY ? filled_ - HISTORY : 0);
  std::memmove(buffer_.data(), buffer_.data() + keep_from, filled_ - keep_from);
  piece_start_ = end - keep_from;
  filled_ -= keep_from;
  searched_ = filled_;
  return true;
}

}  // namespace mardevin
