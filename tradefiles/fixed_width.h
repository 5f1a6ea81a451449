#pragma once
// Cutting a decoded text into a TextTable by a fixed-width layout: the whole text at once
// (parse_fixed_width), or the text while it arrives (FixedWidthCutter), with the same rows
// either way. Cutting never fails on a text's content.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "tradefiles/text_table.h"

namespace mardevin {

// Cuts `text` (UTF-8, as decode_trade_text gives it) into records by `layout`. Lines end
// at LF, VT, FF, CR, FS, GS, RS, NEL, U+2028 and U+2029 (CR LF is one break); blank lines
// are skipped; short records read as padded with spaces, long ones are cut; a row whose
// first two values are empty is dropped. Never fails.
TextTable parse_fixed_width(std::span<const LayoutField> layout, std::string text);

// Cuts a text into a table while the text arrives, into exactly the rows that
// parse_fixed_width gives for the whole text once decoded. The text stays where it arrives
// (the reader's buffer) until finish() takes it over. One thread uses a cutter.
class FixedWidthCutter {
 public:
  // `expected_size` is the size the text should reach; the row index is reserved for it.
  FixedWidthCutter(std::span<const LayoutField> layout, std::size_t expected_size);

  // Cuts the lines of `text` that are complete: all those before its last ASCII line
  // break, or all of them when `at_end`. `text` is the whole text so far, in the same place at
  // every call. Returns false, and cuts no more, once the text is not well-formed UTF-8 or begins
  // with a byte order mark: decoding would change those bytes, so the rows are void.
  bool cut(std::string_view text, bool at_end);

  // The rows cut so far. Their values are views into the arriving text.
  const TextTable& table() const { return table_; }

  // The finished table, owning `text`: the bytes of the last cut() (with `at_end`), moved
  // here in place (the same data pointer).
  TextTable finish(std::string text) &&;

 private:
  TextTable table_;
  std::size_t cut_end_ = 0;   // bytes already cut (and checked to be UTF-8)
  std::size_t searched_ = 0;  // bytes searched for a line break
  bool valid_ = true;
};

}  // namespace mardevin
