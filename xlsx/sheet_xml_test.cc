#include "xlsx/sheet_xml.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace mardevin::xlsx {
namespace {

// Starts from an empty string because append_cell_text appends, so the result is the escaped text
// alone.
std::string cell_text(std::string_view text) {
  std::string out;
  append_cell_text(out, text);
  return out;
}

TEST(SheetXmlTest, CellTextsEscapeWhatXmlCannotCarry) {
  // The NUL case states its length, 5, because a string built from the bare literal would stop at
  // the zero byte. _x12G4_ stays as it is, since G is no hexadecimal digit, and U+FFFD, the
  // neighbour of the two escaped code points, passes through.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", "plain text"},
      {"a & b < c > d \"e\" 'f'", "a &amp; b &lt; c &gt; d \"e\" 'f'"},
      {"=SUM(A1)", "=SUM(A1)"},
      {"tab\tand\nline", "tab\tand\nline"},
      {"cr\r", "cr_x000D_"},
      {std::string("nul\0x", 5), "nul_x0000_x"},
      {"\x01\x1F", "_x0001__x001F_"},
      {"\xEF\xBF\xBE \xEF\xBF\xBF \xEF\xBF\xBD", "_xFFFE_ _xFFFF_ \xEF\xBF\xBD"},
      // An escape-like sequence keeps its underscore by escaping it, even without the
      // closing underscore, which an escape right after it could supply.
      {"_x0041_", "_x005F_x0041_"},
      {"_xABCD", "_x005F_xABCD"},
      {"_x0041\x01", "_x005F_x0041_x0001_"},
      {"_x12G4_ _y0041_ __x", "_x12G4_ _y0041_ __x"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
  };
  for (const auto& [text, xml] : cases) EXPECT_EQ(cell_text(text), xml) << text;
}

// What the general path writes for a number: std::to_chars's shortest form.
std::string general_number_text(double value) {
  char digits[64];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

std::string number_text(double value) {
  std::string out;
  append_number_text(out, value);
  return out;
}

// Numbers with at most two decimals, or four, take a shorter way to their text; it must
// give the same text as the general one everywhere, near its edges most of all.
TEST(SheetXmlTest, NumberTextsAreTheShortestThatReadBack) {
  const double limit = 1e13;  // hundredths below 10^15 take the short way
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.01,
                                -0.01,
                                0.1,
                                0.5,
                                0.05,
                                0.005,
                                0.015,
                                0.3,
                                0.1 + 0.2,
                                12.34,
                                -12.34,
                                802.4639999999999,
                                802.46,
                                1.005,
                                2.675,
                                19.99,
                                99999.0,
                                100000.0,
                                120000.0,
                                123456.0,
                                1000000.0,
                                1e12,
                                1.5e12,
                                9999999999999.99,
                                limit,
                                -limit,
                                std::nextafter(limit, 0.0),
                                std::nextafter(limit, 2 * limit),
                                1e15,
                                1e16,
                                1e22,
                                1e300,
                                1e-5,
                                1e-300,
                                5e-324,
                                2.2250738585072014e-308,
                                std::numeric_limits<double>::max(),
                                -std::numeric_limits<double>::max(),
                                9007199254740992.0,
                                9007199254740993.0,
                                std::nextafter(0.01, 0.0),
                                std::nextafter(0.01, 1.0),
                                std::nextafter(12.34, 0.0),
                                std::nextafter(12.34, 13.0),
                                std::nextafter(100000.0, 0.0)};
  // Powers of ten times a few digits, where the form with an exponent may be shorter.
  for (double power = 1; power < 1e16; power *= 10) {
    for (const double digits : {1.0, 2.0, 12.0, 123.0, 1.5, 0.25, 0.01}) {
      values.push_back(digits * power);
      values.push_back(-digits * power);
    }
  }
  // Every hundredth in a run, every ten-thousandth around the smallest that take the short
  // way (0.01) and around 1, and random values of every magnitude.
  for (int hundredths = -100000; hundredths <= 100000; ++hundredths)
    values.push_back(hundredths / 100.0);
  for (int ten_thousandths = -30000; ten_thousandths <= 30000; ++ten_thousandths)
    values.push_back(ten_thousandths / 10000.0);
  for (const double tricky : {0.0099, 0.0001, 0.0005, 0.001, 0.0015, 254.3141, 195.704,
                              99999999999.9999, 100000000000.0001, 1.0001, -1.0001}) {
    values.push_back(tricky);
    values.push_back(std::nextafter(tricky, 0.0));
    values.push_back(std::nextafter(tricky, 1e300));
  }
  std::mt19937_64 random(22);
  std::uniform_real_distribution<double> exponent(-20, 20);
  std::uniform_int_distribution<std::int64_t> count(-1'000'000'000'000'000, 1'000'000'000'000'000);
  for (int i = 0; i < 100000; ++i) {
    values.push_back(std::pow(10.0, exponent(random)));
    values.push_back(static_cast<double>(count(random)) / 100);
    values.push_back(static_cast<double>(count(random) / 1000));
    values.push_back(static_cast<double>(count(random) / 100) / 10000);
    values.push_back(static_cast<double>(count(random) % 100'000'000) / 10000);
  }
  // Net prices as computed from a gross price and two discounts, which mostly need the
  // general form, and values a few steps beside counts of ten-thousandths, near and far.
  std::uniform_int_distribution<std::int64_t> price(1, 10'000'000'000);
  std::uniform_int_distribution<int> discount(0, 9999);
  std::uniform_int_distribution<int> steps(-64, 64);
  for (int i = 0; i < 100000; ++i) {
    const double gross = static_cast<double>(price(random)) / 10000;
    values.push_back(gross * (1 - discount(random) / 10000.0) * (1 - discount(random) / 10000.0));
    double beside = static_cast<double>(count(random) / 10000) / 10000;
    for (int step = steps(random); step != 0; step -= step > 0 ? 1 : -1)
      beside = std::nextafter(beside, step > 0 ? 1e300 : -1e300);
    values.push_back(beside);
  }
  for (const double value : values) {
    ASSERT_EQ(number_text(value), general_number_text(value)) << general_number_text(value);
  }
}

// Texts are scanned in blocks: every escape must be found wherever it falls in a block or
// in the rest after the last one, in texts shorter and longer than a block.
TEST(SheetXmlTest, EscapesAreFoundAtEveryPositionOfALongerText) {
  const std::vector<std::pair<std::string, std::string>> escapes = {
      {"&", "&amp;"},
      {"<", "&lt;"},
      {">", "&gt;"},
      {"\r", "_x000D_"},
      {std::string(1, '\0'), "_x0000_"},
      {"\x1F", "_x001F_"},
      {"\xEF\xBF\xBE", "_xFFFE_"},
      {"\xEF\xBF\xBF", "_xFFFF_"},
      {"_x00aF", "_x005F_x00aF"},
      // Bytes that the scan stops at and that stay as they are.
      {"\t", "\t"},
      {"\n", "\n"},
      {"_", "_"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"\x7F\x80\xC3\xA9", "\x7F\x80\xC3\xA9"},
  };
  for (const auto& [special, escaped] : escapes) {
    for (std::size_t before = 0; before <= 34; ++before) {
      for (const std::size_t after : {0, 1, 5, 15, 16, 17}) {
        const std::string head(before, 'a'), tail(after, 'z');
        EXPECT_EQ(cell_text(head + special + tail), head + escaped + tail)
            << before << " " << after << " " << escaped;
        // Two of them, the second in a later block.
        EXPECT_EQ(cell_text(special + head + special + tail), escaped + head + escaped + tail)
            << before << " " << after << " " << escaped;
      }
    }
  }
}

TEST(SheetXmlTest, RowsAndCellsCarryReferencesStylesAndShortestNumbers) {
  const std::vector<double> widths = {24, 48, 10, 10, 10};
  SheetXml sheet(2, widths);
  sheet.begin_row();
  sheet.text("Name");
  sheet.text("", 2);  // an empty text with a style is a styled blank
  // The skipped cell still uses up column C, which is why the next number is expected in D1.
  sheet.text("");     // and without one, no cell
  // As a double the sum is 0.30000000000000004; with one digit fewer it would read back as 0.3, a
  // different number.
  sheet.number(0.1 + 0.2, 1);
  // The lowest 64-bit value has no positive counterpart, so it catches a conversion that negates
  // first.
  sheet.integer(std::numeric_limits<std::int64_t>::min());
  sheet.end_row();
  sheet.begin_row();
  sheet.text(" padded ");
  sheet.number(12.0);
  sheet.number(1e22);
  sheet.number(802.4639999999999, 2);
  // The smallest positive double, which a single digit tells apart from its neighbours.
  sheet.number(5e-324);
  sheet.end_row();
  sheet.end();
  const std::string& xml = sheet.buffer();

  EXPECT_NE(xml.find("<dimension ref=\"A1:E2\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<col min=\"1\" max=\"1\" width=\"24.7109375\" customWidth=\"1\"/>"
                     "<col min=\"2\" max=\"2\" width=\"48.7109375\" customWidth=\"1\"/>"),
            std::string::npos);
  EXPECT_NE(xml.find("<sheetData><row r=\"1\">"
                     "<c r=\"A1\" t=\"inlineStr\"><is><t>Name</t></is></c>"
                     "<c r=\"B1\" s=\"2\"/>"
                     "<c r=\"D1\" s=\"1\"><v>0.30000000000000004</v></c>"
                     "<c r=\"E1\"><v>-9223372036854775808</v></c></row>"
                     "<row r=\"2\">"
                     "<c r=\"A2\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> padded </t>"
                     "</is></c>"
                     "<c r=\"B2\"><v>12</v></c><c r=\"C2\"><v>1e+22</v></c>"
                     "<c r=\"D2\" s=\"2\"><v>802.4639999999999</v></c>"
                     "<c r=\"E2\"><v>5e-324</v></c></row></sheetData>"),
            std::string::npos)
      << xml;
  EXPECT_TRUE(xml.ends_with("</worksheet>"));
}

// References past column Z take two letters, in the row's cells as in the dimension.
TEST(SheetXmlTest, CellReferencesGoOnPastColumnZ) {
  const std::vector<double> widths(28, 10);
  SheetXml sheet(1, widths);
  sheet.begin_row();
  // Each cell holds its own column index, so value and reference can be matched: 26 belongs in
  // AA1, 27 in AB1.
  for (int column = 0; column < 28; ++column) sheet.integer(column);
  sheet.end_row();
  sheet.end();
  const std::string& xml = sheet.buffer();
  EXPECT_NE(xml.find("<dimension ref=\"A1:AB1\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<c r=\"Y1\"><v>24</v></c><c r=\"Z1\"><v>25</v></c>"
                     "<c r=\"AA1\"><v>26</v></c><c r=\"AB1\"><v>27</v></c></row>"),
            std::string::npos)
      << xml;
}

// XML readers drop white space at either end of a text unless told to keep it.
TEST(SheetXmlTest, WhiteSpaceAtEitherEndIsPreserved) {
  struct Case {
    std::string text;
    bool preserve;
  };
  // The no-break space (C2 A0) is not white space to XML, so it needs no attribute. Its literal is
  // split around the "a", which would otherwise be read as one more digit of the hexadecimal
  // escape.
  for (const Case& c : {Case{"a ", true}, Case{" a", true}, Case{" ", true}, Case{"a\t", true},
                        Case{"\na", true}, Case{"a b", false}, Case{"a", false},
                        Case{"\xC2\xA0"
                             "a"
                             "\xC2\xA0",
                             false}}) {
    const std::vector<double> widths = {10};
    SheetXml sheet(1, widths);
    sheet.begin_row();
    // The cell is in the buffer once text() returns, so neither the row nor the sheet has to be
    // ended here.
    sheet.text(c.text);
    const std::string opening = c.preserve ? "<t xml:space=\"preserve\">" : "<t>";
    EXPECT_NE(sheet.buffer().find(opening + c.text + "</t>"), std::string::npos)
        << "[" << c.text << "] " << sheet.buffer();
  }
}

TEST(SheetXmlTest, RefusesWhatACellCannotHoldAndWritingOutsideTheDimension) {
  // Two columns make the test also show that a refused value takes no column: after three refusals
  // and one long text in A1, number(1) still finds room in B1, and number(2) is the first cell too
  // many.
  const std::vector<double> widths = {10, 10};
  SheetXml sheet(1, widths);
  sheet.begin_row();
  EXPECT_THROW(sheet.number(std::numeric_limits<double>::infinity()), std::invalid_argument);
  EXPECT_THROW(sheet.number(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
  // 32,767 characters fit; a character beyond U+FFFF counts twice, as in UTF-16.
  EXPECT_NO_THROW(sheet.text(std::string(MAX_CELL_TEXT_LENGTH, 'x')));
  // 32,766 letters and one character of two UTF-16 units make 32,768 units, one over the limit,
  // although they are just 32,767 characters.
  std::string too_long(MAX_CELL_TEXT_LENGTH - 1, 'x');
  too_long += "\xF0\x9F\x98\x80";
  EXPECT_THROW(sheet.text(too_long), std::invalid_argument);
  sheet.number(1);
  EXPECT_THROW(sheet.number(2), std::logic_error);
  sheet.end_row();
  EXPECT_THROW(sheet.begin_row(), std::logic_error);

  SheetXml short_sheet(2, widths);
  short_sheet.begin_row();
  short_sheet.end_row();
  EXPECT_THROW(short_sheet.end(), std::logic_error);
}

TEST(SheetXmlTest, SizeBoundHoldsForTheLargestEscapes) {
  const std::vector<double> widths(3, 10);
  const std::string worst(1000, '\x01');  // every byte becomes a seven-byte escape
  SheetXml sheet(3, widths);
  for (int row = 0; row < 3; ++row) {
    sheet.begin_row();
    // A ten-digit style index makes the cell's markup about as long as a 32-bit index can.
    sheet.text(worst, 4000000000u);
    sheet.number(-1.2345678901234567e-300, 4000000000u);
    sheet.text("_x0041_", 4000000000u);
    sheet.end_row();
  }
  sheet.end();
  // The bound is given unescaped bytes, 3 * (1000 + 7) = 3021. The second text grows less than the
  // first, from 7 bytes to the 13 of _x005F_x0041_.
  EXPECT_LE(sheet.buffer().size(), sheet.size_bound(3 * (worst.size() + 7)));
}

// A worksheet whose row count comes at its end: its prologue keeps its length, and once
// final, the whole XML is that of the same rows declared up front but for the spaces that
// pad the dimension.
TEST(SheetXmlTest, OpenEndedWorksheetGetsItsDimensionAtTheEnd) {
  const std::vector<double> widths = {10, 20, 30};
  // The counts cover no rows at all, the step from one digit to two, and a long count that leaves
  // little padding.
  for (std::uint32_t rows : {0u, 1u, 9u, 10u, 123456u}) {
    SheetXml known(rows, widths);
    SheetXml open(widths);
    const std::size_t first_prologue = open.buffer().size();
    EXPECT_EQ(first_prologue, open.prologue_size());
    std::string open_rows;
    for (std::uint32_t r = 0; r < rows; ++r) {
      // Both sheets get the same calls, so a difference in the XML can come from the prologue
      // alone.
      for (SheetXml* sheet : {&known, &open}) {
        sheet->begin_row();
        sheet->text("x");
        sheet->integer(r);
        sheet->end_row();
      }
    }
    known.end();
    open.end();
    const std::string final_prologue = open.final_prologue();
    ASSERT_EQ(final_prologue.size(), first_prologue) << rows;
    std::string open_xml = final_prologue + open.buffer().substr(first_prologue);
    // The search stops at the last space of the padding, the one directly before "/>". The loop
    // then walks back to the first, and the whole run is erased: six spaces for a one-digit row
    // count.
    const std::size_t spaces = open_xml.find(" />");
    ASSERT_NE(spaces, std::string::npos);
    std::size_t first_space = spaces;
    while (open_xml[first_space - 1] == ' ') --first_space;
    open_xml.erase(first_space, spaces + 1 - first_space);
    EXPECT_EQ(open_xml, known.buffer()) << rows;
  }
  // The final prologue can be asked for while a row is still open and counts that row. Six spaces
  // follow because 1048576 has seven digits and 1 has one.
  SheetXml open(widths);
  open.begin_row();
  EXPECT_NE(open.final_prologue().find("<dimension ref=\"A1:C1\"      />"), std::string::npos);
}

TEST(SheetXmlTest, RowNumbersHaveTheirDecimalDigits) {
  std::vector<std::uint32_t> values;
  for (std::uint32_t value = 0; value <= 100000; ++value) values.push_back(value);
  for (std::uint64_t power = 100000; power <= 1000000000; power *= 10) {
    for (const std::uint64_t value : {power - 1, power, power + 1, 2 * power - 1, 4 * power + 1})
      values.push_back(static_cast<std::uint32_t>(value));
  }
  values.insert(values.end(),
                {1048575, 1048576, 12345678, 87654321, 99999999, 100000000, 4294967295u});
  for (const std::uint32_t value : values) {
    std::uint64_t words[2];
    const std::size_t size = sheet_internal::decimal_words(value, words);
    char bytes[sizeof words];
    std::memcpy(bytes, words, sizeof words);
    EXPECT_EQ(std::string(bytes, size), std::to_string(value));
  }
}

TEST(SheetXmlTest, ColumnNamesAndStoredWidths) {
  EXPECT_EQ(column_name(0), "A");
  EXPECT_EQ(column_name(25), "Z");
  EXPECT_EQ(column_name(26), "AA");
  EXPECT_EQ(column_name(16383), "XFD");
  // 24 digits of 7 pixels plus 5 are 173 pixels, or 24.714 digit widths; cut down to a whole
  // 256th, that is 6326/256 = 24.7109375. A double holds 256ths exactly, so plain equality works.
  EXPECT_EQ(stored_column_width(24), 24.7109375);
  EXPECT_EQ(stored_column_width(12), 12.7109375);
}

}  // namespace
}  // namespace mardevin::xlsx
