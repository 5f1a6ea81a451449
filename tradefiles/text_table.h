#pragma once
// TextTable, a text cut into fixed-width records of named fields, and LayoutField, one
// field of such a record. Cutting a text into a table: tradefiles/fixed_width.h.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mardevin {

// One field of a fixed-width record: first and last position, 1-based and inclusive,
// counted in code points of the decoded text.
struct LayoutField {
  std::string_view name;
  int begin;
  int end;
};

// A text cut by a layout: `headers()` are the layout's field names in order, and each row
// gives one trimmed value per header.
//
// The table owns its decoded text (UTF-8) and keeps one small index entry per kept row, so
// a row costs little more than its own characters. Values are cut from a row when asked
// for; they are views into the table and stay valid while the table lives and is not
// moved-from. A table is a plain value; const access from several threads is safe.
class TextTable {
 public:
  TextTable() = default;

  // A table that holds exactly the given rows (no blank-line or empty-key dropping).
  // Every value must already be trimmed and hold no line break; each row has one value
  // per header (else std::invalid_argument). Meant for tests, fuzzers and benchmarks.
  static TextTable from_rows(std::vector<std::string> headers,
                             const std::vector<std::vector<std::string>>& rows);

  const std::vector<std::string>& headers() const { return headers_; }
  std::size_t column_count() const { return headers_.size(); }
  std::size_t row_count() const { return rows_.size(); }
  bool has_rows() const { return !rows_.empty(); }

  // All values of one row, in header order, in one pass over the record. A row or column
  // that does not exist throws std::out_of_range.
  void cut_row(std::size_t row, std::vector<std::string_view>& values) const;
  std::vector<std::string_view> cut_row(std::size_t row) const;
  // One value; cheaper than cut_row when only some of the fields are needed.
  std::string_view value(std::size_t row, std::size_t column) const;
  // One value as cut, before trimming (value() trims it): for a reader that trims only
  // where it must, as the number parsers do.
  std::string_view untrimmed_value(std::size_t row, std::size_t column) const;

  // The bytes the table holds: its text's capacity, its row index and its layout.
  std::size_t memory_bytes() const;

 private:
  friend TextTable parse_fixed_width(std::span<const LayoutField> layout, std::string text);
  friend class FixedWidthCutter;

  struct Span {  // a field's positions, 1-based inclusive
    int begin;
    int end;
  };
  // One kept line of text_, without its line break, in 10 bytes: a window holds a million
  // of them beside its text. Positions are byte offsets in the line's leading ASCII run,
  // and a fixed shift away from them in its trailing ASCII run, so only a field that
  // touches a multi-byte character needs a walk. The runs are capped where their bits
  // end: a line past the caps (a trade file's lines keep their multi-byte characters in
  // the first few hundred bytes) is only walked more.
  struct [[gnu::packed, gnu::aligned(2)]] Record {
    std::uint64_t offset : 40;        // in text(), which holds at most MAX_TEXT_BYTES
    std::uint64_t length : 14;        // bytes, at most those of the layout's record length
    std::uint64_t ascii_prefix : 10;  // bytes before the first one >= 0x80 (capped)
    std::uint16_t ascii_suffix : 9;   // where the trailing ASCII run starts, or NO_SUFFIX
    std::uint16_t suffix_shift : 7;   // bytes minus positions from ascii_suffix on
  };
  static constexpr std::size_t MAX_TEXT_BYTES = std::size_t{1} << 40;
  static constexpr std::size_t MAX_RECORD_BYTES = (std::size_t{1} << 14) - 1;
  static constexpr std::size_t MAX_ASCII_PREFIX = (std::size_t{1} << 10) - 1;
  static constexpr std::uint32_t NO_SUFFIX = (1u << 9) - 1;
  static constexpr std::size_t MAX_SUFFIX_SHIFT = (std::size_t{1} << 7) - 1;

  // Headers and spans of `layout`, and whether its fields stand in position order
  // without overlap (then a non-ASCII record is cut in a single forward walk).
  void set_layout(std::span<const LayoutField> layout);
  // The index entry of the line text_[offset, offset + length), its bytes limited to the
  // layout's record length. `first_non_ascii` and `last_non_ascii` are the line's first
  // and last bytes >= 0x80, relative to `offset`, or npos when it has none;
  // `continuation_bytes` the count of its bytes 10xxxxxx where it is well-formed UTF-8 and
  // they were counted, else npos (they are counted here where needed).
  Record make_record(std::size_t offset, std::size_t length, std::size_t first_non_ascii,
                     std::size_t last_non_ascii,
                     std::size_t continuation_bytes = std::string_view::npos) const;
  // The byte index in the record's line of `position` (0-based code points), walking
  // from `from_byte`, a character start at `from_position`, when no shortcut applies.
  std::size_t byte_index(const Record& record, std::string_view line, std::size_t position,
                         std::size_t from_byte, std::size_t from_position) const;
  // The text the rows index: the table's own, or while a cutter works, the text so far.
  std::string_view text() const {
    return arriving_text_.data() != nullptr ? arriving_text_ : std::string_view(text_);
  }
  std::string_view record_text(const Record& record) const {
    return text().substr(record.offset, record.length);
  }
  // Adds the rows of the lines in text()[begin, end), the last one ending at `end`. Where
  // `check_utf8`, the bytes are tested to be well-formed UTF-8 in the same pass: false, and
  // no row added, where they are not.
  bool cut_lines(std::size_t begin, std::size_t end, bool check_utf8);
  std::string_view cut_value(const Record& record, std::size_t column) const;
  std::string_view cut_untrimmed(const Record& record, std::size_t column) const;

  std::vector<std::string> headers_;
  std::vector<Span> spans_;  // parallel to headers_
  int record_length_ = 0;    // the largest field end
  bool spans_in_order_ = true;
  std::string text_;
  std::string_view arriving_text_;  // only while a FixedWidthCutter fills the table
  std::vector<Record> rows_;
};

}  // namespace mardevin
