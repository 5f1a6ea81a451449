#include "xlsx/sheet_xml.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace mardevin::xlsx {
namespace {

constexpr std::string_view PROLOGUE_START =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
constexpr std::string_view SHEET_VIEWS =
    "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
    "<sheetFormatPr defaultRowHeight=\"15\"/>";
constexpr std::string_view EPILOGUE =
    "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
    "header=\"0.3\" footer=\"0.3\"/></worksheet>";

// The parts of a cell around its value.
constexpr std::string_view INLINE_TEXT_START = " t=\"inlineStr\"><is><t>";
constexpr std::string_view INLINE_TEXT_PRESERVED_START =
    " t=\"inlineStr\"><is><t xml:space=\"preserve\">";
constexpr std::string_view INLINE_TEXT_END = "</t></is></c>";
constexpr std::string_view VALUE_START = "><v>";
constexpr std::string_view VALUE_END = "</v></c>";
constexpr std::string_view ROW_START = "<row r=\"";
constexpr std::string_view ROW_END = "</row>";
// The longest shortest form of a double ("-2.2250738585072014e-308") and of an int64.
constexpr std::size_t NUMBER_TEXT_BOUND = 32;
// Room for a cell's start tag: `<c r="` (6), a reference of at most 7 letters (a 32-bit
// column) and 10 digits, `" s="` (5) and a style of at most 10 digits, `"` and the longest
// tail.
constexpr std::size_t CELL_TAG_BOUND = 96;
// The row's digits are copied as a whole buffer of 16 bytes, of which at most 10 count.
static_assert(6 + 7 + 16 + 5 + 10 + 1 + INLINE_TEXT_PRESERVED_START.size() <= CELL_TAG_BOUND);

// Prices and discounts mostly have at most two decimals, so a number is first tried as a
// count of hundredths. Below this many hundredths (10^15) a decimal has at most 15
// significant digits, and no two such decimals read back as the same double: the one that
// reads back as the value is then its shortest form.
constexpr double HUNDREDTHS_PER_UNIT = 100;
constexpr double DISTINCT_HUNDREDTHS_LIMIT = 1e15;
// Gross prices often have three or four decimals, so from 0.01 in magnitude on a number is
// tried as a count of ten-thousandths instead (every count of hundredths is one), below the
// same limit, for the same reason. Such a decimal is never shorter with an exponent.
constexpr double TEN_THOUSANDTHS_PER_UNIT = 10000;
constexpr std::int64_t TEN_THOUSANDTHS_DIGITS = 4;
constexpr double MIN_TEN_THOUSANDTHS_VALUE = 0.01;
// Ten-thousandths below DISTINCT_HUNDREDTHS_LIMIT: values below 10^11 in magnitude.
constexpr double MAX_TEN_THOUSANDTHS_VALUE = DISTINCT_HUNDREDTHS_LIMIT / TEN_THOUSANDTHS_PER_UNIT;
// How far, relative to its size, a value times 10000 may lie from its count where the value
// is the double nearest a count of ten-thousandths: two roundings give at most 2.3e-16.
constexpr double COUNT_TOLERANCE = 1e-15;
// The shortest form with an exponent spends this much besides its digits and point: "e+12".
constexpr std::size_t EXPONENT_TEXT_SIZE = 4;

// Numbers below this have at most eight digits, as many as a 64-bit word holds.
constexpr std::uint32_t EIGHT_DIGIT_LIMIT = 100000000;

constexpr double DIGIT_WIDTH_PIXELS = 7;
constexpr double PADDING_PIXELS = 5;

// Bytes that a text cannot simply copy: XML's specials, the control characters that need
// an escape, the underscore that may begin an escape-like sequence, and the lead byte of
// U+FFFE and U+FFFF.
constexpr std::array<bool, 256> NEEDS_CARE = [] {
  std::array<bool, 256> table{};
  for (int byte = 0; byte < 0x20; ++byte) table[byte] = byte != '\t' && byte != '\n';
  table['&'] = table['<'] = table['>'] = table['_'] = true;
  table[0xEF] = true;
  return table;
}();

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether `text` starts with "_x" and four hex digits, which readers would take for the
// start of an escape (an escaped character right after the digits supplies the closing
// underscore, so that is not required).
bool starts_like_escape(std::string_view text) {
  if (text.size() < 6 || text[0] != '_' || text[1] != 'x') return false;
  for (int i = 2; i < 6; ++i) {
    if (!is_hex_digit(text[i])) return false;
  }
  return true;
}

// Copies `text` to `at` and returns the end; with a constant text the copy is inlined.
char* put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

char* put_escape(char* at, unsigned code_point) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  const char escape[] = {'_',
                         'x',
                         HEX[(code_point >> 12) & 0xF],
                         HEX[(code_point >> 8) & 0xF],
                         HEX[(code_point >> 4) & 0xF],
                         HEX[code_point & 0xF],
                         '_'};
  std::memcpy(at, escape, sizeof escape);
  return at + sizeof escape;
}

// UTF-16 code units of a valid UTF-8 text: one per character, two above U+FFFF.
std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // a character starts
    if (byte >= 0xF0) ++units;           // four bytes: a surrogate pair
  }
  return units;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// `whole`, a whole number below 10^13 in magnitude, in the shortest form of its double at
// `at`; returns the end, or nullptr where the form with an exponent is shorter ("1e+05").
char* put_whole_double(char* at, std::int64_t whole) {
  char* const end = std::to_chars(at, at + NUMBER_TEXT_BOUND, whole).ptr;
  if (whole == 0) return end;
  const char* const digits = whole < 0 ? at + 1 : at;
  const char* significant_end = end;
  while (significant_end[-1] == '0') --significant_end;
  const auto significant = static_cast<std::size_t>(significant_end - digits);
  const std::size_t with_exponent = significant + (significant > 1 ? 1 : 0) + EXPONENT_TEXT_SIZE;
  // Of two forms as long, the one without an exponent is written.
  return static_cast<std::size_t>(end - digits) <= with_exponent ? end : nullptr;
}

// put_number for a value below 0.01 or from 10^11 on in magnitude: zero, a count of
// hundredths below 10^13, or else the general form.
char* put_any_number(char* at, double value) {
  const double hundredths = value * HUNDREDTHS_PER_UNIT;
  if (std::fabs(hundredths) < DISTINCT_HUNDREDTHS_LIMIT) {
    const auto count =
        static_cast<std::int64_t>(hundredths < 0 ? hundredths - 0.5 : hundredths + 0.5);
    // Exactly what reading the decimal back gives; negative zero keeps its sign below.
    const bool reads_back = static_cast<double>(count) / HUNDREDTHS_PER_UNIT == value &&
                            !(count == 0 && std::signbit(value));
    if (reads_back) {
      const std::int64_t whole = count / 100;
      const auto cents = static_cast<unsigned>(count < 0 ? -(count % 100) : count % 100);
      if (cents == 0) {
        if (char* const end = put_whole_double(at, whole)) return end;
      } else {
        // At least 0.01 in magnitude, so never shorter with an exponent.
        if (count < 0) *at++ = '-';
        at = std::to_chars(at, at + NUMBER_TEXT_BOUND, whole < 0 ? -whole : whole).ptr;
        *at++ = '.';
        *at++ = static_cast<char>('0' + cents / 10);
        if (cents % 10 != 0) *at++ = static_cast<char>('0' + cents % 10);
        return at;
      }
    }
  }
  return std::to_chars(at, at + NUMBER_TEXT_BOUND, value).ptr;
}

// `value`, a finite double, in the shortest form that reads back as it, exactly as
// std::to_chars writes it; returns the end.
//
// Between 0.01 and 10^11 in magnitude, a count of hundredths is also one of ten-thousandths,
// so a single test tells both: the value read back from count / 10000. That test divides,
// which takes long, so a value whose scaled form lies plainly off a whole number is first
// sent on to the general form (a computed net price, say): a true count of ten-thousandths
// lies within two roundings of its count, well inside COUNT_TOLERANCE of it.
char* put_number(char* at, double value) {
  const double magnitude = std::fabs(value);
  if (!(magnitude >= MIN_TEN_THOUSANDTHS_VALUE && magnitude < MAX_TEN_THOUSANDTHS_VALUE))
    return put_any_number(at, value);
  const double scaled = value * TEN_THOUSANDTHS_PER_UNIT;
  const auto count = static_cast<std::int64_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
  const double off = scaled - static_cast<double>(count);
  if (std::fabs(off) > std::fabs(scaled) * COUNT_TOLERANCE ||
      static_cast<double>(count) / TEN_THOUSANDTHS_PER_UNIT != value)
    return std::to_chars(at, at + NUMBER_TEXT_BOUND, value).ptr;
  const std::int64_t units = count < 0 ? -count : count;
  const std::int64_t whole = units / 10000;
  auto fraction = static_cast<unsigned>(units % 10000);
  if (fraction == 0) {
    if (char* const end = put_whole_double(at, count < 0 ? -whole : whole)) return end;
    return std::to_chars(at, at + NUMBER_TEXT_BOUND, value).ptr;
  }
  if (count < 0) *at++ = '-';
  at = std::to_chars(at, at + NUMBER_TEXT_BOUND, whole).ptr;
  *at++ = '.';
  std::int64_t digits = TEN_THOUSANDTHS_DIGITS;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  for (std::int64_t i = digits - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return at + digits;
}

char* put_number(char* at, std::int64_t value) {
  return std::to_chars(at, at + NUMBER_TEXT_BOUND, value).ptr;
}

#ifdef __SSE2__
// The bytes of `block` that NEEDS_CARE marks, and tab and line feed, as a bit mask.
unsigned care_mask(__m128i block) {
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x1F)), block);
  const __m128i specials =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('&')),
                                _mm_cmpeq_epi8(block, _mm_set1_epi8('<'))),
                   _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('>')),
                                             _mm_cmpeq_epi8(block, _mm_set1_epi8('_'))),
                                _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(0xEF)))));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, specials)));
}
#endif

// Copies text[from, stop) to `out` and returns `stop`: the index of the first byte from
// `from` on that may need care, or the text's size; it may stop early at a tab or a line
// feed. Most texts need no care at all, so where the processor allows they are scanned and
// copied 16 bytes at a time, never reading outside the text; bytes past out + (stop - from)
// may be written too, but none past out + (text.size() - from).
std::size_t copy_until_care(char* out, std::string_view text, std::size_t from) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  const std::size_t start = from;
#ifdef __SSE2__
  const auto found = [](std::size_t at, unsigned mask) {
    return at + static_cast<std::size_t>(std::countr_zero(mask));
  };
  for (; from + 16 <= size; from += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (from - start)), block);
    const unsigned mask = care_mask(block);
    if (mask != 0) return found(from, mask);
  }
  const std::size_t rest = size - from;
  if (rest == 0) return size;
  if (size - start >= 16) {
    // The text's last 16 bytes, the first 16 - rest of them done already by this call.
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + size - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (size - 16 - start)), block);
    const unsigned mask = care_mask(block) >> (16 - rest);
    return mask != 0 ? found(from, mask) : size;
  }
  if (rest >= 8) {
    // The first and the last 8 bytes of the rest, which overlap.
    std::uint64_t first, last;
    std::memcpy(&first, data + from, 8);
    std::memcpy(&last, data + size - 8, 8);
    std::memcpy(out + (from - start), &first, 8);
    std::memcpy(out + (size - 8 - start), &last, 8);
    const unsigned mask =
        care_mask(_mm_set_epi64x(static_cast<long long>(last), static_cast<long long>(first)));
    if ((mask & 0xFF) != 0) return found(from, mask & 0xFF);
    const unsigned beyond_first = (mask >> 8) >> (16 - rest);
    return beyond_first != 0 ? found(from + 8, beyond_first) : size;
  }
#endif
  for (; from < size && !NEEDS_CARE[static_cast<unsigned char>(data[from])]; ++from)
    out[from - start] = data[from];
  return from;
}

// The escaped form of `text`, at most BYTES_PER_TEXT_BYTE_BOUND bytes for each of its
// bytes, put at `at`; returns the end.
char* put_cell_text(char* at, std::string_view text) {
  for (std::size_t from = 0;;) {
    const std::size_t i = copy_until_care(at, text, from);
    at += i - from;
    if (i == text.size()) return at;
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::string_view rest = text.substr(i);
    const bool noncharacter =  // U+FFFE, U+FFFF
        byte == 0xEF && rest.size() >= 3 && rest[1] == '\xBF' &&
        (rest[2] == '\xBE' || rest[2] == '\xBF');
    from = i + 1;
    if (!NEEDS_CARE[byte] || (byte == 0xEF && !noncharacter) ||
        (byte == '_' && !starts_like_escape(rest))) {
      *at++ = text[i];  // a tab, a line feed, or a byte that only looked like an escape's
      continue;
    }
    switch (byte) {
      case '&': at = put(at, "&amp;"); break;
      case '<': at = put(at, "&lt;"); break;
      case '>': at = put(at, "&gt;"); break;
      case 0xEF:
        at = put_escape(at, rest[2] == '\xBE' ? 0xFFFE : 0xFFFF);
        from = i + 3;
        break;
      default: at = put_escape(at, byte); break;  // a control character or '_'
    }
  }
}

}  // namespace

namespace sheet_internal {

std::size_t decimal_words(std::uint32_t value, std::uint64_t (&words)[2]) {
  static_assert(std::endian::native == std::endian::little);
  if (value == 0 || value >= EIGHT_DIGIT_LIMIT) {
    char digits[sizeof words] = {};
    const std::size_t size =
        static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    std::memcpy(words, digits, sizeof digits);
    return size;
  }
  // Eight digits, the first in the lowest byte: the value is split into two halves of four
  // digits in 32-bit lanes, each into two of two digits in 16-bit lanes, each into two
  // digits in bytes; a quotient by 100 or 10 is a product and a shift that is exact for
  // the lanes' ranges and does not spill into the next lane.
  std::uint64_t lanes = (value / 10000) | (std::uint64_t{value % 10000} << 32);
  std::uint64_t hundreds = ((lanes * 5243) >> 19) & 0x0000007F0000007F;
  lanes = hundreds | ((lanes - hundreds * 100) << 16);
  std::uint64_t tens = ((lanes * 103) >> 10) & 0x000F000F000F000F;
  lanes = tens | ((lanes - tens * 10) << 8);
  // Leading zero digits are the lowest zero bytes; the first digit is not zero.
  const auto leading_zeros = static_cast<std::size_t>(std::countr_zero(lanes)) / 8;
  words[0] = (lanes | 0x3030303030303030) >> (8 * leading_zeros);
  words[1] = 0;
  return 8 - leading_zeros;
}

}  // namespace sheet_internal

void append_number_text(std::string& out, double value) {
  char digits[NUMBER_TEXT_BOUND];
  out.append(digits, put_number(digits, value));
}

void append_cell_text(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.resize(start + text.size() * SheetXml::BYTES_PER_TEXT_BYTE_BOUND);
  out.resize(static_cast<std::size_t>(put_cell_text(out.data() + start, text) - out.data()));
}

double stored_column_width(double characters) {
  const double pixels = std::floor(characters * DIGIT_WIDTH_PIXELS + 0.5) + PADDING_PIXELS;
  return std::floor(pixels / DIGIT_WIDTH_PIXELS * 256.0) / 256.0;
}

std::string column_name(std::uint32_t column) {
  std::string name;
  for (std::uint64_t n = std::uint64_t{column} + 1; n > 0; n = (n - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

SheetXml::SheetXml(std::uint32_t row_count, std::span<const double> column_widths)
    : row_count_(row_count),
      column_count_(static_cast<std::uint32_t>(column_widths.size())),
      column_widths_(column_widths.begin(), column_widths.end()) {
  buffer_ = prologue(row_count_, false);
  prologue_size_ = buffer_.size();
}

SheetXml::SheetXml(std::span<const double> column_widths) : SheetXml(MAX_ROWS, column_widths) {
  open_ended_ = true;
  buffer_ = prologue(MAX_ROWS, true);
}

std::string SheetXml::dimension(std::uint32_t rows) const {
  std::string tag = "<dimension ref=\"A1";
  if (rows > 0 && column_count_ > 0) {
    tag += ':';
    tag += column_name(column_count_ - 1);
    tag += std::to_string(rows);
  }
  tag += '"';
  return tag;
}

std::string SheetXml::prologue(std::uint32_t rows, bool padded) const {
  std::string xml(PROLOGUE_START);
  std::string tag = dimension(rows);
  // As wide as for the most rows: spaces before the tag's end leave the same tag.
  if (padded) tag.resize(dimension(MAX_ROWS).size(), ' ');
  xml += tag + "/>";
  xml += SHEET_VIEWS;
  if (column_count_ > 0) {
    xml += "<cols>";
    for (std::uint32_t column = 0; column < column_count_; ++column) {
      const std::string number = std::to_string(column + 1);
      xml += "<col min=\"" + number + "\" max=\"" + number + "\" width=\"";
      append_number_text(xml, stored_column_width(column_widths_[column]));
      xml += "\" customWidth=\"1\"/>";
    }
    xml += "</cols>";
  }
  xml += "<sheetData>";
  return xml;
}

std::string SheetXml::final_prologue() const { return prologue(row_, true); }

std::uint64_t SheetXml::size_bound(std::uint64_t text_bytes) const {
  return prologue_size_ + EPILOGUE.size() +
         std::uint64_t{row_count_} * (ROW_MARKUP_BOUND + column_count_ * CELL_MARKUP_BOUND) +
         text_bytes * BYTES_PER_TEXT_BYTE_BOUND;
}

void SheetXml::flush_stage() {
  // With nothing staged the output is not touched at all: write_to() flushes into an output
  // that its owner may already have handed to another thread, and even an empty append
  // writes the string's length.
  if (staged_ == 0) return;
  out_->append(stage_, staged_);
  staged_ = 0;
}

// Inlined into each caller: it runs for every cell.
[[gnu::always_inline]] inline char* SheetXml::stage_room(std::size_t bound) {
  if (staged_ + bound > STAGE_SIZE) flush_stage();
  return stage_ + staged_;
}

void SheetXml::begin_row() {
  if (row_ == row_count_) throw std::logic_error("More rows than the worksheet's dimension.");
  ++row_;
  column_ = 0;
  row_digits_size_ = sheet_internal::decimal_words(row_, row_digits_);
  char* at = stage_room(ROW_MARKUP_BOUND);
  at = put(at, ROW_START);
  at = put_row_digits(at);
  at = put(at, "\">");
  staged_ = static_cast<std::size_t>(at - stage_);
}

void SheetXml::check_room_for_cell() const {
  if (column_ == column_count_)
    throw std::logic_error("More cells in a row than the worksheet's dimension.");
}

// Inlined into each caller, whose tail is a constant: so its copy takes no call.
[[gnu::always_inline]] inline char* SheetXml::put_cell_start(char* at, Style style,
                                                             std::string_view tail) const {
  at = put(at, "<c r=\"");
  if (column_ < 26) {
    *at++ = static_cast<char>('A' + column_);
  } else {
    at = put(at, column_name(column_));
  }
  at = put_row_digits(at);
  *at++ = '"';
  if (style != 0) {
    at = put(at, " s=\"");
    if (style < 10) {
      *at++ = static_cast<char>('0' + style);
    } else {
      at = std::to_chars(at, at + 10, style).ptr;
    }
    *at++ = '"';
  }
  return put(at, tail);
}

void SheetXml::text(std::string_view utf8, Style style) {
  if (utf8.empty()) {
    blank(style);
    return;
  }
  if (utf8.size() > MAX_CELL_TEXT_LENGTH && utf16_length(utf8) > MAX_CELL_TEXT_LENGTH)
    throw std::invalid_argument("A text is longer than the 32,767 characters that a cell holds.");
  check_room_for_cell();
  const bool preserve = is_xml_space(utf8.front()) || is_xml_space(utf8.back());
  const std::string_view start = preserve ? INLINE_TEXT_PRESERVED_START : INLINE_TEXT_START;
  const std::size_t bound =
      CELL_TAG_BOUND + utf8.size() * BYTES_PER_TEXT_BYTE_BOUND + INLINE_TEXT_END.size();
  if (bound <= STAGE_SIZE) {
    char* at = stage_room(bound);
    at = preserve ? put_cell_start(at, style, INLINE_TEXT_PRESERVED_START)
                  : put_cell_start(at, style, INLINE_TEXT_START);
    at = put_cell_text(at, utf8);
    at = put(at, INLINE_TEXT_END);
    staged_ = static_cast<std::size_t>(at - stage_);
  } else {  // a long text goes to the output directly
    flush_stage();
    char tag[CELL_TAG_BOUND];
    out_->append(tag, put_cell_start(tag, style, start));
    append_cell_text(*out_, utf8);
    *out_ += INLINE_TEXT_END;
  }
  ++column_;
}

template <typename Number>
void SheetXml::numeric_cell(Number value, Style style) {
  check_room_for_cell();
  char* at = put_cell_start(stage_room(CELL_TAG_BOUND + NUMBER_TEXT_BOUND + VALUE_END.size()),
                            style, VALUE_START);
  at = put_number(at, value);
  at = put(at, VALUE_END);
  staged_ = static_cast<std::size_t>(at - stage_);
  ++column_;
}

void SheetXml::number(double value, Style style) {
  if (!std::isfinite(value))
    throw std::invalid_argument("A numeric cell cannot hold infinity or NaN.");
  numeric_cell(value, style);
}

void SheetXml::integer(std::int64_t value, Style style) { numeric_cell(value, style); }

void SheetXml::blank(Style style) {
  check_room_for_cell();
  if (style != 0) {
    char* at = put_cell_start(stage_room(CELL_TAG_BOUND), style, "/>");
    staged_ = static_cast<std::size_t>(at - stage_);
  }
  ++column_;
}

void SheetXml::end_row() {
  char* at = put(stage_room(ROW_END.size()), ROW_END);
  staged_ = static_cast<std::size_t>(at - stage_);
  flush_stage();
}

void SheetXml::end() {
  if (!open_ended_ && row_ != row_count_)
    throw std::logic_error("Fewer rows than the worksheet's dimension.");
  flush_stage();
  *out_ += EPILOGUE;
}

}  // namespace mardevin::xlsx
