#pragma once
// The JSON text of a stored table, as the viewer shows it and `mardevin-cli json` prints
// it: a list of one object per row, header names as keys, two-space indentation,
// non-ASCII characters as themselves, no line break after the final "]".

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_objects.h"
#include "tradefiles/text_table.h"

namespace mardevin {

std::string table_json_text(const TextTable& table);

// Receives the JSON text in pieces, in order; may throw to stop the writing.
using JsonSink = std::function<void(std::string_view piece)>;

// Pieces of about this many bytes: large writes, little memory.
inline constexpr std::size_t JSON_PIECE_BYTES = std::size_t{1} << 20;

// Hands the JSON text of `table` to `sink` while it walks the rows, in pieces of at least
// `piece_bytes` (the last may be shorter) that together are exactly table_json_text(table).
// Memory stays at about one piece, whatever the size of the table.
void write_table_json(const TextTable& table, const JsonSink& sink,
                      std::size_t piece_bytes = JSON_PIECE_BYTES);

// Appends `text` (UTF-8) as a JSON string: quotes, backslash escapes for '"' and '\',
// \b \f \n \r \t, \u00xx (lowercase) for the other characters below U+0020.
void append_json_string(std::string& out, std::string_view text);

// The lines of table_json_text(table) (the text split at its line feeds), each made from
// the table when asked for. The lines are regular, so that the row and the part of its
// object that a line shows follow from its index: line 0 is "[", then each row takes
// lines_per_row() lines ("  {", one line per member, "  }"; or the one line "  {}" without
// columns), and the last line is "]". An empty table is the one line "[]".
//
// Holds only the escaped keys, never the text: it is ready at once for a table of any size.
// Refers to `table`, which must outlive it. Const access from several threads is safe.
// An index or range beyond line_count() throws std::out_of_range.
class JsonLines {
 public:
  explicit JsonLines(const TextTable& table);

  std::size_t line_count() const { return line_count_; }
  std::size_t lines_per_row() const { return lines_per_row_; }

  // Line `index`, without a line break.
  std::string line(std::size_t index) const;
  // Appends the lines [first, end) joined by line feeds, none after the last, so that
  // append_lines(out, 0, line_count()) appends the whole text. Cuts each row once; the
  // rows whose lines all lie in the range are written by JsonObjects.
  void append_lines(std::string& out, std::size_t first, std::size_t end) const;
  // The bytes that append_lines(out, first, end) appends, without making the text.
  std::size_t lines_bytes(std::size_t first, std::size_t end) const;

  // For each column, the index of the member line that holds its longest value in
  // characters (code points; the first of equal ones): the longest lines of the text are
  // among these. One pass over the rows; empty for a table without rows or columns.
  std::vector<std::size_t> longest_member_lines() const;

 private:
  template <typename Out>
  void put_lines(Out& out, std::size_t first, std::size_t end) const;

  const TextTable& table_;
  std::vector<std::string> member_prefixes_;  // per column: indent, key, ": "
  std::optional<JsonObjects> objects_;        // the whole rows' lines; none without columns
  std::size_t lines_per_row_;
  std::size_t line_count_;
};

}  // namespace mardevin
