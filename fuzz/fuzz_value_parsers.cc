// Fuzz target: the numeric field parsers on arbitrary text.
//
// Checks: a text without an ASCII digit gives no value from every parser; the digit form
// gives exactly the double or whole number that its digits and sign stand for (compared
// with the C library's correctly rounded strtod); the decimal-text conversion accepts
// exactly its grammar and rounds like strtod; the separator forms of the fixed-decimal
// and whole-number parsers agree with that conversion of their normalised text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/reference.h"
#include "matching/value_parsers.h"

using namespace mardevin;
using namespace mardevin::fuzz;

namespace {

// The implied decimals tried on every text: those of the trade files and a few others.
constexpr int DECIMALS_TRIED[] = {0, 2, 4, 17, 330};
// Whole numbers of up to this many significant digits are always held as int64.
constexpr std::size_t ALWAYS_INT64_DIGITS = 18;

bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_optional(std::optional<double> a, std::optional<double> b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same_double(*a, *b);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `text` without whitespace at either end; an invalid byte stops the trimming there.
std::string_view trim_bytes(std::string_view text) {
  static const std::vector<std::string> encodings = [] {
    std::vector<std::string> all;
    for (char32_t c = 0; c <= 0x3000; ++c) {
      if (is_reference_whitespace(c)) all.push_back(utf8_of(std::u32string(1, c)));
    }
    return all;
  }();
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (const std::string& space : encodings) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
        break;
      }
    }
  }
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (const std::string& space : encodings) {
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

// A run of digits in which a single "_" may stand between two digits; returns the run
// without the underscores, advancing `pos` past it.
std::string read_digit_run(std::string_view text, std::size_t& pos) {
  std::string digits;
  while (pos < text.size()) {
    if (is_digit(text[pos])) {
      digits += text[pos++];
    } else if (text[pos] == '_' && !digits.empty() && pos + 1 < text.size() &&
               is_digit(text[pos + 1])) {
      ++pos;
    } else {
      break;
    }
  }
  return digits;
}

double c_strtod(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// The decimal-text conversion, by its grammar and the C library's strtod.
std::optional<double> reference_decimal_text(std::string_view bytes) {
  const auto code_points = strict_utf8_code_points(bytes);
  if (!code_points) return std::nullopt;
  const std::string core = utf8_of(reference_trim(*code_points));

  std::string cleaned;
  std::size_t pos = 0;
  if (pos < core.size() && (core[pos] == '+' || core[pos] == '-')) cleaned += core[pos++];
  const std::string whole = read_digit_run(core, pos);
  if (pos >= core.size() || core[pos] != '.') return std::nullopt;
  ++pos;
  const std::string fraction = read_digit_run(core, pos);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  cleaned += whole + "." + fraction;
  if (pos < core.size() && (core[pos] == 'e' || core[pos] == 'E')) {
    cleaned += core[pos++];
    if (pos < core.size() && (core[pos] == '+' || core[pos] == '-')) cleaned += core[pos++];
    const std::string exponent = read_digit_run(core, pos);
    if (exponent.empty()) return std::nullopt;
    cleaned += exponent;
  }
  if (pos != core.size()) return std::nullopt;
  return c_strtod(cleaned);
}

std::string replace_all(std::string text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
  return text;
}

std::string without(std::string_view text, char dropped) {
  std::string out;
  for (char c : text) {
    if (c != dropped) out += c;
  }
  return out;
}

void check_whole_number(std::string_view text, std::string_view trimmed, bool separator_form,
                        bool negative, const std::string& digits) {
  std::optional<WholeNumber> result;
  bool threw = false;
  try {
    result = parse_whole_number(text);
  } catch (const std::runtime_error& error) {
    FUZZ_CHECK(std::strlen(error.what()) > 0, "the infinity error has a text");
    threw = true;
  }

  if (separator_form) {
    const auto converted = reference_decimal_text(replace_all(std::string(trimmed), ',', '.'));
    if (!converted) {
      FUZZ_CHECK(!threw && !result, "rejected separator text gives no whole number");
      return;
    }
    if (std::isinf(*converted)) {
      FUZZ_CHECK(threw, "an infinite whole number is an error");
      return;
    }
    FUZZ_CHECK(!threw && result, "a converted separator text gives a whole number");
    const double cut = std::trunc(*converted);
    if (cut >= -0x1p63 && cut < 0x1p63) {
      FUZZ_CHECK(std::holds_alternative<std::int64_t>(*result), "int64 when it fits");
      FUZZ_CHECK(std::get<std::int64_t>(*result) == static_cast<std::int64_t>(cut),
                 "separator text cut toward zero");
    } else {
      FUZZ_CHECK(std::holds_alternative<double>(*result), "double beyond 64 bits");
      FUZZ_CHECK(same_double(std::get<double>(*result), cut), "the double's whole value");
    }
    return;
  }

  if (digits.empty()) {
    FUZZ_CHECK(!threw && !result, "no digits, no whole number");
    return;
  }
  const double nearest = c_strtod(digits);
  if (std::isinf(nearest)) {
    FUZZ_CHECK(threw, "a digit text beyond the double range is an error");
    return;
  }
  FUZZ_CHECK(!threw && result, "a digit text gives a whole number");
  const std::size_t first_significant = digits.find_first_not_of('0');
  const std::string significant =
      first_significant == std::string::npos ? "0" : digits.substr(first_significant);
  // A long digit text may be held as its nearest double, which is an int64 again when it
  // lies in that range (-9223372036854775848 reads as -2^63).
  const double signed_nearest = negative ? -nearest : nearest;
  const bool long_text = significant.size() > ALWAYS_INT64_DIGITS;
  if (const auto* whole = std::get_if<std::int64_t>(&*result)) {
    const std::string exact = (negative && significant != "0" ? "-" : "") + significant;
    FUZZ_CHECK(std::to_string(*whole) == exact ||
                   (long_text && signed_nearest >= -0x1p63 && signed_nearest < 0x1p63 &&
                    *whole == static_cast<std::int64_t>(signed_nearest)),
               "the digits' exact whole number, or a long text's nearest double");
  } else {
    FUZZ_CHECK(long_text, "short digit texts are int64");
    FUZZ_CHECK(same_double(std::get<double>(*result), signed_nearest),
               "a long digit text as its nearest double");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view trimmed = trim_bytes(text);
  const bool has_digit = text.find_first_of("0123456789") != std::string_view::npos;
  const bool separator_form = trimmed.find_first_of(",.") != std::string_view::npos;
  const bool negative = trimmed.starts_with('-');
  std::string digits;
  for (char c : trimmed) {
    if (is_digit(c)) digits += c;
  }

  FUZZ_CHECK(same_optional(parse_decimal_text(text), reference_decimal_text(text)),
             "decimal-text conversion equals grammar plus strtod");

  const std::optional<double> cents = parse_eurocents(text);
  if (!has_digit) {
    FUZZ_CHECK(!cents, "no digits, no cents");
  } else {
    const double expected = c_strtod(digits) / 100.0;
    FUZZ_CHECK(cents && same_double(*cents, negative ? -expected : expected),
               "cents are the digits' nearest double divided by 100");
  }

  for (int decimals : DECIMALS_TRIED) {
    const std::optional<double> value = parse_fixed_decimal(text, decimals);
    if (!has_digit) {
      FUZZ_CHECK(!value, "no digits, no fixed decimal");
    } else if (separator_form) {
      std::string normalised(trimmed);
      if (normalised.find(',') != std::string::npos)
        normalised = replace_all(without(normalised, '.'), ',', '.');
      FUZZ_CHECK(same_optional(value, reference_decimal_text(normalised)),
                 "a separator text is converted as a decimal text");
    } else {
      const double expected = c_strtod(digits + "e-" + std::to_string(decimals));
      FUZZ_CHECK(value && same_double(*value, negative ? -expected : expected),
                 "the digit form is the nearest double of N / 10^decimals");
    }
  }

  check_whole_number(text, trimmed, separator_form, negative, digits);
  return 0;
}
