#pragma once
// JsonObjects writes the objects of whole rows of a table, the bulk of its JSON text, at
// about the speed of copying the values: the fixed text between two values (a closing
// quote, the line break, the next key) is copied as one block, and a value is copied
// whole unless a word-wise test finds a character that needs an escape.
//
// The text is exactly the one JsonLines gives for the same lines (core/json_text.h). It
// refers to the table, which must outlive it; const access from several threads is safe.

#include <cstddef>
#include <string>
#include <vector>

#include "tradefiles/text_table.h"

namespace mardevin {

class JsonObjects {
 public:
  // `table` must have at least one column (else std::invalid_argument).
  explicit JsonObjects(const TextTable& table);

  // Appends the objects of rows [first, end) (each its lines from "  {" to "  }"),
  // joined by line feeds, with none before the first or after the last. Every object but
  // the table's last row's ends in a comma. A row beyond the table throws
  // std::out_of_range.
  void append(std::string& out, std::size_t first, std::size_t end) const;

 private:
  const TextTable& table_;
  // The fixed text before each value, and after the last: "  {", a line feed and the first
  // key; then for each further column the closing quote, a comma, a line feed and its key;
  // then the closing quote and the line with the brace. Each also starts a block of
  // JOINT_BLOCK bytes in joint_blocks_, so that a short one is copied in one fixed-size
  // move.
  std::vector<std::string> joints_;
  std::vector<char> joint_blocks_;
  std::size_t fixed_bytes_ = 0;  // a row's bytes besides its values, with its comma
};

}  // namespace mardevin
