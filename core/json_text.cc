#include "core/json_text.h"

#include <vector>

#include "tradefiles/huge_pages.h"

namespace mardevin {

namespace {

const char kHexDigits[] = "0123456789abcdef";

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The length of `text` written as a JSON string.
std::size_t json_string_length(std::string_view text) {
  std::size_t length = text.size() + 2;
  for (unsigned char c : text) {
    if (!needs_escape(c)) continue;
    const bool short_form =
        c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t';
    length += short_form ? 1 : 5;
  }
  return length;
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
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0xF];
  }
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

// Appends one row's object and what follows it: ",\n", or "\n" after the last row.
void append_row_object(std::string& out, const std::vector<std::string>& prefixes,
                       const std::vector<std::string_view>& values, bool last_row) {
  if (values.empty()) {
    out += "  {}";
  } else {
    out += "  {\n";
    for (std::size_t column = 0; column < values.size(); ++column) {
      out += prefixes[column];
      append_json_string(out, values[column]);
      out += column + 1 < values.size() ? ",\n" : "\n";
    }
    out += "  }";
  }
  out += last_row ? "\n" : ",\n";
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

std::string table_json_text(const TextTable& table) {
  if (table.row_count() == 0) return "[]";
  const std::vector<std::string> prefixes = member_prefixes(table);

  // The text of a large table runs to gigabytes: size it exactly first, so that it is
  // written once into memory taken once.
  const std::size_t row_count = table.row_count();
  std::vector<std::string_view> values;
  std::size_t length = 3 - 1;  // "[\n" and "]", less the comma after the last object
  for (std::size_t row = 0; row < row_count; ++row) {
    table.cut_row(row, values);
    length += 2;  // ",\n" after the object
    if (values.empty()) {
      length += 4;  // "  {}"
      continue;
    }
    length += 4 + 3 - 1;  // "  {\n" and "  }", less the comma after the last member
    for (std::size_t column = 0; column < values.size(); ++column)
      length += prefixes[column].size() + json_string_length(values[column]) + 2;
  }

  std::string out;
  out.reserve(length);
  advise_huge_pages(out.data(), out.capacity());
  out += "[\n";
  for (std::size_t row = 0; row < row_count; ++row) {
    table.cut_row(row, values);
    append_row_object(out, prefixes, values, row + 1 == row_count);
  }
  out += "]";
  return out;
}

void write_table_json(const TextTable& table, const JsonSink& sink, std::size_t piece_bytes) {
  if (table.row_count() == 0) {
    sink("[]");
    return;
  }
  const std::vector<std::string> prefixes = member_prefixes(table);
  const std::size_t row_count = table.row_count();
  std::vector<std::string_view> values;
  std::string piece;
  piece.reserve(piece_bytes + piece_bytes / 8);
  piece += "[\n";
  for (std::size_t row = 0; row < row_count; ++row) {
    table.cut_row(row, values);
    append_row_object(piece, prefixes, values, row + 1 == row_count);
    if (piece.size() >= piece_bytes) {
      sink(piece);
      piece.clear();
    }
  }
  piece += "]";
  sink(piece);
}

}  // namespace mardevin
