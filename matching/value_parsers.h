#pragma once
// Parsers for the numeric fields of the trade files. Pure functions, callable from any
// thread. A text without a readable number gives no value (std::nullopt), never an error;
// the one exception is a whole number that reads as infinity (see parse_whole_number).
//
// Every parser trims its text first (trim_trade_whitespace). Only the ASCII characters
// "0" to "9" are digits. A text that holds a separator ("," or ".") is read as a decimal
// text (see parse_decimal_text); any other text is read in the digit form: the sign is
// negative only when the first character is "-", and the digits alone are read, every other
// character dropped ("12 50" reads as 1250, "1e5" as 15).

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace mardevin {

// A whole number. An int64 whenever the value fits; otherwise the double whose exact whole
// value it is. Values beyond 64 bits come from a decimal text with an exponent (1,5e300),
// or from a digit text longer than any field of the trade files (more than 18 digits),
// which is held as its nearest double.
using WholeNumber = std::variant<std::int64_t, double>;

// Whether `value` lies in [-2^63, 2^63), where a whole double converts to an int64 exactly.
constexpr bool in_int64_range(double value) {
  return value >= -9223372036854775808.0 && value < 9223372036854775808.0;
}

// A decimal number with `decimals` implied decimal places (2 for discounts, 4 for prices),
// or a decimal text with "," or "." as separator. With a "," present, every "." is a
// grouping point and dropped, and the "," is the decimal point (1.234,56 is 1234.56); with
// only "." present the text is read as it stands (1,234.56 is 1.23456, "1.234" is 1.234).
// A separator text ignores `decimals`. The digit form gives the double nearest to
// N / 10^decimals (one rounding), negated for a leading "-" ("-0000" gives minus zero).
std::optional<double> parse_fixed_decimal(std::string_view value, int decimals);

// An amount stored in hundredths: its digits alone (separators dropped too), as the
// nearest double, divided by 100.0, negated for a leading "-" ("-0" gives minus zero).
std::optional<double> parse_eurocents(std::string_view value);

// A whole number, cut toward zero. A separator text turns every "," into "." (keeping
// every "."), is converted by parse_decimal_text and cut: "-2,7" gives -2, "1.000,5" no
// value. Throws std::runtime_error when that conversion gives infinity ("1.e400"), which
// cannot be a whole number; a digit text of more than 309 digits reads as infinity too.
std::optional<WholeNumber> parse_whole_number(std::string_view value);

// The decimal-text conversion: optional whitespace, an optional "+" or "-", a mantissa of
// two runs of digits around one "." (one run may be empty: "12." and ".5"), an optional
// exponent ("e" or "E", an optional sign, digits), optional whitespace. A single "_" may
// stand between two digits of a run. Nothing else is accepted: no "inf", "nan", hexadecimal
// form or grouping. The result is the nearest double (a tie goes to the even one); a value
// beyond the double range gives infinity, one that rounds to zero gives zero, each with the
// text's sign. A text of another form gives no value.
std::optional<double> parse_decimal_text(std::string_view text);

}  // namespace mardevin
