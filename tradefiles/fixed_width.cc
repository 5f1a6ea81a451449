#include "tradefiles/fixed_width.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "tradefiles/bytes.h"
#include "tradefiles/decode.h"
#include "tradefiles/huge_pages.h"

namespace mardevin {
namespace {

// The shortest line assumed when reserving the row index up front.
constexpr std::size_t MIN_LINE_BYTES = 64;

// About one row per record and line break, for layouts of some length.
std::size_t expected_rows(std::size_t text_size, int record_length) {
  const std::size_t expected_line_bytes =
      std::max<std::size_t>(static_cast<std::size_t>(record_length) + 2, MIN_LINE_BYTES);
  return text_size / expected_line_bytes + 1;
}

// Reserves the row index, in huge pages where it is large: a million rows fault in 10 MB.
template <typename T>
void reserve_rows(std::vector<T>& rows, std::size_t count) {
  rows.reserve(count);
  advise_huge_pages(rows.data(), rows.capacity() * sizeof(T));
}

// Gives back a reservation that turned out far too large.
template <typename T>
void trim_excess(std::vector<T>& rows) {
  if (rows.capacity() > rows.size() + rows.size() / 8) rows.shrink_to_fit();
}

}  // namespace

TextTable parse_fixed_width(std::span<const LayoutField> layout, std::string text) {
  TextTable table;
  table.set_layout(layout);
  table.text_ = std::move(text);
  reserve_rows(table.rows_, expected_rows(table.text_.size(), table.record_length_));
  table.cut_lines(0, table.text_.size(), false);
  trim_excess(table.rows_);
  return table;
}

FixedWidthCutter::FixedWidthCutter(std::span<const LayoutField> layout, std::size_t expected_size) {
  table_.set_layout(layout);
  reserve_rows(table_.rows_, expected_rows(expected_size, table_.record_length_));
}

bool FixedWidthCutter::cut(std::string_view text, bool at_end) {
  if (!valid_) return false;
  table_.arriving_text_ = text;
  if (cut_end_ == 0 && (text.size() >= UTF8_BYTE_ORDER_MARK.size() || at_end) &&
      text.starts_with(UTF8_BYTE_ORDER_MARK)) {
    valid_ = false;
    return false;
  }
  std::size_t end = text.size();
  if (!at_end) {
    // Up to the last line break among the bytes not searched before. The text's last byte
    // is left for later: a CR there may be the first half of CR LF.
    const std::size_t searchable = text.empty() ? 0 : text.size() - 1;
    end = cut_end_;
    for (std::size_t i = searchable; i > std::max(cut_end_, searched_); --i) {
      if (!is_ascii_line_break(static_cast<unsigned char>(text[i - 1]))) continue;
      end = i + (text[i - 1] == '\r' && text[i] == '\n' ? 1 : 0);
      break;
    }
    searched_ = std::max(searched_, searchable);
  }
  if (end == cut_end_) return true;
  // UTF-8 never holds an ASCII byte inside a character, so the text is well-formed
  // exactly when every piece between line breaks is: each is tested as it is cut.
  if (!table_.cut_lines(cut_end_, end, true)) {
    valid_ = false;
    return false;
  }
  cut_end_ = end;
  return true;
}

TextTable FixedWidthCutter::finish(std::string text) && {
  if (!valid_ || text.data() != table_.arriving_text_.data() || text.size() != cut_end_) {
    throw std::logic_error("FixedWidthCutter::finish: not the text that was cut");
  }
  table_.arriving_text_ = {};
  table_.text_ = std::move(text);
  trim_excess(table_.rows_);
  return std::move(table_);
}

}  // namespace mardevin
