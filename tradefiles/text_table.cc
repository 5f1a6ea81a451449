#include "tradefiles/text_table.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "tradefiles/bytes.h"
#include "tradefiles/decode.h"
#include "tradefiles/whitespace.h"

namespace mardevin {
namespace {

constexpr std::uint64_t EVERY_BYTE_SPACE = 0x20 * EVERY_BYTE_ONE;
#ifdef __SSE2__
constexpr std::size_t SSE_BLOCK = 16;
constexpr std::size_t SSE_RUN = 4 * SSE_BLOCK;
#endif

bool is_non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// The index of the first and of the last byte >= 0x80, or npos.
std::size_t first_non_ascii(std::string_view text) {
  const auto found = std::find_if(text.begin(), text.end(), is_non_ascii);
  return found == text.end() ? std::string_view::npos
                             : static_cast<std::size_t>(found - text.begin());
}
std::size_t last_non_ascii(std::string_view text) {
  const auto found = std::find_if(text.rbegin(), text.rend(), is_non_ascii);
  return found == text.rend() ? std::string_view::npos
                              : static_cast<std::size_t>(text.rend() - found) - 1;
}

// The number of bytes with their high bit set in `high_bits`, which has no other bits.
std::size_t count_high_bits(std::uint64_t high_bits) {
  return static_cast<std::size_t>(((high_bits >> 7) * EVERY_BYTE_ONE) >> 56);
}

// Code points in `text`: every byte that is not a continuation byte starts one.
std::size_t count_positions(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation_byte(c); }));
}

// The byte index `count` code points after byte `from` (a character start), or
// text.size() when the text ends first. Whole words are passed while they hold no more
// character starts than are left to pass.
std::size_t advance_positions(std::string_view text, std::size_t from, std::size_t count) {
  std::size_t i = from;
  while (count >= WORD && i + WORD <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, WORD);
    // High bit set for each continuation byte (10xxxxxx).
    const std::uint64_t continuations = word & ~(word << 1) & EVERY_BYTE_HIGH_BIT;
    count -= WORD - count_high_bits(continuations);
    i += WORD;
    while (i < text.size() && is_continuation_byte(text[i])) ++i;  // the last character's rest
  }
  while (count > 0 && i < text.size()) {
    ++i;
    while (i < text.size() && is_continuation_byte(text[i])) ++i;
    --count;
  }
  return i;
}

// The index of the first byte at or after `i` that is below 0x20 or above 0x7F (so may
// break a line or start a multi-byte character), or `size`. Eight bytes are tested at a
// time; on big-endian machines the index may fall a few bytes short, which the caller
// tolerates because it re-tests the byte.
std::size_t find_control_or_non_ascii(const char* data, std::size_t i, std::size_t size) {
#ifdef __SSE2__
  // Sixteen bytes at a time: as signed bytes, those >= 0x80 are negative, so one signed
  // compare with 0x20 flags both kinds.
  const __m128i space = _mm_set1_epi8(0x20);
  const auto flags = [&](std::size_t at) {
    return _mm_cmplt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)), space);
  };
  // Most lines hold neither for hundreds of bytes: four blocks are tested with one branch.
  for (; i + SSE_RUN <= size; i += SSE_RUN) {
    const __m128i any =
        _mm_or_si128(_mm_or_si128(flags(i), flags(i + SSE_BLOCK)),
                     _mm_or_si128(flags(i + 2 * SSE_BLOCK), flags(i + 3 * SSE_BLOCK)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  for (; i + SSE_BLOCK <= size; i += SSE_BLOCK) {
    const int flagged = _mm_movemask_epi8(flags(i));
    if (flagged != 0)
      return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(flagged)));
  }
#endif
  for (; i + WORD <= size; i += WORD) {
    std::uint64_t word;
    std::memcpy(&word, data + i, WORD);
    // A high bit per byte that is >= 0x80 or (by the borrow of the subtraction) < 0x20.
    // Borrows only reach bytes after a true hit, so the first flagged byte is a true hit.
    const std::uint64_t flagged = ((word - EVERY_BYTE_SPACE) | word) & EVERY_BYTE_HIGH_BIT;
    if (flagged != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<std::size_t>(std::countr_zero(flagged)) / 8;
      } else {
        return i;
      }
    }
  }
  for (; i < size; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c < 0x20 || c >= 0x80) return i;
  }
  return size;
}

}  // namespace

void TextTable::set_layout(std::span<const LayoutField> layout) {
  headers_.clear();
  spans_.clear();
  record_length_ = 0;
  spans_in_order_ = true;
  for (const LayoutField& field : layout) {
    // A field that ends before it begins is read as empty.
    const int begin = std::max(field.begin, 1);
    const int end = std::max(field.end, begin - 1);
    if (!spans_.empty() && begin <= spans_.back().end) spans_in_order_ = false;
    headers_.emplace_back(field.name);
    spans_.push_back({begin, end});
    record_length_ = std::max(record_length_, end);
  }
}

TextTable::Record TextTable::make_record(std::size_t offset, std::size_t length,
                                         std::size_t first_non_ascii, std::size_t last_non_ascii,
                                         std::size_t continuation_bytes) const {
  static_assert(sizeof(Record) == 10);
  const std::string_view line = text().substr(offset, length);
  const auto record_length = static_cast<std::size_t>(record_length_);
  const std::size_t prefix = std::min(first_non_ascii, length);
  // A line whose counted code points fit the record is kept whole, without a walk.
  const bool counted_fits =
      continuation_bytes != std::string_view::npos && length - continuation_bytes <= record_length;
  std::size_t kept = std::min(length, record_length);
  if (counted_fits) {
    kept = length;
  } else if (prefix < length && length > record_length && prefix < record_length) {
    kept = advance_positions(line, prefix, record_length - prefix);
  }
  // A layout's record is far shorter, and no memory holds such a text: unreachable but for
  // a table made from_rows of huge values.
  if (offset + kept >= MAX_TEXT_BYTES || kept > MAX_RECORD_BYTES)
    throw std::length_error("A line is too long to be cut into a table.");
  Record record;
  record.offset = offset;
  record.length = kept;
  record.ascii_prefix = std::min({prefix, kept, MAX_ASCII_PREFIX});
  record.ascii_suffix = 0;
  record.suffix_shift = 0;
  if (prefix >= kept) return record;  // an ASCII line: positions are byte offsets throughout

  // The trailing ASCII run starts after the last multi-byte character that was kept.
  std::size_t last = std::min(last_non_ascii, kept - 1);
  while (static_cast<unsigned char>(line[last]) < 0x80) --last;  // stops at or after prefix
  const std::size_t suffix = last + 1;
  // Every continuation byte of a line kept whole lies before its trailing ASCII run.
  const std::size_t suffix_position =
      counted_fits ? suffix - continuation_bytes
                   : prefix + count_positions(line.substr(prefix, suffix - prefix));
  const std::size_t shift = suffix - suffix_position;
  if (suffix >= NO_SUFFIX || shift > MAX_SUFFIX_SHIFT) {
    record.ascii_suffix = NO_SUFFIX;
  } else {
    record.ascii_suffix = static_cast<std::uint16_t>(suffix);
    record.suffix_shift = static_cast<std::uint16_t>(shift);
  }
  return record;
}

std::size_t TextTable::byte_index(const Record& record, std::string_view line, std::size_t position,
                                  std::size_t from_byte, std::size_t from_position) const {
  if (position <= record.ascii_prefix) return position;
  if (record.ascii_suffix != NO_SUFFIX && position + record.suffix_shift >= record.ascii_suffix) {
    return std::min<std::size_t>(position + record.suffix_shift, line.size());
  }
  return advance_positions(line, from_byte, position - from_position);
}

std::string_view TextTable::cut_value(const Record& record, std::size_t column) const {
  return trim_trade_whitespace(cut_untrimmed(record, column));
}

std::string_view TextTable::cut_untrimmed(const Record& record, std::size_t column) const {
  const auto first_position = static_cast<std::size_t>(spans_[column].begin) - 1;
  const auto end_position = static_cast<std::size_t>(spans_[column].end);
  // Most fields lie in the line's leading ASCII run, where their positions are their bytes.
  if (first_position < end_position && end_position <= record.ascii_prefix) {
    return std::string_view(text().data() + record.offset + first_position,
                            end_position - first_position);
  }
  const std::string_view line = record_text(record);
  const std::size_t prefix = record.ascii_prefix;
  const std::size_t first = byte_index(record, line, first_position, prefix, prefix);
  const std::size_t last =
      std::min(byte_index(record, line, end_position, first, first_position), line.size());
  if (first >= last) return {};
  return line.substr(first, last - first);
}

void TextTable::cut_row(std::size_t row, std::vector<std::string_view>& values) const {
  if (row >= rows_.size()) throw std::out_of_range("TextTable::cut_row: no such row");
  const Record& record = rows_[row];
  values.resize(spans_.size());
  if (record.ascii_prefix == record.length || !spans_in_order_) {
    for (std::size_t column = 0; column < spans_.size(); ++column) {
      values[column] = cut_value(record, column);
    }
    return;
  }
  // Fields in position order: one forward walk over the code points of the record, which
  // jumps over the ASCII prefix where positions are byte indexes.
  const std::string_view line = record_text(record);
  const std::size_t prefix = record.ascii_prefix;
  std::size_t position = 0;  // code points passed
  std::size_t byte = 0;
  for (std::size_t column = 0; column < spans_.size(); ++column) {
    const auto first_position = static_cast<std::size_t>(spans_[column].begin) - 1;
    const auto end_position = static_cast<std::size_t>(spans_[column].end);
    const std::size_t jump_to = std::min(first_position, prefix);
    if (position < jump_to) position = byte = jump_to;
    byte = advance_positions(line, byte, first_position - position);
    const std::size_t first_byte = byte;
    byte = advance_positions(line, byte, end_position - first_position);
    position = end_position;
    values[column] = trim_trade_whitespace(line.substr(first_byte, byte - first_byte));
  }
}

std::vector<std::string_view> TextTable::cut_row(std::size_t row) const {
  std::vector<std::string_view> values;
  cut_row(row, values);
  return values;
}

std::string_view TextTable::value(std::size_t row, std::size_t column) const {
  if (row >= rows_.size() || column >= spans_.size()) {
    throw std::out_of_range("TextTable::value: no such cell");
  }
  return cut_value(rows_[row], column);
}

std::string_view TextTable::untrimmed_value(std::size_t row, std::size_t column) const {
  if (row >= rows_.size() || column >= spans_.size()) {
    throw std::out_of_range("TextTable::untrimmed_value: no such cell");
  }
  return cut_untrimmed(rows_[row], column);
}

std::size_t TextTable::memory_bytes() const {
  std::size_t bytes = text_.capacity() + rows_.capacity() * sizeof(Record) +
                      spans_.capacity() * sizeof(Span) + headers_.capacity() * sizeof(std::string);
  for (const std::string& header : headers_) bytes += header.capacity();
  return bytes;
}

TextTable TextTable::from_rows(std::vector<std::string> headers,
                               const std::vector<std::vector<std::string>>& rows) {
  // Each column as wide as its widest value (at least 1), the columns side by side.
  std::vector<std::size_t> widths(headers.size(), 1);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].size() != headers.size()) {
      throw std::invalid_argument("TextTable::from_rows: row " + std::to_string(r) + " has " +
                                  std::to_string(rows[r].size()) + " values for " +
                                  std::to_string(headers.size()) + " headers");
    }
    for (std::size_t c = 0; c < headers.size(); ++c) {
      widths[c] = std::max(widths[c], count_positions(rows[r][c]));
    }
  }

  TextTable table;
  table.headers_ = std::move(headers);
  int next_begin = 1;
  for (std::size_t width : widths) {
    const int end = next_begin + static_cast<int>(width) - 1;
    table.spans_.push_back({next_begin, end});
    next_begin = end + 1;
  }
  table.record_length_ = next_begin - 1;

  std::size_t text_size = 0;
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      text_size += row[c].size() + widths[c] - count_positions(row[c]);
    }
  }
  table.text_.reserve(text_size);
  table.rows_.reserve(rows.size());
  for (const auto& row : rows) {
    const std::size_t offset = table.text_.size();
    for (std::size_t c = 0; c < row.size(); ++c) {
      table.text_ += row[c];
      table.text_.append(widths[c] - count_positions(row[c]), ' ');
    }
    const std::string_view line = std::string_view(table.text_).substr(offset);
    table.rows_.push_back(
        table.make_record(offset, line.size(), first_non_ascii(line), last_non_ascii(line)));
  }
  return table;
}

bool TextTable::cut_lines(std::size_t begin, std::size_t end, bool check_utf8) {
  const std::string_view text = this->text().substr(0, end);
  const char* const data = text.data();
  const std::size_t rows_before = rows_.size();
  constexpr std::size_t NONE = std::string_view::npos;
  // A blank line has only empty values, so the empty-key rule drops it with the rest.
  const auto add_line = [this](std::size_t offset, std::size_t length, std::size_t first_high,
                               std::size_t last_high, std::size_t continuations) {
    if (length == 0) return;
    const Record record = first_high == NONE ? make_record(offset, length, NONE, NONE)
                                             : make_record(offset, length, first_high - offset,
                                                           last_high - offset, continuations);
    const bool first_empty = spans_.empty() || cut_value(record, 0).empty();
    if (first_empty && (spans_.size() < 2 || cut_value(record, 1).empty())) return;
    rows_.push_back(record);
  };

  std::size_t line_start = begin;
  // The line's first and last bytes >= 0x80 (NONE: none yet), and its continuation bytes
  // while it is known to be well-formed (else NONE).
  std::size_t line_first_high = NONE;
  std::size_t line_last_high = NONE;
  std::size_t line_continuations = 0;
  std::size_t i = begin;
  while ((i = find_control_or_non_ascii(data, i, end)) < end) {
    const auto c = static_cast<unsigned char>(data[i]);
    std::size_t break_length = 0;
    // Bytes >= 0x80 are passed a whole character at a time where they are well-formed.
    std::size_t character_length = 1;
    if (c < 0x80) {
      if (is_ascii_line_break(c)) {
        break_length = (c == '\r' && i + 1 < end && data[i + 1] == '\n') ? 2 : 1;
      }
    } else {
      character_length = well_formed_character_length(text, i);
      if (character_length == 0) {
        if (check_utf8) {
          rows_.resize(rows_before);
          return false;
        }
        character_length = 1;  // one byte on its own, as the positions count it
        line_continuations = NONE;
      } else if (c == 0xC2 && static_cast<unsigned char>(data[i + 1]) == 0x85) {
        break_length = 2;  // NEL
      } else if (c == 0xE2 && static_cast<unsigned char>(data[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(data[i + 2]) & 0xFE) == 0xA8) {
        break_length = 3;  // LINE SEPARATOR, PARAGRAPH SEPARATOR
      }
      if (break_length == 0) {
        if (line_first_high == NONE) line_first_high = i;
        line_last_high = i + character_length - 1;
        if (line_continuations != NONE) line_continuations += character_length - 1;
      }
    }
    if (break_length == 0) {
      i += character_length;
      continue;
    }
    add_line(line_start, i - line_start, line_first_high, line_last_high, line_continuations);
    i += break_length;
    line_start = i;
    line_first_high = line_last_high = NONE;
    line_continuations = 0;
  }
  add_line(line_start, end - line_start, line_first_high, line_last_high, line_continuations);
  return true;
}

}  // namespace mardevin
