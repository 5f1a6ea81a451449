/*
 * Turns file bytes into code points, splits them into lines, cuts each line into trimmed fields
 * and compares a TextTable with the outcome. The strict UTF-8 decoder serves the validity test,
 * the file decoding and the table check alike, and the two character predicates drive trimming,
 * the blank-line test and line splitting. Nothing here keeps state between calls, so they may come
 * in any order. Lines and trimmed pieces are views into the caller's text until the cut copies
 * them into its rows.
 */
#include "fuzz/reference.h"

#include <array>

namespace mardevin::fuzz {
namespace {

// Windows-1252 bytes 80..9F; 0 marks the five bytes that the code page leaves undefined.
constexpr std::array<char32_t, 32> CP1252_HIGH_CONTROLS = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool is_continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// An empty line counts as blank too, since the loop then finds nothing to object to.
bool is_blank(std::u32string_view line) {
  for (char32_t c : line) {
    if (!is_reference_whitespace(c)) return false;
  }
  return true;
}

// The lines of `text`: every break ends a line, CR LF is one break, and text after the
// last break is a line when not empty.
std::vector<std::u32string_view> reference_lines(std::u32string_view text) {
  std::vector<std::u32string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  // For example "a\r\n\nb" gives "a", an empty line and "b": the CR LF moves start to 3, where the
  // second LF ends a line of length 0.
  while (i < text.size()) {
    if (!is_reference_line_break(text[i])) {
      ++i;
      continue;
    }
    lines.push_back(text.substr(start, i - start));
    const bool crlf = text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n';
    i += crlf ? 2 : 1;
    start = i;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

// The lead byte fixes the length and, for some leads, a narrower range for the second byte. One
// bad byte rejects the whole text, while empty input gives an empty string rather than nothing.
std::optional<std::u32string> strict_utf8_code_points(std::string_view bytes) {
  std::u32string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    int length;
    char32_t value;
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    if (lead < 0x80) {
      length = 1;
      value = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      // Leads C0 and C1 are left out because they could only encode values below 0x80, which have
      // a one-byte form.
      length = 2;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0F;
      if (lead == 0xE0) second_min = 0xA0;  // overlong
      if (lead == 0xED) second_max = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      value = lead & 0x07;
      if (lead == 0xF0) second_min = 0x90;  // overlong
      if (lead == 0xF4) second_max = 0x8F;  // above U+10FFFF
    } else {
      return std::nullopt;
    }
    // A sequence cut off by the end of the input is refused here, which also keeps the reads below
    // in range.
    if (i + length > bytes.size()) return std::nullopt;
    for (int k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(bytes[i + k]);
      if (!is_continuation(byte)) return std::nullopt;
      if (k == 1 && (byte < second_min || byte > second_max)) return std::nullopt;
      // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
      value = (value << 6) | (byte & 0x3F);
    }
    out.push_back(value);
    i += length;
  }
  return out;
}

bool is_well_formed_utf8(std::string_view bytes) {
  return strict_utf8_code_points(bytes).has_value();
}

// Picks the shortest form by value, so U+00E9 becomes C3 A9. Surrogates and values above U+10FFFF
// are not checked for, so the result is well-formed only if the input holds neither.
std::string utf8_of(std::u32string_view code_points) {
  std::string out;
  for (char32_t c : code_points) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool is_reference_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Each of these is also whitespace, but tab, U+001F and the space characters do not end a line.
bool is_reference_line_break(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

std::u32string_view reference_trim(std::u32string_view text) {
  while (!text.empty() && is_reference_whitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_reference_whitespace(text.back())) text.remove_suffix(1);
  return text;
}

std::u32string reference_decode(std::string_view bytes) {
  std::string_view body = bytes;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  if (auto utf8 = strict_utf8_code_points(body)) return *utf8;

  std::u32string cp1252;
  bool cp1252_accepts = true;
  // Starts from the full bytes again, so a leading byte order mark is kept as three characters
  // when the rest is not UTF-8.
  for (char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    if (b >= 0x80 && b <= 0x9F) {
      const char32_t c = CP1252_HIGH_CONTROLS[b - 0x80];
      if (c == 0) {
        // One undefined byte, such as 81, rules out the code page for the whole text.
        cp1252_accepts = false;
        break;
      }
      cp1252 += c;
    } else {
      cp1252 += b;
    }
  }
  if (cp1252_accepts) return cp1252;

  std::u32string latin1;
  // The unsigned cast keeps bytes from 80 up at 0x80 to 0xFF where char is signed.
  for (char byte : bytes) latin1 += static_cast<unsigned char>(byte);
  return latin1;
}

std::vector<std::vector<std::u32string>> reference_cut(std::span<const LayoutField> layout,
                                                       std::u32string_view text) {
  std::vector<std::vector<std::u32string>> rows;
  for (std::u32string_view line : reference_lines(text)) {
    if (is_blank(line)) continue;
    std::vector<std::u32string> row;
    for (const LayoutField& field : layout) {
      // Field positions count from 1 and include the end: begin 3 and end 5 give offset 2 and
      // width 3.
      const auto first = static_cast<std::size_t>(field.begin - 1);
      const auto width = static_cast<std::size_t>(field.end - field.begin + 1);
      // substr throws when the offset lies beyond the end, hence the test; a field that the line
      // only partly reaches is shortened.
      const std::u32string_view piece =
          first < line.size() ? line.substr(first, width) : std::u32string_view();
      row.emplace_back(reference_trim(piece));
    }
    // The size test comes first so that row[1] exists; with a single-field layout this rule drops
    // nothing.
    if (row.size() >= 2 && row[0].empty() && row[1].empty()) continue;
    rows.push_back(std::move(row));
  }
  return rows;
}

void check_table_against_reference(const TextTable& table, std::span<const LayoutField> layout,
                                   std::u32string_view text) {
  // Must precede the loop, which indexes the headers by layout position.
  FUZZ_CHECK(table.headers().size() == layout.size(), "one header per layout field");
  for (std::size_t c = 0; c < layout.size(); ++c) {
    FUZZ_CHECK(table.headers()[c] == layout[c].name, "headers in layout order");
  }

  const auto expected = reference_cut(layout, text);
  // Equal counts make expected[r] valid for each row below.
  FUZZ_CHECK(table.row_count() == expected.size(), "the reference keeps as many rows");
  std::vector<std::string_view> values;
  for (std::size_t r = 0; r < table.row_count(); ++r) {
    table.cut_row(r, values);
    FUZZ_CHECK(values.size() == table.headers().size(), "one value per header");
    for (std::size_t c = 0; c < values.size(); ++c) {
      const auto code_points = strict_utf8_code_points(values[c]);
      FUZZ_CHECK(code_points.has_value(), "values are well-formed UTF-8");
      // Trimming can only shorten, so an equal length means there was nothing to remove.
      FUZZ_CHECK(reference_trim(*code_points).size() == code_points->size(), "values trimmed");
      for (char32_t ch : *code_points) {
        FUZZ_CHECK(!is_reference_line_break(ch), "no line break inside a value");
      }
      FUZZ_CHECK(*code_points == expected[r][c], "value equals the reference cut");
      FUZZ_CHECK(table.value(r, c) == values[c], "value() agrees with cut_row()");
    }
    FUZZ_CHECK(!(values[0].empty() && values[1].empty()), "rows with two empty keys dropped");
  }
}

}  // namespace mardevin::fuzz
