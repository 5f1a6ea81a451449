/*
 * Checks the two layout tables against names and widths written out a second time, then runs both
 * parsers on small hand-built records. The table tests go through the same helpers: one lists the
 * names, one derives the widths, and one walks the positions to show that they join up without gap
 * or overlap. The parser test covers short, overlong, blank and empty input, and positions counted
 * in characters where the text holds multi-byte UTF-8.
 */
#include "tradefiles/layouts.h"

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <vector>

namespace mardevin {
namespace {

// Walks the fields with the position that the next one must begin at, starting from 1. For the ICC
// layout the first field ends at 20, so the second must begin at 21; a gap or an overlap shows as
// a different begin.
void expect_contiguous(std::span<const LayoutField> layout, int record_length) {
  int next_begin = 1;
  std::set<std::string_view> names;
  for (const LayoutField& field : layout) {
    EXPECT_EQ(field.begin, next_begin) << field.name;
    // Both ends are included, so begin equal to end is a valid field of one character, such as
    // Mutatiecode at 1 to 1.
    EXPECT_GE(field.end, field.begin) << field.name;
    EXPECT_TRUE(names.insert(field.name).second) << "duplicate " << field.name;
    // Continues from the end this field really has, so one misplaced begin is reported once and
    // not again for every field after it.
    next_begin = field.end + 1;
  }
  // The last field must close the record: Einddatum ends at 130, which leaves next_begin at 131.
  EXPECT_EQ(next_begin - 1, record_length);
}

std::vector<std::string_view> names_of(std::span<const LayoutField> layout) {
  std::vector<std::string_view> names;
  for (const LayoutField& field : layout) names.push_back(field.name);
  return names;
}

std::vector<int> widths_of(std::span<const LayoutField> layout) {
  std::vector<int> widths;
  // Both ends count, hence the + 1: Korting_1 at 91 to 95 is 5 wide.
  for (const LayoutField& field : layout) widths.push_back(field.end - field.begin + 1);
  return widths;
}

TEST(Layouts, ArtlevRecord) {
  const std::vector<std::string_view> names = {"Mutatiecode",
                                               "Artikelcode_leverancier",
                                               "GLN_leverancier",
                                               "GTIN",
                                               "Ingangsdatum_prijsneutrale_gegevens",
                                               "Code_bestelbaarheid",
                                               "Code_verwerkbaar",
                                               "Statuscode",
                                               "GTIN_opvolger",
                                               "Artikelcode_opvolger",
                                               "GTIN_voorganger",
                                               "Artikelcode_voorganger",
                                               "Aantal_gebruikseenheden",
                                               "Gebruikseenheid",
                                               "GLN_fabrikant",
                                               "Productcode_fabrikant",
                                               "GTIN_product",
                                               "Artikelcode_fabrikant_artikel",
                                               "GTIN_fabrikant_artikel",
                                               "Afnamegroep_code",
                                               "CBS_nummer",
                                               "Artikelomschrijving",
                                               "Code_verpakkingsvorm",
                                               "Bruto_gewicht",
                                               "Eenheid_gewicht",
                                               "Hoogte_verpakking",
                                               "Lengte_verpakking",
                                               "Breedte_verpakking",
                                               "Eenheid_afmeting",
                                               "Eenheid_afname",
                                               "Minimum_afname",
                                               "Stapgrootte_afname",
                                               "Levertijd",
                                               "Eenheid_levertijd",
                                               "Ingangsdatum_prijsinformatie",
                                               "Code_BTW_tarief",
                                               "BTW_percentage",
                                               "Indicatie_fabrikantprijs_volgen",
                                               "Bruto_prijs_bewerkingstoeslag",
                                               "Kortingsgroep",
                                               "Bruto_prijs",
                                               "Aantal_prijsbasis",
                                               "Prijseenheid",
                                               "Netto_prijs",
                                               "Omrekenfactor_prijs_naar_besteleenheid",
                                               "Valutacode"};
  // In the order of the names above. Together with the contiguity check the widths fix every
  // position: 1 + 20 + 13 = 34 characters come before GTIN, so it begins at 35.
  const std::vector<int> widths = {1,  20, 13, 14, 8,  3,  3,  3,  14, 20, 14, 20, 16, 3, 13, 20,
                                   14, 20, 14, 17, 17, 70, 3,  19, 3,  19, 19, 19, 3,  3, 16, 16,
                                   15, 6,  8,  1,  18, 3,  16, 35, 16, 10, 3,  16, 16, 3};
  EXPECT_EQ(names_of(ARTLEV_LAYOUT), names);
  // Moving the border between two neighbours leaves the layout contiguous and 623 long, so it is
  // this comparison that notices it.
  EXPECT_EQ(widths_of(ARTLEV_LAYOUT), widths);
  expect_contiguous(ARTLEV_LAYOUT, 623);
}

TEST(Layouts, IccRecord) {
  const std::vector<std::string_view> names = {"Kortinggroep", "Artikelnummer", "Omschrijving",
                                               "Korting_1",    "Korting_2",     "Korting_3",
                                               "Netto_prijs",  "Ingangsdatum",  "Einddatum"};
  EXPECT_EQ(names_of(ICC_LAYOUT), names);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(widths_of(ICC_LAYOUT), (std::vector<int>{20, 20, 50, 5, 5, 5, 9, 8, 8}));
  expect_contiguous(ICC_LAYOUT, 130);
}

// `value` left-aligned in a field of `width` characters.
std::string padded(std::string value, std::size_t width) {
  // resize also cuts a value longer than the width, so the fields after it keep their positions.
  value.resize(width, ' ');
  return value;
}

TEST(Layouts, ParsersUseTheirLayouts) {
  // Three padded fields fill positions 1 to 90, and the literals after them are exactly as wide as
  // their fields, 40 characters in all, which makes a full record of 130.
  const std::string icc_line = padded("GRP1", 20) + padded("ART-9", 20) + padded("Buis 16mm", 50) +
                               "01500" + "00250" + "00000" + "000012345" + "20240101" + "20241231";
  const TextTable icc = parse_icc_fixed_width(icc_line + "\r\n" + icc_line.substr(0, 40));
  // Stops the test here on a wrong count, since the checks below index both rows.
  ASSERT_EQ(icc.row_count(), 2u);
  EXPECT_EQ(icc.headers().size(), 9u);
  // Padding is gone but digits stay as text: leading zeros are kept and no implied decimals are
  // applied. The last value also shows that the carriage return is not taken into the field.
  EXPECT_EQ(icc.cut_row(0),
            (std::vector<std::string_view>{"GRP1", "ART-9", "Buis 16mm", "01500", "00250", "00000",
                                           "000012345", "20240101", "20241231"}));
  // A line of 40 characters: the two keys and seven empty values.
  EXPECT_EQ(icc.cut_row(1),
            (std::vector<std::string_view>{"GRP1", "ART-9", "", "", "", "", "", "", ""}));

  // replace counts from 0 and the layout from 1, so a field at position 2 is written at offset 1.
  std::string artlev_line(623, ' ');
  artlev_line.replace(1, 5, "AB-12");
  artlev_line.replace(267, 12, "Kraan \xC3\xA9\xC3\xA9n!");  // 10 characters, 12 bytes
  artlev_line.replace(524 + 2, 4, "KG77");                   // shifted by the two extra bytes
  artlev_line += "TRAILING";
  // The second line holds only spaces and yields no row, hence the count of 1 below.
  const TextTable artlev = parse_artlev_fixed_width(artlev_line + "\n" + std::string(30, ' '));
  ASSERT_EQ(artlev.row_count(), 1u);
  EXPECT_EQ(artlev.headers().size(), 46u);
  // Columns count from 0 in layout order. This one was left blank, and it comes out empty without
  // the row being dropped.
  EXPECT_EQ(artlev.value(0, 0), "");
  EXPECT_EQ(artlev.value(0, 1), "AB-12");
  EXPECT_EQ(artlev.value(0, 21), "Kraan \xC3\xA9\xC3\xA9n!");
  EXPECT_EQ(artlev.value(0, 39), "KG77");
  // The two-byte characters leave 621 characters in the 623 bytes before TRAILING. Position 621 is
  // thus still a space, T and R take 622 and 623, and the leading space is trimmed as well.
  EXPECT_EQ(artlev.value(0, 45), "TR");  // positions 621-623; the rest is cut

  // Without any text the table still carries its headers, so callers can rely on the columns even
  // when there are no rows.
  const TextTable empty = parse_artlev_fixed_width("");
  EXPECT_EQ(empty.headers().size(), 46u);
  EXPECT_FALSE(empty.has_rows());
}

}  // namespace
}  // namespace mardevin
