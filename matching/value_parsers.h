#pragma once
// Parsers for the numeric fields of the trade files. Pure functions, callable from any
// thread. A text without a readable number gives no value (std::nullopt), never an error.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace mardevin {

// A whole number. Every text without an exponent gives an int64; a text whose exponent
// carries it beyond the 64-bit range is held as the double whose exact whole value it is.
using WholeNumber = std::variant<std::int64_t, double>;

// A decimal number with `decimals` implied decimal places (2 for discounts, 4 for prices),
// or a decimal text with "," or "." as separator.
std::optional<double> parse_fixed_decimal(std::string_view value, int decimals);

// An amount stored in hundredths: its digits alone, divided by 100.
std::optional<double> parse_eurocents(std::string_view value);

// A whole number, cut toward zero. Throws std::runtime_error when a separator text
// converts to infinity, which cannot be a whole number.
std::optional<WholeNumber> parse_whole_number(std::string_view value);

}  // namespace mardevin
