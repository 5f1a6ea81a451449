// Fuzz target: the JSON text of a table built from arbitrary bytes.
//
// The first byte gives the column count; the rest is decoded like a trade file and split
// into rows at line breaks and into values at "|", each value trimmed (as from_rows
// requires). The first row also names the headers, made unique by their column number.
//
// Checks: the table holds the rows as given; the JSON text parses back (nlohmann) to one
// object per row with the headers as keys in order and the values as strings; it is
// exactly nlohmann's own two-space dump with non-ASCII characters as themselves; it ends
// with "]" and no line break.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"
#include "fuzz/reference.h"
#include "tradefiles/decode.h"

using namespace mardevin;
using namespace mardevin::fuzz;

namespace {

constexpr std::size_t MAX_COLUMNS = 8;

std::vector<std::u32string_view> split(std::u32string_view text, bool (*is_break)(char32_t)) {
  std::vector<std::u32string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_break(text[i])) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

bool is_value_separator(char32_t c) { return c == U'|'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t columns = data[0] % (MAX_COLUMNS + 1);
  const std::string text =
      decode_trade_text(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  const auto code_points = strict_utf8_code_points(text);
  FUZZ_CHECK(code_points.has_value(), "decoded text is well-formed UTF-8");

  std::vector<std::vector<std::string>> rows;
  for (std::u32string_view line : split(*code_points, is_reference_line_break)) {
    const auto cells = split(line, is_value_separator);
    std::vector<std::string> row;
    for (std::size_t c = 0; c < columns; ++c) {
      row.push_back(c < cells.size() ? utf8_of(reference_trim(cells[c])) : std::string());
    }
    rows.push_back(std::move(row));
  }
  std::vector<std::string> headers;
  for (std::size_t c = 0; c < columns; ++c) {
    headers.push_back(rows.front()[c] + "#" + std::to_string(c));
  }

  const TextTable table = TextTable::from_rows(headers, rows);
  FUZZ_CHECK(table.headers() == headers, "the headers as given");
  FUZZ_CHECK(table.row_count() == rows.size(), "every row kept");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::vector<std::string_view> values = table.cut_row(r);
    FUZZ_CHECK(values.size() == headers.size(), "one value per header");
    for (std::size_t c = 0; c < columns; ++c) {
      FUZZ_CHECK(values[c] == rows[r][c], "the values as given");
    }
  }

  const std::string json = table_json_text(table);
  FUZZ_CHECK(!json.empty() && json.back() == ']', "the text ends with ]");
  nlohmann::ordered_json parsed;
  try {
    parsed = nlohmann::ordered_json::parse(json);
  } catch (const nlohmann::json::exception&) {
    FUZZ_CHECK(false, "the JSON text parses");
  }
  FUZZ_CHECK(parsed.is_array() && parsed.size() == rows.size(), "one element per row");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& object = parsed[r];
    FUZZ_CHECK(object.is_object() && object.size() == columns, "one member per header");
    std::size_t c = 0;
    for (const auto& [key, value] : object.items()) {
      FUZZ_CHECK(key == headers[c], "headers as keys, in order");
      FUZZ_CHECK(value.is_string() && value.get<std::string>() == rows[r][c],
                 "values as strings, unchanged");
      ++c;
    }
  }
  FUZZ_CHECK(json == parsed.dump(2, ' ', false), "nlohmann's two-space dump");
  return 0;
}
