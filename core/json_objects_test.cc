#include "core/json_objects.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/json_text.h"

namespace mardevin {
namespace {

// The objects as the JSON text is defined, member line by member line.
std::string objects_by_lines(const std::vector<std::string>& headers,
                             const std::vector<std::vector<std::string>>& rows, std::size_t first,
                             std::size_t end) {
  std::string text;
  for (std::size_t row = first; row < end; ++row) {
    if (row > first) text += "\n";
    text += "  {\n";
    for (std::size_t column = 0; column < headers.size(); ++column) {
      text += "    ";
      append_json_string(text, headers[column]);
      text += ": ";
      append_json_string(text, rows[row][column]);
      text += column + 1 < headers.size() ? ",\n" : "\n";
    }
    text += row + 1 < rows.size() ? "  }," : "  }";
  }
  return text;
}

// Values that need escapes at every place of the words that are tested at once, and of
// every length around them; keys short, escaped and longer than a copied block. (A table's
// values hold no line break and no whitespace at either end: a tab stands inside.)
TEST(JsonObjectsTest, WritesTheObjectsOfTheJsonText) {
  const std::vector<std::string> specials = {
      "\"", "\\", "\b", std::string(1, '\0'), "\x01", "\x1b", "\x7f", "\xc3\xa9", "/"};
  std::vector<std::vector<std::string>> rows;
  for (std::size_t length = 0; length <= 19; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      const std::string& special = specials[(length + at) % specials.size()];
      std::string value(length, 'v');
      if (at < length) value.replace(at, 1, special);
      rows.push_back(
          {value, length > 2 ? "w\tw" : std::string(length, 'w'), at % 2 == 0 ? "" : "x"});
    }
  }
  const std::vector<std::string> headers = {"a", "say \"k\"", std::string(100, 'k')};
  const TextTable table = TextTable::from_rows(headers, rows);
  const JsonObjects objects(table);
  struct Range {
    std::size_t first;
    std::size_t end;
  };
  for (const Range range : {Range{0, rows.size()}, Range{0, 1}, Range{5, 17},
                            Range{rows.size() - 1, rows.size()}, Range{3, 3}}) {
    std::string out = "before";
    objects.append(out, range.first, range.end);
    EXPECT_EQ(out, "before" + objects_by_lines(headers, rows, range.first, range.end))
        << range.first << ".." << range.end;
  }
}

TEST(JsonObjectsTest, RefusesATableWithoutColumnsAndRowsBeyondTheTable) {
  const TextTable no_columns = TextTable::from_rows({}, {{}});
  EXPECT_THROW(JsonObjects{no_columns}, std::invalid_argument);
  const TextTable table = TextTable::from_rows({"a"}, {{"1"}, {"2"}});
  const JsonObjects objects(table);
  std::string out;
  EXPECT_THROW(objects.append(out, 1, 3), std::out_of_range);
  EXPECT_THROW(objects.append(out, 2, 1), std::out_of_range);
}

}  // namespace
}  // namespace mardevin
