#include "core/json_text.h"

#include <algorithm>
#include <stdexcept>

#include "tradefiles/huge_pages.h"

namespace mardevin {

namespace {

const char HEX_DIGITS[] = "0123456789abcdef";
constexpr std::string_view LIST_OPEN = "[";
constexpr std::string_view LIST_CLOSE = "]";
constexpr std::string_view EMPTY_LIST = "[]";
constexpr std::string_view LINE_BREAK = "\n";

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The characters that stand for `c` (for which needs_escape holds) in a JSON string.
std::size_t escape_length(unsigned char c) {
  const bool short_form =
      c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t';
  return short_form ? 2 : 6;
}

// The length of `text` written as a JSON string, in bytes.
std::size_t json_string_length(std::string_view text) {
  std::size_t length = text.size() + 2;
  for (unsigned char c : text) {
    if (needs_escape(c)) length += escape_length(c) - 1;
  }
  return length;
}

// The length of `text` written as a JSON string, in characters: escapes are ASCII, and a
// UTF-8 continuation byte starts no character.
std::size_t json_string_characters(std::string_view text) {
  std::size_t characters = 2;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    characters += needs_escape(c) ? escape_length(c) : 1;
  }
  return characters;
}

// Appends the escape of a character for which needs_escape holds.
void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      out += "\\u00";
      out += HEX_DIGITS[c >> 4];
      out += HEX_DIGITS[c & 0xF];
  }
}

// The two ways of putting out the text: appending it to a string, or only counting its
// bytes. The lines below are written once, for both.
class TextOut {
 public:
  explicit TextOut(std::string& out) : out_(out) {}
  void text(std::string_view text) { out_ += text; }
  void json_string(std::string_view text) { append_json_string(out_, text); }

 private:
  std::string& out_;
};

class LengthOut {
 public:
  void text(std::string_view text) { bytes_ += text.size(); }
  void json_string(std::string_view text) { bytes_ += json_string_length(text); }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

// The lines of one row's object. Every line but the last row's closing one ends in a comma:
// between members, and between objects.
template <typename Out>
void put_open_line(Out& out, bool has_members, bool last_row) {
  if (has_members) {
    out.text("  {");
  } else {
    out.text(last_row ? "  {}" : "  {},");
  }
}

template <typename Out>
void put_member_line(Out& out, std::string_view prefix, std::string_view value, bool last_member) {
  out.text(prefix);
  out.json_string(value);
  if (!last_member) out.text(",");
}

template <typename Out>
void put_close_line(Out& out, bool last_row) {
  out.text(last_row ? "  }" : "  },");
}

// The member keys are the same for every row: each is escaped once, with its indent.
std::vector<std::string> member_prefixes(const TextTable& table) {
  std::vector<std::string> prefixes;
  for (const std::string& header : table.headers()) {
    std::string prefix = "    ";
    append_json_string(prefix, header);
    prefix += ": ";
    prefixes.push_back(std::move(prefix));
  }
  return prefixes;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  // Copy runs of plain bytes in one go; every byte of a multi-byte UTF-8 character is
  // >= 0x80 and so passes through unchanged.
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    out.append(text, run_start, i - run_start);
    append_escape(out, c);
    run_start = i + 1;
  }
  out.append(text, run_start, text.size() - run_start);
  out += '"';
}

JsonLines::JsonLines(const TextTable& table)
    : table_(table),
      member_prefixes_(member_prefixes(table)),
      lines_per_row_(table.column_count() == 0 ? 1 : table.column_count() + 2),
      line_count_(table.row_count() == 0 ? 1 : table.row_count() * lines_per_row_ + 2) {
  if (table.column_count() > 0) objects_.emplace(table);
}

template <typename Out>
void JsonLines::put_lines(Out& out, std::size_t first, std::size_t end) const {
  if (first > end || end > line_count_) throw std::out_of_range("JsonLines: no such lines");
  const std::size_t row_count = table_.row_count();
  const std::size_t columns = member_prefixes_.size();
  std::vector<std::string_view> values;
  std::size_t cut = row_count;  // the row whose values `values` holds, if any
  // The row of line `index` and its part: the opening line, the members, the closing line.
  std::size_t row = first == 0 ? 0 : (first - 1) / lines_per_row_;
  std::size_t part = first == 0 ? 0 : (first - 1) % lines_per_row_;
  for (std::size_t index = first; index < end; ++index) {
    if (index > first) out.text(LINE_BREAK);
    if (row_count == 0) {
      out.text(EMPTY_LIST);
    } else if (index == 0) {
      out.text(LIST_OPEN);
    } else if (index + 1 == line_count_) {
      out.text(LIST_CLOSE);
    } else {
      const bool last_row = row + 1 == row_count;
      if (part == 0) {
        put_open_line(out, columns > 0, last_row);
      } else if (part > columns) {
        put_close_line(out, last_row);
      } else {
        const std::size_t column = part - 1;
        // A row is cut whole once when more than one of its members is wanted; a single
        // line (the view draws one at a time) takes just its value.
        if (cut != row && column + 1 < columns && index + 1 < end) {
          table_.cut_row(row, values);
          cut = row;
        }
        const std::string_view value = cut == row ? values[column] : table_.value(row, column);
        put_member_line(out, member_prefixes_[column], value, column + 1 == columns);
      }
      if (++part == lines_per_row_) {
        part = 0;
        ++row;
      }
    }
  }
}

std::string JsonLines::line(std::size_t index) const {
  if (index >= line_count_) throw std::out_of_range("JsonLines: no such line");
  std::string line;
  append_lines(line, index, index + 1);
  return line;
}

void JsonLines::append_lines(std::string& out, std::size_t first, std::size_t end) const {
  if (first > end || end > line_count_) throw std::out_of_range("JsonLines: no such lines");
  TextOut text(out);
  // Row r takes the lines from 1 + r * lines_per_row_ on; [first_row, end_row) are those
  // that lie wholly in the range.
  std::size_t first_row = 0;
  std::size_t end_row = 0;
  if (objects_ && table_.row_count() > 0) {
    first_row = first <= 1 ? 0 : (first - 1 + lines_per_row_ - 1) / lines_per_row_;
    end_row = end <= 1 ? 0 : std::min(table_.row_count(), (end - 1) / lines_per_row_);
  }
  if (first_row >= end_row) {
    put_lines(text, first, end);
    return;
  }
  const std::size_t rows_begin = 1 + first_row * lines_per_row_;
  const std::size_t rows_end = 1 + end_row * lines_per_row_;
  put_lines(text, first, rows_begin);
  if (first < rows_begin) out += LINE_BREAK;
  objects_->append(out, first_row, end_row);
  if (rows_end < end) {
    out += LINE_BREAK;
    put_lines(text, rows_end, end);
  }
}

std::size_t JsonLines::lines_bytes(std::size_t first, std::size_t end) const {
  LengthOut length;
  put_lines(length, first, end);
  return length.bytes();
}

std::vector<std::size_t> JsonLines::longest_member_lines() const {
  const std::size_t columns = member_prefixes_.size();
  if (table_.row_count() == 0 || columns == 0) return {};
  std::vector<std::size_t> longest(columns, 0);  // characters
  std::vector<std::size_t> longest_rows(columns, 0);
  std::vector<std::string_view> values;
  for (std::size_t row = 0; row < table_.row_count(); ++row) {
    table_.cut_row(row, values);
    for (std::size_t column = 0; column < columns; ++column) {
      const std::size_t characters = json_string_characters(values[column]);
      if (characters <= longest[column]) continue;
      longest[column] = characters;
      longest_rows[column] = row;
    }
  }
  std::vector<std::size_t> lines(columns);
  for (std::size_t column = 0; column < columns; ++column) {
    lines[column] = 1 + longest_rows[column] * lines_per_row_ + 1 + column;
  }
  return lines;
}

std::string table_json_text(const TextTable& table) {
  const JsonLines lines(table);
  // The text of a large table runs to gigabytes: size it exactly first, so that it is
  // written once into memory taken once.
  std::string out;
  out.reserve(lines.lines_bytes(0, lines.line_count()));
  advise_huge_pages(out.data(), out.capacity());
  lines.append_lines(out, 0, lines.line_count());
  return out;
}

void write_table_json(const TextTable& table, const JsonSink& sink, std::size_t piece_bytes) {
  const JsonLines lines(table);
  std::string piece;
  piece.reserve(piece_bytes + piece_bytes / 8);
  // "[" alone, then a row's worth of lines at a time, so that a piece exceeds its size by
  // less than one object.
  for (std::size_t first = 0; first < lines.line_count();) {
    const std::size_t end =
        first == 0 ? 1 : std::min(lines.line_count(), first + lines.lines_per_row());
    if (first > 0) piece += LINE_BREAK;
    lines.append_lines(piece, first, end);
    first = end;
    if (piece.size() >= piece_bytes && first < lines.line_count()) {
      sink(piece);
      piece.clear();
    }
  }
  sink(piece);
}

}  // namespace mardevin
