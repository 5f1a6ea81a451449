#include "app/json_text.h"

#include <vector>

namespace mardevin {

namespace {

const char kHexDigits[] = "0123456789abcdef";

// Appends the escape of `c` when it needs one; returns false for a character written as is.
bool append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    case '\b':
      out += "\\b";
      return true;
    case '\f':
      out += "\\f";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    default:
      if (c >= 0x20) return false;
      out += "\\u00";
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0xF];
      return true;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  // Copy runs of plain bytes in one go; every byte of a multi-byte UTF-8 character is
  // >= 0x80 and so passes through unchanged.
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run_start, i - run_start);
    append_escape(out, c);
    run_start = i + 1;
  }
  out.append(text, run_start, text.size() - run_start);
  out += '"';
}

std::string table_json_text(const TextTable& table) {
  if (table.row_count() == 0) return "[]";
  const std::vector<std::string>& headers = table.headers();

  // The member keys are the same for every row: escape them once.
  std::vector<std::string> member_prefixes;
  for (const std::string& header : headers) {
    std::string prefix = "    ";
    append_json_string(prefix, header);
    prefix += ": ";
    member_prefixes.push_back(std::move(prefix));
  }

  std::string out = "[\n";
  std::vector<std::string_view> values;
  for (std::size_t row = 0; row < table.row_count(); ++row) {
    table.cut_row(row, values);
    if (values.empty()) {
      out += "  {}";
    } else {
      out += "  {\n";
      for (std::size_t column = 0; column < values.size(); ++column) {
        out += member_prefixes[column];
        append_json_string(out, values[column]);
        out += column + 1 < values.size() ? ",\n" : "\n";
      }
      out += "  }";
    }
    out += row + 1 < table.row_count() ? ",\n" : "\n";
  }
  out += "]";
  return out;
}

}  // namespace mardevin
