// Fuzz target: worksheets of arbitrary cells written with SheetXml, and now and then as a
// whole workbook package with WorkbookWriter.
//
// The input is a column count, a width seed, a package setting (whether to write the
// whole package too, and the ZIP64 threshold) and a list of operations:
// text cells (bytes mapped onto code points, see append_mapped), texts around the length
// limit, doubles and integers from raw 8-byte patterns, blanks with a style, and ends of
// rows. A cell beyond the last column is tried once per row.
//
// Checks: refused values (a text beyond 32,767 UTF-16 units, infinity, NaN) throw
// std::invalid_argument, cells and rows beyond the dimension std::logic_error, and neither
// leaves a trace in the XML. The XML is well-formed as a strict reader sees it (declared
// UTF-8, every tag closed, quoted attributes, only the five predefined entities, no
// character that XML 1.0 forbids and no raw CR). Read back as a spreadsheet reads it, every
// text cell (entities, then the _xHHHH_ escapes left to right) equals the text written,
// every number gives the same double through strtod, every integer its decimal digits;
// cell references run A1-style in order, styles and the dimension are as written, and the
// size bound holds. The package inflates, through libzip with its consistency checks, to
// the fixed parts and the very same sheet XML.

#include <zip.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "fuzz/reference.h"
#include "xlsx/sheet_xml.h"
#include "xlsx/workbook_writer.h"

using namespace mardevin;
using namespace mardevin::fuzz;

namespace {

constexpr std::size_t MAX_COLUMNS = 40;  // beyond Z, into AA..AN
constexpr std::size_t MAX_ROWS = 4096;
constexpr unsigned LONG_TEXT = 0xFF;  // the operation byte of a text near the length limit
constexpr int MAX_LONG_TEXTS = 1;
constexpr std::size_t CELL_TEXT_UNITS = 32767;
// A package setting byte from here on asks for the whole package too (one input in 16):
// with the sanitizers a package takes some 30 ms, mostly the compressor's setup, and a
// sheet alone about 1 ms.
constexpr unsigned PACKAGE_SETTINGS = 0xF0;

const std::vector<std::string> NUMBER_FORMATS = {"0", "#,##0.00", "0.000"};
constexpr std::uint64_t ZIP64_THRESHOLDS[] = {
    xlsx::ZipWriter::ZIP64_THRESHOLD, 0, 1, 64, 1000, 4096};

constexpr std::string_view DECLARATION =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view MAIN_NAMESPACE =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view SHEET_PART = "xl/worksheets/sheet1.xml";

// ---- The input as cells ----

// Bytes 0x80..0x9F: pieces that look like escapes, markup or entities.
constexpr std::string_view SNIPPETS[32] = {"_x0041_",
                                           "_x005F_",
                                           "_x005f_",
                                           "_X0041_",
                                           "_x000D_",
                                           "_x0009_",
                                           "_x000a_",
                                           "_xD83D_",
                                           "_xFFFE_",
                                           "_x0000_",
                                           "_x00",
                                           "_x",
                                           "x0041_",
                                           "_x12_",
                                           "_x004G_",
                                           "_xABCD",
                                           "_x1234_x5678_",
                                           "__x0041__",
                                           "&amp;",
                                           "&#65;",
                                           "]]>",
                                           "<![CDATA[x]]>",
                                           "\r\n",
                                           "<t>",
                                           "</c>",
                                           "\"'",
                                           "_x0041",
                                           "_xffff_",
                                           " ",
                                           "\t",
                                           "1e5",
                                           "-0"};

// Bytes 0xA0..0xBF: single code points at the edges of the UTF-8 lengths and of what XML
// allows.
constexpr char32_t CODE_POINTS[32] = {
    0x80,     0x85,   0x9F,   0xA0,   0xE9,   0x7FF,  0x800,   0xFFF,   0x1000,  0x2028,  0x2029,
    0xD7FF,   0xE000, 0xFDD0, 0xFEFF, 0xFFFD, 0xFFFE, 0xFFFF,  0x10000, 0x1F527, 0x1F600, 0xEFFFF,
    0x10FFFF, 0x3000, 0x20AC, 0x65E5, 0x0301, 0xFFF0, 0x1D11E, 0x7F,    0x1B,    0x0D};

// Appends the code points that text byte `bytes[i]` stands for and returns how many input
// bytes it used: ASCII, control characters included, as itself; 0x80..0xBF from the
// tables; 0xC0..0xFF with the next byte as any code point but a surrogate.
std::size_t append_mapped(std::u32string& out, std::string_view bytes, std::size_t i) {
  const auto byte = static_cast<unsigned char>(bytes[i]);
  if (byte < 0x80) {
    out += static_cast<char32_t>(byte);
    return 1;
  }
  if (byte < 0xA0) {
    for (const char c : SNIPPETS[byte - 0x80]) out += static_cast<char32_t>(c);
    return 1;
  }
  if (byte < 0xC0) {
    out += CODE_POINTS[byte - 0xA0];
    return 1;
  }
  const unsigned next = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
  char32_t code_point = (((byte & 0x3Fu) << 8) | next) * 68;  // up to 0x10FFBC
  if (code_point >= 0xD800 && code_point <= 0xDFFF) code_point += 0x800;
  out += code_point;
  return 2;
}

std::size_t utf16_units(std::u32string_view text) {
  std::size_t units = 0;
  for (const char32_t c : text) units += c > 0xFFFF ? 2 : 1;
  return units;
}

enum class Kind { TEXT, NUMBER, INTEGER, BLANK };

struct Operation {
  Kind kind = Kind::BLANK;
  xlsx::Style style = 0;
  std::u32string text;
  std::string utf8;
  std::size_t units = 0;  // of the text in UTF-16
  double number = 0;
  std::int64_t integer = 0;

  // A value that no cell can hold, refused with std::invalid_argument.
  bool refused() const {
    return (kind == Kind::TEXT && units > CELL_TEXT_UNITS) ||
           (kind == Kind::NUMBER && !std::isfinite(number));
  }
  // Whether it gives a cell element: blanks and empty texts only with a style.
  bool has_element() const {
    return (kind != Kind::BLANK && !(kind == Kind::TEXT && text.empty())) || style != 0;
  }
};

struct Row {
  std::vector<Operation> cells;  // refused ones included; they take no column
  std::size_t filled = 0;        // columns taken
  std::optional<Operation> beyond_last_column;
};

struct Worksheet {
  std::vector<double> widths;
  bool package = false;
  std::uint64_t zip64_threshold = xlsx::ZipWriter::ZIP64_THRESHOLD;
  std::vector<Row> rows;
};

class Input {
 public:
  explicit Input(std::string_view bytes) : bytes_(bytes) {}
  bool done() const { return pos_ >= bytes_.size(); }
  unsigned char byte() { return done() ? 0 : static_cast<unsigned char>(bytes_[pos_++]); }
  std::uint64_t eight_bytes() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= std::uint64_t{byte()} << (8 * i);
    return value;
  }
  std::string_view take(std::size_t count) {
    const std::string_view piece = bytes_.substr(std::min(pos_, bytes_.size()), count);
    pos_ += piece.size();
    return piece;
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// Operation byte: kind in the low 3 bits (0-2 and 7 text, 3 number, 4 integer, 5 blank,
// 6 end of row), style in the next 2; 0xFF alone starts a text near the length limit, which
// is slow to check and so kept rare.
Worksheet read_worksheet(std::string_view bytes) {
  Input input(bytes);
  Worksheet sheet;
  const std::size_t columns = input.byte() % (MAX_COLUMNS + 1);
  const unsigned width_seed = input.byte();
  for (std::size_t i = 0; i < columns; ++i)
    sheet.widths.push_back(static_cast<double>((width_seed * (i + 1)) % 1000) / 8);
  const unsigned package = input.byte();
  sheet.package = package >= PACKAGE_SETTINGS;
  sheet.zip64_threshold = ZIP64_THRESHOLDS[package % std::size(ZIP64_THRESHOLDS)];

  int long_texts = 0;
  while (!input.done() && sheet.rows.size() <= MAX_ROWS) {
    const unsigned control = input.byte();
    if (sheet.rows.empty()) sheet.rows.emplace_back();
    if (control % 8 == 6) {
      sheet.rows.emplace_back();
      continue;
    }
    Operation op;
    op.style = (control >> 3) % 4;
    switch (control == LONG_TEXT ? LONG_TEXT : control % 8) {
      case 3:
        op.kind = Kind::NUMBER;
        op.number = std::bit_cast<double>(input.eight_bytes());
        break;
      case 4:
        op.kind = Kind::INTEGER;
        op.integer = std::bit_cast<std::int64_t>(input.eight_bytes());
        break;
      case 5: op.kind = Kind::BLANK; break;
      case LONG_TEXT: {
        op.kind = Kind::TEXT;
        if (++long_texts > MAX_LONG_TEXTS) break;
        const unsigned spread = input.byte();
        op.style = (spread >> 4) % 4;
        std::u32string piece = U"x";
        std::string_view source = input.take(1);
        if (!source.empty()) {
          if (static_cast<unsigned char>(source[0]) >= 0xC0)  // the two-byte form
            source = {source.data(), 1 + input.take(1).size()};
          piece.clear();
          append_mapped(piece, source, 0);
        }
        const std::size_t target = CELL_TEXT_UNITS - 7 + spread % 16;
        for (std::size_t units = 0; units < target; units += utf16_units(piece)) op.text += piece;
        break;
      }
      default: {
        op.kind = Kind::TEXT;
        const std::string_view source = input.take(input.byte());
        for (std::size_t i = 0; i < source.size();) i += append_mapped(op.text, source, i);
      }
    }
    if (op.kind == Kind::TEXT) {
      op.utf8 = utf8_of(op.text);
      op.units = utf16_units(op.text);
    }
    Row& row = sheet.rows.back();
    if (row.filled < columns) {
      if (!op.refused()) ++row.filled;
      row.cells.push_back(std::move(op));
    } else if (!row.beyond_last_column) {
      row.beyond_last_column = std::move(op);
    }
  }
  return sheet;
}

// ---- Writing ----

// Calls `write` and checks that it throws exactly `Expected`, or nothing when that is void.
template <typename Expected, typename Write>
void expect_outcome(Write write, const char* what) {
  try {
    write();
  } catch (const std::invalid_argument&) {
    FUZZ_CHECK((std::is_same_v<Expected, std::invalid_argument>), what);
    return;
  } catch (const std::logic_error&) {
    FUZZ_CHECK((std::is_same_v<Expected, std::logic_error>), what);
    return;
  }
  FUZZ_CHECK((std::is_void_v<Expected>), what);
}

// Writes `op` into `sink` (SheetXml or WorkbookWriter), checking that a refused value is
// refused; `beyond` marks a cell past the last column, which must fail either way.
template <typename Sink>
void write_cell(Sink& sink, const Operation& op, bool beyond) {
  const auto write = [&] {
    switch (op.kind) {
      case Kind::TEXT: sink.text(op.utf8, op.style); break;
      case Kind::NUMBER: sink.number(op.number, op.style); break;
      case Kind::INTEGER: sink.integer(op.integer, op.style); break;
      case Kind::BLANK: sink.blank(op.style); break;
    }
  };
  if (op.refused()) {
    expect_outcome<std::invalid_argument>(write, "a value no cell holds is refused");
  } else if (beyond) {
    expect_outcome<std::logic_error>(write, "a cell beyond the last column is an error");
  } else {
    expect_outcome<void>(write, "a cell within the dimension is written");
  }
}

// Writes every row; SheetXml's buffer is drained into `drained` after each.
template <typename Sink>
void write_rows(Sink& sink, const Worksheet& sheet, std::string* drained) {
  for (const Row& row : sheet.rows) {
    sink.begin_row();
    for (const Operation& op : row.cells) write_cell(sink, op, false);
    if (row.beyond_last_column) write_cell(sink, *row.beyond_last_column, true);
    sink.end_row();
    if constexpr (std::is_same_v<Sink, xlsx::SheetXml>) {
      *drained += sink.buffer();
      sink.buffer().clear();
    }
  }
}

std::uint64_t written_text_bytes(const Worksheet& sheet) {
  std::uint64_t bytes = 0;
  for (const Row& row : sheet.rows) {
    for (const Operation& op : row.cells) {
      if (op.kind == Kind::TEXT && !op.refused()) bytes += op.utf8.size();
    }
  }
  return bytes;
}

// ---- A strict reader of the sheet XML ----

struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // values with entities decoded
  std::vector<Element> children;
  std::string text;  // character data, entities decoded

  const std::string* attribute(std::string_view key) const {
    for (const auto& [name, value] : attributes) {
      if (name == key) return &value;
    }
    return nullptr;
  }
};

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == ':' || c == '-' || c == '.';
}

// Characters that XML 1.0 allows, less CR, which a reader would turn into LF.
bool is_allowed_character(char32_t c) {
  return c == '\t' || c == '\n' || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

class Reader {
 public:
  explicit Reader(std::string_view xml) : xml_(xml) {}

  Element document() {
    const auto code_points = strict_utf8_code_points(xml_);
    FUZZ_CHECK(code_points.has_value(), "the XML is well-formed UTF-8");
    for (const char32_t c : *code_points)
      FUZZ_CHECK(is_allowed_character(c), "only characters that XML allows, no raw CR");
    FUZZ_CHECK(xml_.starts_with(DECLARATION), "the XML declaration comes first");
    pos_ = DECLARATION.size();
    Element root = element(0);
    FUZZ_CHECK(pos_ == xml_.size(), "nothing follows the root element");
    return root;
  }

 private:
  char peek() const { return pos_ < xml_.size() ? xml_[pos_] : '\0'; }
  bool at(std::string_view s) const { return xml_.substr(pos_).starts_with(s); }
  void expect(std::string_view s, const char* what) {
    FUZZ_CHECK(at(s), what);
    pos_ += s.size();
  }

  std::string name() {
    FUZZ_CHECK(is_name_start(peek()), "a name starts with a letter or underscore");
    const std::size_t start = pos_;
    while (is_name_char(peek())) ++pos_;
    return std::string(xml_.substr(start, pos_ - start));
  }

  // Character data up to `end`, with the five predefined entities decoded.
  std::string characters(char end) {
    const char stops[] = {'<', '&', ']', end, '\0'};
    std::string out;
    while (pos_ < xml_.size() && xml_[pos_] != end) {
      const std::size_t plain = std::min(xml_.find_first_of(stops, pos_), xml_.size());
      out += xml_.substr(pos_, plain - pos_);
      pos_ = plain;
      if (pos_ == xml_.size() || xml_[pos_] == end) break;
      const char c = xml_[pos_];
      FUZZ_CHECK(c != '<', "no raw '<' in character data or attribute values");
      FUZZ_CHECK(!at("]]>"), "no raw ']]>' in character data");
      if (c != '&') {
        out += c;
        ++pos_;
        continue;
      }
      static constexpr std::pair<std::string_view, char> ENTITIES[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
      bool known = false;
      for (const auto& [entity, character] : ENTITIES) {
        if (at(entity)) {
          out += character;
          pos_ += entity.size();
          known = true;
          break;
        }
      }
      FUZZ_CHECK(known, "only the five predefined entities");
    }
    return out;
  }

  Element element(int depth) {
    FUZZ_CHECK(depth < 8, "the XML nests only a few levels");
    expect("<", "an element starts with '<'");
    Element e;
    e.name = name();
    while (true) {
      if (at("/>")) {
        pos_ += 2;
        return e;
      }
      if (at(">")) {
        ++pos_;
        break;
      }
      expect(" ", "attributes are separated by a space");
      std::string key = name();
      FUZZ_CHECK(e.attribute(key) == nullptr, "no attribute twice");
      expect("=\"", "an attribute value is quoted with '\"'");
      std::string value = characters('"');
      expect("\"", "an attribute value ends with '\"'");
      e.attributes.emplace_back(std::move(key), std::move(value));
    }
    while (!at("</")) {
      FUZZ_CHECK(pos_ < xml_.size(), "every element is closed");
      if (at("<")) {
        FUZZ_CHECK(!at("<!") && !at("<?"), "no comments, CDATA or instructions");
        e.children.push_back(element(depth + 1));
      } else {
        e.text += characters('<');
      }
    }
    pos_ += 2;
    FUZZ_CHECK(name() == e.name, "an end tag names its element");
    expect(">", "an end tag ends with '>'");
    FUZZ_CHECK(e.text.empty() || e.children.empty(), "no mixed content");
    return e;
  }

  std::string_view xml_;
  std::size_t pos_ = 0;
};

// ---- Reading the cells back ----

std::string reference_column_name(std::size_t column) {
  std::string name;
  for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// The _xHHHH_ escapes decoded left to right, as spreadsheet readers do: "_x", four hex
// digits of either case, "_" stand for that UTF-16 unit; the scan goes on after it.
std::u32string decode_escapes(std::u32string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '_' && i + 7 <= text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
      int value = 0;
      bool hex = true;
      for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int digit = hex_value(text[k]);
        hex = hex && digit >= 0;
        value = value * 16 + digit;
      }
      if (hex) {
        FUZZ_CHECK(value < 0xD800 || value > 0xDFFF, "no escape decodes to a surrogate");
        out += static_cast<char32_t>(value);
        i += 7;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// An xsd:double as written: sign, digits, fraction, exponent; no "INF" or "NaN".
bool is_plain_number(std::string_view text) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > start;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (!digits()) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

const Element& only_child(const Element& e, std::string_view name, const char* what) {
  FUZZ_CHECK(e.children.size() == 1 && e.children[0].name == name, what);
  return e.children[0];
}

void check_cell(const Element& c, const Operation& op, std::size_t column, std::size_t row) {
  FUZZ_CHECK(c.name == "c", "a row holds only cells");
  const std::string* reference = c.attribute("r");
  FUZZ_CHECK(reference && *reference == reference_column_name(column) + std::to_string(row),
             "cell references run A1-style, in order, skipping blanks without a style");
  const std::string* style = c.attribute("s");
  FUZZ_CHECK(op.style == 0 ? style == nullptr : style && *style == std::to_string(op.style),
             "a cell carries its style, none for style 0");
  const std::string* type = c.attribute("t");
  const bool text = op.kind == Kind::TEXT && !op.text.empty();
  FUZZ_CHECK(text ? type && *type == "inlineStr" : type == nullptr,
             "texts are inline strings, other cells have no type");
  FUZZ_CHECK(c.attributes.size() == 1u + (style != nullptr) + (type != nullptr),
             "no other cell attributes");

  if (text) {
    const Element& t =
        only_child(only_child(c, "is", "a text cell holds <is>"), "t", "<is> holds one <t>");
    const std::string* space = t.attribute("xml:space");
    FUZZ_CHECK(t.attributes.size() == (space != nullptr) && (!space || *space == "preserve"),
               "<t> has at most xml:space=\"preserve\"");
    if (!t.text.empty() && (is_xml_space(t.text.front()) || is_xml_space(t.text.back())))
      FUZZ_CHECK(space != nullptr, "white space at either end is preserved");
    FUZZ_CHECK(decode_escapes(*strict_utf8_code_points(t.text)) == op.text,
               "a text reads back unchanged");
  } else if (op.kind == Kind::NUMBER || op.kind == Kind::INTEGER) {
    const Element& v = only_child(c, "v", "a numeric cell holds one <v>");
    FUZZ_CHECK(v.attributes.empty() && is_plain_number(v.text), "<v> holds a plain number");
    if (op.kind == Kind::INTEGER) {
      FUZZ_CHECK(v.text == std::to_string(op.integer), "an integer is its decimal digits");
    } else {
      const double back = std::strtod(v.text.c_str(), nullptr);
      FUZZ_CHECK(std::bit_cast<std::uint64_t>(back) == std::bit_cast<std::uint64_t>(op.number),
                 "a number reads back as the same double");
    }
  } else {
    FUZZ_CHECK(c.children.empty() && c.text.empty(), "a blank cell is empty");
  }
}

void check_sheet(const Element& root, const Worksheet& sheet) {
  FUZZ_CHECK(root.name == "worksheet", "the root is <worksheet>");
  const std::string* ns = root.attribute("xmlns");
  FUZZ_CHECK(ns && *ns == MAIN_NAMESPACE, "the main namespace");
  std::vector<std::string_view> expected = {"dimension", "sheetViews", "sheetFormatPr"};
  if (!sheet.widths.empty()) expected.push_back("cols");
  expected.push_back("sheetData");
  expected.push_back("pageMargins");
  FUZZ_CHECK(root.children.size() == expected.size(), "the worksheet's parts");
  for (std::size_t i = 0; i < expected.size(); ++i)
    FUZZ_CHECK(root.children[i].name == expected[i], "the worksheet's parts, in order");

  const std::string* dimension = root.children[0].attribute("ref");
  const std::size_t columns = sheet.widths.size();
  const std::string range =
      sheet.rows.empty() || columns == 0
          ? "A1"
          : "A1:" + reference_column_name(columns - 1) + std::to_string(sheet.rows.size());
  FUZZ_CHECK(dimension && *dimension == range, "the dimension spans the declared area");

  std::size_t next = 3;
  if (columns > 0) {
    const Element& cols = root.children[next++];
    FUZZ_CHECK(cols.children.size() == columns, "one <col> per column");
    for (std::size_t i = 0; i < columns; ++i) {
      const Element& col = cols.children[i];
      const std::string number = std::to_string(i + 1);
      const std::string* min = col.attribute("min");
      const std::string* max = col.attribute("max");
      const std::string* width = col.attribute("width");
      FUZZ_CHECK(min && *min == number && max && *max == number, "a <col> per column, in order");
      FUZZ_CHECK(width && is_plain_number(*width), "a column width is a plain number");
      const double stored = std::strtod(width->c_str(), nullptr);
      FUZZ_CHECK(stored == xlsx::stored_column_width(sheet.widths[i]) && stored > sheet.widths[i],
                 "the stored width, padding included, reads back");
    }
  }

  const Element& data = root.children[next];
  FUZZ_CHECK(data.children.size() == sheet.rows.size(), "one <row> per row");
  for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
    const Element& row = data.children[r];
    const std::string* number = row.attribute("r");
    FUZZ_CHECK(row.name == "row" && row.attributes.size() == 1 && number &&
                   *number == std::to_string(r + 1),
               "rows are numbered from 1, in order");
    std::size_t element = 0;
    std::size_t column = 0;
    for (const Operation& op : sheet.rows[r].cells) {
      if (op.refused()) continue;
      if (op.has_element()) {
        FUZZ_CHECK(element < row.children.size(), "every written cell is there");
        check_cell(row.children[element++], op, column, r + 1);
      }
      ++column;
    }
    FUZZ_CHECK(element == row.children.size(), "no cell besides those written");
  }
}

// ---- The package ----

std::string read_member(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  FUZZ_CHECK(zip_stat_index(archive, index, 0, &stat) == 0, "libzip states every part");
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  FUZZ_CHECK(file != nullptr, "libzip opens every part");
  std::string content(stat.size, '\0');
  // Reading one byte past the end makes libzip compare the CRC-32.
  char extra;
  const bool whole =
      zip_fread(file, content.data(), stat.size) == static_cast<zip_int64_t>(stat.size) &&
      zip_fread(file, &extra, 1) == 0;
  zip_fclose(file);
  FUZZ_CHECK(whole, "every part inflates to its stated size with its CRC-32");
  return content;
}

void check_package(const Worksheet& sheet, const std::string& sheet_xml) {
  const xlsx::WorkbookLayout layout{"Fuzz", sheet.widths, NUMBER_FORMATS};
  std::FILE* file = std::tmpfile();
  FUZZ_CHECK(file != nullptr, "a temporary file");
  {
    xlsx::WorkbookWriter writer(file, layout, static_cast<std::uint32_t>(sheet.rows.size()),
                                written_text_bytes(sheet),
                                {.zip64_threshold = sheet.zip64_threshold, .threads = 1});
    write_rows(writer, sheet, nullptr);
    writer.finish();
  }
  std::string package;
  std::fseek(file, 0, SEEK_END);
  package.resize(static_cast<std::size_t>(std::ftell(file)));
  std::rewind(file);
  FUZZ_CHECK(std::fread(package.data(), 1, package.size(), file) == package.size(),
             "the package reads back");
  std::fclose(file);

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  zip_t* archive =
      source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (archive == nullptr) {
    std::fprintf(stderr, "libzip: %s\n", zip_error_strerror(&error));
    FUZZ_CHECK(false, "libzip opens the package with its consistency checks");
  }
  auto expected = xlsx::fixed_parts(layout);
  expected.emplace_back(SHEET_PART, sheet_xml);
  FUZZ_CHECK(zip_get_num_entries(archive, 0) == static_cast<zip_int64_t>(expected.size()),
             "the fixed parts and the sheet, nothing else");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const char* name = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
    FUZZ_CHECK(name != nullptr && expected[i].first == name, "the parts in order");
    FUZZ_CHECK(read_member(archive, i) == expected[i].second,
               "every part inflates to what was written");
  }
  zip_close(archive);
  zip_error_fini(&error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Worksheet sheet =
      read_worksheet(std::string_view(reinterpret_cast<const char*>(data), size));

  xlsx::SheetXml writer(static_cast<std::uint32_t>(sheet.rows.size()), sheet.widths);
  std::string xml;
  write_rows(writer, sheet, &xml);
  expect_outcome<std::logic_error>([&] { writer.begin_row(); },
                                   "a row beyond the dimension is an error");
  writer.end();
  xml += writer.buffer();

  FUZZ_CHECK(xml.size() <= writer.size_bound(written_text_bytes(sheet)),
             "the XML stays within its size bound");
  check_sheet(Reader(xml).document(), sheet);

  if (sheet.package) check_package(sheet, xml);
  return 0;
}
