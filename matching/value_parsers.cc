#include "matching/value_parsers.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include "tradefiles/whitespace.h"

namespace mardevin {
namespace {

// Significant digits kept of a long number; the rest only tells whether it was all zeros.
// A value halfway between two doubles has at most 767 significant digits, so these digits
// plus one "something nonzero follows" digit round exactly like the whole text.
constexpr std::size_t MAX_SIGNIFICANT_DIGITS = 800;
// Decimal magnitudes (value below 10^magnitude, at least 10^(magnitude-1)) beyond which a
// value is surely infinite or surely rounds to zero: doubles span about 10^-324 to 10^308.
constexpr std::int64_t OVERFLOW_MAGNITUDE = 400;
constexpr std::int64_t UNDERFLOW_MAGNITUDE = -400;
// Whole numbers of up to 15 digits, and the powers of ten up to 10^22, are exact doubles.
constexpr std::size_t MAX_EXACT_DIGITS = 15;
constexpr std::int64_t MAX_EXACT_POWER = 22;
constexpr double EXACT_POWERS_OF_TEN[MAX_EXACT_POWER + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// A text of at most this many ASCII digits is a whole number below 10^18: it fits an int64.
constexpr std::size_t MAX_QUICK_DIGITS = 18;
// Whole numbers below 10^15 (at most 15 digits) are exact doubles.
constexpr std::uint64_t EXACT_DOUBLE_LIMIT = 1'000'000'000'000'000;
// Exponents are read up to this size; a larger one acts alike (the value is out of range).
constexpr std::int64_t EXPONENT_CAP = 100'000'000'000'000'000;  // 10^17

// Eight digits read as one word.
constexpr std::size_t DIGIT_WORD = 8;
constexpr std::uint64_t EVERY_HIGH_NIBBLE = 0xF0F0F0F0F0F0F0F0ULL;
constexpr std::uint64_t EVERY_DIGIT_ZERO = 0x3030303030303030ULL;
constexpr std::uint64_t EVERY_BYTE_SIX = 0x0606060606060606ULL;

constexpr char INFINITY_ERROR[] = "Cannot convert infinity to a whole number.";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number written by the eight bytes at `bytes`, in memory order on a little-endian
// machine (the first byte the lowest), when all eight are ASCII digits. The fixed-width
// number fields are 16 digits wide, so two words read them instead of sixteen bytes.
std::optional<std::uint64_t> eight_digits(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  // A byte is a digit when its high half is 3 and adding 6 keeps it so (0x30..0x39).
  if ((word & EVERY_HIGH_NIBBLE) != EVERY_DIGIT_ZERO ||
      ((word + EVERY_BYTE_SIX) & EVERY_HIGH_NIBBLE) != EVERY_DIGIT_ZERO)
    return std::nullopt;
  word -= EVERY_DIGIT_ZERO;
  // Neighbouring digits, then pairs, then quads joined: each lane holds its part's value.
  word = (word * 10 + (word >> 8)) & 0x00FF00FF00FF00FFULL;
  word = (word * 100 + (word >> 16)) & 0x0000FFFF0000FFFFULL;
  word = (word * 10000 + (word >> 32)) & 0x00000000FFFFFFFFULL;
  return word;
}

// The number written by `text` when it is 1 to MAX_QUICK_DIGITS ASCII digits and nothing
// else, as the fixed-width number fields are: such a text needs no trimming and no
// separator or sign handling, and the parsers below give exactly what their general
// reading would.
std::optional<std::uint64_t> quick_digits(std::string_view text) {
  if (text.empty() || text.size() > MAX_QUICK_DIGITS) return std::nullopt;
  std::uint64_t number = 0;
  std::size_t at = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; at + DIGIT_WORD <= text.size(); at += DIGIT_WORD) {
      const std::optional<std::uint64_t> eight = eight_digits(text.data() + at);
      if (!eight) return std::nullopt;
      number = number * 100'000'000 + *eight;
    }
  }
  for (const char c : text.substr(at)) {
    if (!is_digit(c)) return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number;
}

bool has_separator(std::string_view text) {
  for (const char c : text) {
    if (c == ',' || c == '.') return true;
  }
  return false;
}

// The exact decimal whole number written by a stream of digits, kept without allocating:
// its significant digits (leading zeros dropped, at most MAX_SIGNIFICANT_DIGITS), the count
// of further digits, and whether any of those was not zero.
class DecimalDigits {
 public:
  void push(char digit) {
    seen_digit_ = true;
    if (count_ == 0 && digit == '0') return;
    if (count_ < MAX_SIGNIFICANT_DIGITS) {
      digits_[count_++] = digit;
      return;
    }
    ++dropped_;
    if (digit != '0') dropped_nonzero_ = true;
  }

  bool seen_digit() const { return seen_digit_; }

  // The number itself when it fits 64 bits unsigned.
  std::optional<std::uint64_t> to_uint64() const {
    if (dropped_ > 0) return std::nullopt;
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      if (number > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
      number = number * 10 + static_cast<std::uint64_t>(digits_[i] - '0');
    }
    return number;
  }

  // The double nearest to (number x 10^exponent), a tie going to the even double, negated
  // when `negative`. Beyond the double range: infinity; rounding to zero: zero.
  double to_double(bool negative, std::int64_t exponent) const {
    const double sign = negative ? -1.0 : 1.0;
    if (count_ == 0) return sign * 0.0;
    std::int64_t last_digit_exponent = exponent + dropped_;
    const std::int64_t magnitude = static_cast<std::int64_t>(count_) + last_digit_exponent;
    if (magnitude > OVERFLOW_MAGNITUDE) return sign * std::numeric_limits<double>::infinity();
    if (magnitude < UNDERFLOW_MAGNITUDE) return sign * 0.0;

    // Up to 15 digits and 10^22 both are exact doubles, so one multiplication or division
    // rounds once: the common short field needs no text conversion.
    if (dropped_ == 0 && count_ <= MAX_EXACT_DIGITS && last_digit_exponent >= -MAX_EXACT_POWER &&
        last_digit_exponent <= MAX_EXACT_POWER) {
      const auto number = static_cast<double>(*to_uint64());
      const double power = EXACT_POWERS_OF_TEN[std::abs(last_digit_exponent)];
      return sign * (last_digit_exponent < 0 ? number / power : number * power);
    }

    char text[MAX_SIGNIFICANT_DIGITS + 32];
    std::memcpy(text, digits_, count_);
    std::size_t length = count_;
    if (dropped_nonzero_) {
      text[length++] = '1';
      --last_digit_exponent;
    }
    text[length++] = 'e';
    char* const end = std::to_chars(text + length, text + sizeof text, last_digit_exponent).ptr;

    double result = 0.0;
    const std::from_chars_result read = std::from_chars(text, end, result);
    if (read.ec == std::errc::result_out_of_range) {
      // The number is not zero, so an out-of-range result is an overflow when the value is
      // at least 1 and an underflow when it is below 1.
      result = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return sign * result;
  }

 private:
  char digits_[MAX_SIGNIFICANT_DIGITS];
  std::size_t count_ = 0;
  std::int64_t dropped_ = 0;
  bool dropped_nonzero_ = false;
  bool seen_digit_ = false;
};

// The digit form: every ASCII digit of `text` goes into `digits`, everything else is
// dropped. Returns whether the sign is negative (a "-" in the first place).
bool read_digit_form(std::string_view text, DecimalDigits& digits) {
  for (const char c : text) {
    if (is_digit(c)) digits.push(c);
  }
  return !text.empty() && text.front() == '-';
}

// Reads a run of digits starting at `pos`, handing each digit to `on_digit`; a single "_"
// may stand between two digits. Returns the count of digits (possibly 0), or nullopt when
// an "_" stands anywhere else, which no accepted text allows.
template <typename OnDigit>
std::optional<std::size_t> read_digit_run(std::string_view text, std::size_t& pos,
                                          OnDigit on_digit) {
  std::size_t count = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (is_digit(c)) {
      on_digit(c);
      ++count;
      ++pos;
    } else if (c == '_') {
      const bool after_digit = count > 0 && is_digit(text[pos - 1]);
      const bool before_digit = pos + 1 < text.size() && is_digit(text[pos + 1]);
      if (!after_digit || !before_digit) return std::nullopt;
      ++pos;
    } else {
      break;
    }
  }
  return count;
}

std::optional<WholeNumber> whole_number_from_double(double value) {
  if (std::isinf(value)) throw std::runtime_error(INFINITY_ERROR);
  const double whole = std::trunc(value);
  if (in_int64_range(whole)) {
    return static_cast<std::int64_t>(whole);
  }
  return whole;
}

}  // namespace

std::optional<double> parse_decimal_text(std::string_view text) {
  text = trim_trade_whitespace(text);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }

  DecimalDigits digits;
  const auto push_digit = [&digits](char digit) { digits.push(digit); };
  const std::optional<std::size_t> integer_digits = read_digit_run(text, pos, push_digit);
  if (!integer_digits || pos >= text.size() || text[pos] != '.') return std::nullopt;
  ++pos;
  const std::optional<std::size_t> fraction_digits = read_digit_run(text, pos, push_digit);
  if (!fraction_digits || *integer_digits + *fraction_digits == 0) return std::nullopt;

  std::int64_t exponent = 0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool exponent_negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      exponent_negative = text[pos] == '-';
      ++pos;
    }
    const std::optional<std::size_t> exponent_digits =
        read_digit_run(text, pos, [&exponent](char digit) {
          exponent = std::min(EXPONENT_CAP, exponent * 10 + (digit - '0'));
        });
    if (!exponent_digits || *exponent_digits == 0) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (pos != text.size()) return std::nullopt;

  return digits.to_double(negative, exponent - static_cast<std::int64_t>(*fraction_digits));
}

namespace {

// parse_fixed_decimal of a text of digits alone, where its value is an exact double: one
// rounding of an exact whole number by an exact power of ten, as to_double does it.
std::optional<double> quick_fixed_decimal(std::string_view text, int decimals) {
  const std::optional<std::uint64_t> number = quick_digits(text);
  if (!number || *number >= EXACT_DOUBLE_LIMIT || decimals < 0 || decimals > MAX_EXACT_POWER)
    return std::nullopt;
  return static_cast<double>(*number) / EXACT_POWERS_OF_TEN[decimals];
}

// parse_fixed_decimal of a text that is not digits alone. Never inlined, so that the
// frequent field of digits alone costs no frame for the digits of a long text.
[[gnu::noinline]] std::optional<double> parse_other_fixed_decimal(std::string_view value,
                                                                  int decimals) {
  const std::string_view text = trim_trade_whitespace(value);
  if (text.empty()) return std::nullopt;
  if (text.size() != value.size()) {
    if (const std::optional<double> quick = quick_fixed_decimal(text, decimals)) return quick;
  }

  if (has_separator(text)) {
    if (text.find(',') == std::string_view::npos) return parse_decimal_text(text);
    std::string normalised;  // "." dropped as grouping, "," as the decimal point
    normalised.reserve(text.size());
    for (const char c : text) {
      if (c == ',') {
        normalised += '.';
      } else if (c != '.') {
        normalised += c;
      }
    }
    return parse_decimal_text(normalised);
  }

  DecimalDigits digits;
  const bool negative = read_digit_form(text, digits);
  if (!digits.seen_digit()) return std::nullopt;
  return digits.to_double(negative, -static_cast<std::int64_t>(decimals));
}

}  // namespace

std::optional<double> parse_fixed_decimal(std::string_view value, int decimals) {
  // A field of digits, and one of digits and padding, need no more.
  if (const std::optional<double> quick = quick_fixed_decimal(value, decimals)) return quick;
  return parse_other_fixed_decimal(value, decimals);
}

std::optional<double> parse_eurocents(std::string_view value) {
  const std::string_view text = trim_trade_whitespace(value);
  if (text.empty()) return std::nullopt;

  DecimalDigits digits;
  const bool negative = read_digit_form(text, digits);
  if (!digits.seen_digit()) return std::nullopt;
  // Cents become a double first, then euros by one division, as the ICC amounts are read.
  const double euros = digits.to_double(false, 0) / 100.0;
  return negative ? -euros : euros;
}

namespace {

// parse_whole_number of a text that is not digits alone; never inlined, as above.
[[gnu::noinline]] std::optional<WholeNumber> parse_other_whole_number(std::string_view value) {
  const std::string_view text = trim_trade_whitespace(value);
  if (text.empty()) return std::nullopt;
  if (text.size() != value.size()) {
    if (const std::optional<std::uint64_t> number = quick_digits(text)) {
      return static_cast<std::int64_t>(*number);
    }
  }

  if (has_separator(text)) {
    std::string normalised(text);  // every "," a point; "." stays, so "1.000,5" is rejected
    for (char& c : normalised) {
      if (c == ',') c = '.';
    }
    const std::optional<double> number = parse_decimal_text(normalised);
    if (!number) return std::nullopt;
    return whole_number_from_double(*number);
  }

  DecimalDigits digits;
  const bool negative = read_digit_form(text, digits);
  if (!digits.seen_digit()) return std::nullopt;
  if (const std::optional<std::uint64_t> magnitude = digits.to_uint64()) {
    constexpr auto INT64_MAX_MAGNITUDE =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative && *magnitude <= INT64_MAX_MAGNITUDE) {
      return static_cast<std::int64_t>(*magnitude);
    }
    if (negative && *magnitude <= INT64_MAX_MAGNITUDE) {
      return -static_cast<std::int64_t>(*magnitude);
    }
    if (negative && *magnitude == INT64_MAX_MAGNITUDE + 1) {
      return std::numeric_limits<std::int64_t>::min();
    }
  }
  // Beyond 64 bits (only texts longer than any field): the nearest double.
  return whole_number_from_double(digits.to_double(negative, 0));
}

}  // namespace

std::optional<WholeNumber> parse_whole_number(std::string_view value) {
  // A field of digits, and one of digits and padding, need no more.
  if (const std::optional<std::uint64_t> number = quick_digits(value)) {
    return static_cast<std::int64_t>(*number);
  }
  return parse_other_whole_number(value);
}

}  // namespace mardevin
