#pragma once
// SheetXml produces the XML of one SpreadsheetML worksheet, row by row, into a buffer that
// its owner drains as it goes, or into a buffer of the owner's.
//
// The worksheet's dimension and column widths come first in the XML, so they are given up
// front. Cells carry their references ("B7"); a cell's style index selects a number format
// of the workbook's style sheet (0 is General).
//
// Texts are inline strings and read back unchanged: characters that XML cannot carry
// (control characters other than tab and line feed, carriage return, U+FFFE, U+FFFF) are
// written as the format's _xHHHH_ escapes, and an underscore that would begin such an
// escape is itself escaped as _x005F_. An empty text is no cell. Numbers are written in
// the shortest form that reads back as the same double, whole numbers as integers; a
// number that is not finite has no numeric cell and is refused.
//
// Failures: std::invalid_argument for a value a cell cannot hold (a text longer than
// MAX_CELL_TEXT_LENGTH, infinity, NaN), std::logic_error for rows or cells outside the
// declared dimension. Texts must be valid UTF-8.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mardevin::xlsx {

// Characters (UTF-16 code units) that one cell holds.
inline constexpr std::size_t MAX_CELL_TEXT_LENGTH = 32767;

// The index of a cell format in the workbook's style sheet; 0 is the default, General.
using Style = std::uint32_t;

class SheetXml {
 public:
  // Upper bounds of the XML per row, per cell besides its text, and per byte of text.
  static constexpr std::uint64_t ROW_MARKUP_BOUND = 32;
  static constexpr std::uint64_t CELL_MARKUP_BOUND = 96;
  static constexpr std::uint64_t BYTES_PER_TEXT_BYTE_BOUND = 7;  // "\x01" -> "_x0001_"

  // The most rows a worksheet holds.
  static constexpr std::uint32_t MAX_ROWS = 1048576;

  // Starts the worksheet of `row_count` rows and as many columns as `column_widths` has
  // (widths in characters of the default font).
  SheetXml(std::uint32_t row_count, std::span<const double> column_widths);
  // Starts a worksheet of up to MAX_ROWS rows, whose count is known only at its end. Its
  // dimension is written with room for any count: once every row is written,
  // final_prologue() gives the XML to put in place of the first prologue_size() bytes.
  explicit SheetXml(std::span<const double> column_widths);
  SheetXml(const SheetXml&) = delete;
  SheetXml& operator=(const SheetXml&) = delete;

  // An upper bound of the whole XML's size, given the bytes of all texts to be written.
  std::uint64_t size_bound(std::uint64_t text_bytes) const;

  void begin_row();
  void text(std::string_view utf8, Style style = 0);
  void number(double value, Style style = 0);
  void integer(std::int64_t value, Style style = 0);
  void blank(Style style);  // a cell with a style and no value; style 0 writes nothing
  void end_row();
  // Ends the worksheet; every declared row must have been written.
  void end();

  // The XML produced and not yet taken; the owner reads and clears it. Each row reaches it
  // whole when the row ends.
  std::string& buffer() {
    flush_stage();
    return *out_;
  }
  // From here on the XML is appended to `out` instead, which the owner may point elsewhere
  // at any time; it must live while the XML goes there. This spares a copy for an owner
  // that hands the XML on to a buffer of its own.
  void write_to(std::string& out) {
    flush_stage();
    out_ = &out;
  }

  // The XML before the first row, as written, and as it ends up for the rows written.
  std::size_t prologue_size() const { return prologue_size_; }
  std::string final_prologue() const;
  // The rows begun so far.
  std::uint32_t rows_written() const { return row_; }

 private:
  // A row is put together in stage_ and appended to the output whole: appending each
  // small piece of a cell to a string costs more than its bytes.
  static constexpr std::size_t STAGE_SIZE = 16 * 1024;
  void flush_stage();
  // Where the next `bound` bytes may be put in stage_ (flushed first when they do not fit).
  char* stage_room(std::size_t bound);
  void check_room_for_cell() const;
  // Puts a cell's start tag up to its reference and style, followed by `tail`, at `at`;
  // returns the end.
  char* put_cell_start(char* at, Style style, std::string_view tail) const;
  // A cell of `value` (a double or an int64) in its shortest text.
  template <typename Number>
  void numeric_cell(Number value, Style style);
  std::string dimension(std::uint32_t rows) const;  // the tag, without its end
  std::string prologue(std::uint32_t rows, bool padded) const;

  std::string buffer_;
  std::string* out_ = &buffer_;  // where the XML goes
  char stage_[STAGE_SIZE];
  std::size_t staged_ = 0;  // the bytes in stage_
  std::uint32_t row_count_;
  std::uint32_t column_count_;
  std::vector<double> column_widths_;
  bool open_ended_ = false;
  std::uint64_t prologue_size_;
  std::uint32_t row_ = 0;     // the current row, counted from 1
  std::uint32_t column_ = 0;  // cells written in the current row
  // The current row's number for cell references, as the bytes of two words (see
  // sheet_internal::decimal_words).
  std::uint64_t row_digits_[2] = {};
  std::size_t row_digits_size_ = 0;
  // Puts the row's digits at `at`, where there is room for all 16 bytes of row_digits_ (a
  // copy of a fixed size costs no call); returns the end of the digits.
  char* put_row_digits(char* at) const {
    std::memcpy(at, &row_digits_[0], sizeof row_digits_[0]);
    std::memcpy(at + sizeof row_digits_[0], &row_digits_[1], sizeof row_digits_[1]);
    return at + row_digits_size_;
  }
};

namespace sheet_internal {
// The decimal digits of `value` as the bytes of `words` in memory order (what memcpy of
// the words gives), bytes past the digits unspecified; returns the count of digits. Below
// 10^8 the digits are worked out in registers, not in memory: a copy of bytes that were
// just stored one by one waits for them.
std::size_t decimal_words(std::uint32_t value, std::uint64_t (&words)[2]);
}  // namespace sheet_internal

// `text` as XML text content that spreadsheet readers decode back to `text`, appended to
// `out`: the XML entities for &, < and >, and the _xHHHH_ escapes described above.
void append_cell_text(std::string& out, std::string_view text);

// `value`, a finite double, in the shortest form that reads back as the same double,
// appended to `out`: the text of std::to_chars (a number cell's text).
void append_number_text(std::string& out, double value);

// The stored width of a column that shows `characters` characters of the default font
// (Calibri 11): spreadsheet applications add a padding of 5 pixels to 7-pixel digits.
double stored_column_width(double characters);

// "A", "B", ..., "Z", "AA", ... for column 0, 1, ...
std::string column_name(std::uint32_t column);

}  // namespace mardevin::xlsx
