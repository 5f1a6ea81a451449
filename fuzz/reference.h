#pragma once
// Plain, slow reference versions of the trade-file rules for the fuzz targets to compare
// against: code points held as char32_t, one rule per function, no shortcuts. They share
// no code with the libraries under test. Pure functions.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tradefiles/text_table.h"

namespace mardevin::fuzz {

// Stops the fuzzer with a message when a property does not hold.
#define FUZZ_CHECK(condition, what)                                                     \
  do {                                                                                  \
    if (!(condition)) {                                                                 \
      std::fprintf(stderr, "Property failed at %s:%d: %s\n", __FILE__, __LINE__, what); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

// The code points of well-formed UTF-8 (Unicode Table 3-7), or nothing.
std::optional<std::u32string> strict_utf8_code_points(std::string_view bytes);
bool is_well_formed_utf8(std::string_view bytes);
std::string utf8_of(std::u32string_view code_points);

// The whitespace set that trimming removes, and the characters that end a line.
bool is_reference_whitespace(char32_t c);
bool is_reference_line_break(char32_t c);
std::u32string_view reference_trim(std::u32string_view text);

// A file's bytes as text: UTF-8 (one leading byte order mark dropped), else Windows-1252,
// else ISO-8859-1.
std::u32string reference_decode(std::string_view bytes);

// The rows that cutting `text` by `layout` keeps, each value trimmed.
std::vector<std::vector<std::u32string>> reference_cut(std::span<const LayoutField> layout,
                                                       std::u32string_view text);

// Compares `table` with the reference cut of `text`, and checks the table's own
// promises: one value per header, trimmed values without line breaks.
void check_table_against_reference(const TextTable& table, std::span<const LayoutField> layout,
                                   std::u32string_view text);

}  // namespace mardevin::fuzz
