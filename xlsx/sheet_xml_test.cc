/*
 * Checks the worksheet XML mainly by exact strings: tests drive a SheetXml through begin_row,
 * cells, end_row and end and look for fragments in buffer(), while text escaping and the column
 * helpers are called directly. The fragments are unbroken runs of tags, so a missing, extra or
 * reordered attribute fails as surely as a wrong value. No test drains the buffer, which therefore
 * holds the XML from its first byte; the open-ended test relies on that when it swaps the
 * prologue.
 */
#include "xlsx/sheet_xml.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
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
