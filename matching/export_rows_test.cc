/*
 * Checks how ARTLEV articles are joined with ICC conditions into priced export rows without
 * duplicates. Most tests list cases as field maps, turn them into tables through the layout
 * helpers, run build_export_rows and compare the rows it returns. Others go below that call: to
 * the matcher that answers row by row, to the key equality and hash behind duplicate removal, to
 * the ICC key indexes and to the text comparison. The tables are kept in named variables while
 * rows are inspected, because the article texts in a row point into the ARTLEV table.
 */
#include "matching/export_rows.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tradefiles/layouts.h"

namespace mardevin {
namespace {

using Fields = std::map<std::string, std::string>;

// A table with the headers of `layout`: every row gives the named fields, the rest empty.
template <std::size_t N>
TextTable table_of(const std::array<LayoutField, N>& layout, const std::vector<Fields>& rows) {
  // Headers come from the layout itself, in its order, so a cell's position is found by searching
  // the header names. Fields that a case does not name stay empty strings, which is how the cases
  // express a missing value.
  std::vector<std::string> headers;
  for (const LayoutField& field : layout) headers.emplace_back(field.name);
  std::vector<std::vector<std::string>> values;
  for (const Fields& fields : rows) {
    std::vector<std::string> row(N);
    for (const auto& [name, value] : fields) {
      bool known = false;
      for (std::size_t i = 0; i < N; ++i) {
        if (headers[i] == name) {
          row[i] = value;
          known = true;
        }
      }
      // A misspelled field name in a case would otherwise leave the cell empty and let the test
      // check something else than it says. The exception fails the test at once.
      if (!known) throw std::invalid_argument("no column " + name);
    }
    values.push_back(std::move(row));
  }
  return TextTable::from_rows(std::move(headers), values);
}

TextTable artlev_of(const std::vector<Fields>& rows) { return table_of(ARTLEV_LAYOUT, rows); }
TextTable icc_of(const std::vector<Fields>& rows) { return table_of(ICC_LAYOUT, rows); }

// A table with its own headers, for the column-finding cases.
TextTable custom_table(std::vector<std::string> headers,
                       const std::vector<std::vector<std::string>>& rows) {
  return TextTable::from_rows(std::move(headers), rows);
}

bool same_bits(std::optional<double> actual, std::optional<double> expected) {
  if (actual.has_value() != expected.has_value()) return false;
  return !actual ||
         std::bit_cast<std::uint64_t>(*actual) == std::bit_cast<std::uint64_t>(*expected);
}

std::string describe(std::optional<double> value) {
  if (!value) return "no value";
  std::ostringstream text;
  // Seventeen significant digits tell any two different doubles apart, so a failure message shows
  // even a difference in the last bit. The default of six would print 802.464 for both sides.
  text.precision(17);
  text << *value;
  return text.str();
}

// --- Matching ----------------------------------------------------------------------------

struct MatchCase {
  // Printed with each failed check, since all cases share one test and the line number alone does
  // not tell which one failed.
  std::string name;
  std::vector<Fields> icc;
  std::vector<Fields> artlev;
  // Per exported row: its article code and the Korting_1 of the condition it took.
  std::vector<std::pair<std::string, double>> expected;
};

TEST(BuildExportRows, FindsTheCondition) {
  // Korting values carry two implied decimals, so "01000" is 10.0 and "02000" is 20.0. Conditions
  // in a case get different discounts where it matters, so that Korting_1 in the result reveals
  // which ICC row was taken.
  const std::vector<MatchCase> cases = {
      {"the article code beats the discount group",
       {{{"Kortinggroep", "G1"}, {"Korting_1", "01000"}},
        {{"Artikelnummer", "A1"}, {"Korting_1", "02000"}}},
       {{{"Artikelcode_leverancier", "A1"}, {"Kortingsgroep", "G1"}}},
       {{"A1", 20.0}}},
      {"an empty article code is matched by its group",
       {{{"Kortinggroep", "G1"}, {"Korting_1", "01000"}}},
       {{{"Kortingsgroep", "G1"}, {"Artikelomschrijving", "by group"}}},
       {{"", 10.0}}},
      {"an article code without condition falls back to the group",
       {{{"Kortinggroep", "G1"}, {"Korting_1", "01000"}}},
       {{{"Artikelcode_leverancier", "A9"}, {"Kortingsgroep", "G1"}}},
       {{"A9", 10.0}}},
      {"no condition for the code and an empty group: left out",
       {{{"Kortinggroep", "G1"}, {"Korting_1", "01000"}}},
       {{{"Artikelcode_leverancier", "A9"}}},
       {}},
      {"neither code nor group has a condition: left out",
       {{{"Kortinggroep", "G1"}, {"Artikelnummer", "A1"}, {"Korting_1", "01000"}}},
       {{{"Artikelcode_leverancier", "A9"}, {"Kortingsgroep", "G9"}}},
       {}},
      {"keys are exact and case-sensitive",
       {{{"Artikelnummer", "AB12"}, {"Korting_1", "01000"}},
        {{"Artikelnummer", "12"}, {"Korting_1", "01000"}},
        {{"Kortinggroep", "g1"}, {"Korting_1", "01000"}}},
       {{{"Artikelcode_leverancier", "ab12"}},
        {{"Artikelcode_leverancier", "0012"}},
        {{"Artikelcode_leverancier", "AB1"}},
        {{"Kortingsgroep", "G1"}}},
       {}},
      {"the first ICC row of an article number holds it",
       {{{"Artikelnummer", "A1"}, {"Korting_1", "01000"}},
        {{"Artikelnummer", "A1"}, {"Korting_1", "02000"}}},
       {{{"Artikelcode_leverancier", "A1"}}},
       {{"A1", 10.0}}},
      {"the first ICC row of a discount group holds it",
       {{{"Kortinggroep", "G1"}, {"Korting_1", "01000"}},
        {{"Kortinggroep", "G1"}, {"Artikelnummer", "A5"}, {"Korting_1", "02000"}}},
       {{{"Kortingsgroep", "G1"}}, {{"Artikelcode_leverancier", "A5"}}},
       {{"", 10.0}, {"A5", 20.0}}},
      {"an ICC row serves through each key it has",
       {{{"Artikelnummer", "A1"}, {"Korting_1", "01000"}},
        {{"Kortinggroep", "G2"}, {"Korting_1", "02000"}},
        {{"Kortinggroep", "G3"}, {"Artikelnummer", "A3"}, {"Korting_1", "03000"}}},
       {{{"Kortingsgroep", "A1"}},
        {{"Artikelcode_leverancier", "G2"}},
        {{"Artikelcode_leverancier", "A3"}},
        {{"Artikelcode_leverancier", "X"}, {"Kortingsgroep", "G3"}}},
       {{"A3", 30.0}, {"X", 30.0}}},
      {"results keep the ARTLEV order",
       {{{"Kortinggroep", "G1"}, {"Korting_1", "01000"}},
        {{"Artikelnummer", "A2"}, {"Korting_1", "02000"}}},
       {{{"Artikelcode_leverancier", "A3"}, {"Kortingsgroep", "G1"}},
        {{"Artikelcode_leverancier", "A2"}},
        {{"Artikelcode_leverancier", "A1"}, {"Kortingsgroep", "G1"}}},
       {{"A3", 10.0}, {"A2", 20.0}, {"A1", 10.0}}},
      {"an empty ARTLEV table gives no rows",
       {{{"Artikelnummer", "A1"}, {"Korting_1", "01000"}}},
       {},
       {}},
  };
  for (const MatchCase& c : cases) {
    const TextTable artlev = artlev_of(c.artlev);
    const TextTable icc = icc_of(c.icc);
    const std::vector<ExportRow> rows = build_export_rows(artlev, icc);
    // The sizes must agree before the loop indexes both vectors. A mismatch ends the whole test,
    // so later cases are not run.
    ASSERT_EQ(rows.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].Artikelcode_leverancier, c.expected[i].first) << c.name << ", row " << i;
      // Korting_1 may hold no value, and that never equals a number, so this also fails for a row
      // that took a condition without the discount.
      EXPECT_EQ(rows[i].Korting_1, c.expected[i].second) << c.name << ", row " << i;
    }
  }
}

// Follows each exported field from its own column, with a distinct value where a mix-up could go
// unnoticed. It also covers the reading of numbers: "1,5" has a decimal comma and is cut to 1, and
// leading zeros vanish from quantities but stay in the text field Levertijd.
TEST(BuildExportRows, CopiesTheArticleFields) {
  const TextTable artlev = artlev_of({{
      {"Artikelcode_leverancier", "A1"},
      {"Artikelomschrijving", "Kogelkraan ½\" messing"},
      {"Productcode_fabrikant", "KK-12"},
      {"GTIN_product", "8712345678906"},
      {"GTIN", "1111111111111"},
      {"Eenheid_afname", "PCE"},
      {"Minimum_afname", "0000000000000012"},
      {"Aantal_prijsbasis", "1,5"},
      {"Prijseenheid", "PCE"},
      {"Levertijd", "002"},
      {"Bruto_prijs", "0000000001000000"},
      {"Netto_prijs", "0000000000500000"},  // the ARTLEV net price is never read
      {"Kortingsgroep", "G1"},
  }});
  // Korting_2 is unreadable on purpose and must become no value, not zero and not an error. The
  // net price "000012345" has two implied decimals and wins over the 90.0 that the gross price
  // less 10 percent would give.
  const TextTable icc = icc_of({{{"Artikelnummer", "A1"},
                                 {"Korting_1", "01000"},
                                 {"Korting_2", "abc"},
                                 {"Korting_3", "00300"},
                                 {"Netto_prijs", "000012345"}}});
  const std::vector<ExportRow> rows = build_export_rows(artlev, icc);
  ASSERT_EQ(rows.size(), 1u);
  const ExportRow& row = rows[0];
  EXPECT_EQ(row.Artikelcode_leverancier, "A1");
  EXPECT_EQ(row.Artikelomschrijving, "Kogelkraan ½\" messing");
  EXPECT_EQ(row.Productcode_fabrikant, "KK-12");
  EXPECT_EQ(row.GTIN_product, "8712345678906");
  EXPECT_EQ(row.Eenheid_afname, "PCE");
  EXPECT_EQ(row.Minimum_afname, WholeNumber{std::int64_t{12}});
  EXPECT_EQ(row.Aantal_prijsbasis, WholeNumber{std::int64_t{1}});
  EXPECT_EQ(row.Prijseenheid, "PCE");
  EXPECT_EQ(row.Levertijd, "002");
  // The gross price has four implied decimals: 1000000 / 10000 = 100.0. The ICC net price has only
  // two, so the same digits mean different amounts in the two tables.
  EXPECT_EQ(row.Bruto_prijs, 100.0);
  EXPECT_EQ(row.Korting_1, 10.0);
  EXPECT_EQ(row.Korting_2, std::nullopt);
  EXPECT_EQ(row.Korting_3, 3.0);
  EXPECT_TRUE(same_bits(row.Netto_prijs, 123.45)) << describe(row.Netto_prijs);
}

// The export has one GTIN field fed by three columns, tried in the order GTIN_product, GTIN,
// GTIN_fabrikant_artikel. The first one that is not empty is used, and with all three empty the
// field is empty too.
TEST(BuildExportRows, GtinFallbacks) {
  struct Case {
    Fields gtins;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"GTIN_product", "P"}, {"GTIN", "G"}, {"GTIN_fabrikant_artikel", "F"}}, "P"},
      {{{"GTIN", "G"}, {"GTIN_fabrikant_artikel", "F"}}, "G"},
      {{{"GTIN_fabrikant_artikel", "F"}}, "F"},
      {{}, ""},
  };
  // A condition with nothing but a key is enough for a match, so the article is exported even
  // though no discount or net price is given.
  const TextTable icc = icc_of({{{"Artikelnummer", "A1"}}});
  for (const Case& c : cases) {
    Fields fields = c.gtins;
    // Without this code the article would match no condition and be left out, and there would be
    // no row to look at.
    fields["Artikelcode_leverancier"] = "A1";
    const TextTable artlev = artlev_of({fields});
    const std::vector<ExportRow> rows = build_export_rows(artlev, icc);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].GTIN_product, c.expected);
  }
}

TEST(BuildExportRows, GtinColumnsAreOptional) {
  // These are the columns an ARTLEV table must have. The fallbacks GTIN and GTIN_fabrikant_artikel
  // are absent, and so is Netto_prijs, which is not read from this table; their absence must not
  // count as missing columns.
  const std::vector<std::string> headers = {"Artikelcode_leverancier",
                                            "Artikelomschrijving",
                                            "Productcode_fabrikant",
                                            "GTIN_product",
                                            "Eenheid_afname",
                                            "Minimum_afname",
                                            "Aantal_prijsbasis",
                                            "Prijseenheid",
                                            "Levertijd",
                                            "Bruto_prijs",
                                            "Kortingsgroep"};
  std::vector<std::string> values(headers.size());
  // Index 0 is Artikelcode_leverancier in the headers above, so the two lists must stay in step.
  values[0] = "A1";
  const TextTable artlev = custom_table(headers, {values});
  const TextTable icc = icc_of({{{"Artikelnummer", "A1"}}});
  const std::vector<ExportRow> rows = build_export_rows(artlev, icc);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].GTIN_product, "");
}

// --- Net price ---------------------------------------------------------------------------

TEST(BuildExportRows, NetPrice) {
  struct Case {
    std::string name;
    std::string gross;
    Fields condition;
    std::optional<double> expected;
  };
  // The discounts are applied one after the other, not added: 100 less 10 percent is 90, and 90
  // less 5 percent is 85.5, where a sum of 15 percent would give 85. Nothing is rounded to cents:
  // 1234.56 x 0.65 stays 802.4639999999999. A discount is not capped either, so 150 percent on 100
  // gives -50.
  const std::vector<Case> cases = {
      {"less Korting_1, then less Korting_2; Korting_3 not applied",
       "0000000001000000",
       {{"Korting_1", "01000"}, {"Korting_2", "00500"}, {"Korting_3", "00300"}},
       85.5},
      {"full precision", "0000000012345600", {{"Korting_1", "03500"}}, 802.4639999999999},
      {"no discounts: the gross price", "0000000012345600", {}, 1234.56},
      {"no gross price: no net price", "", {{"Korting_1", "01000"}}, std::nullopt},
      {"an unreadable gross price: no net price", "n.v.t.", {}, std::nullopt},
      {"the condition's net price stands",
       "0000000001000000",
       {{"Korting_1", "01000"}, {"Netto_prijs", "000001599"}},
       15.99},
      {"a net price of zero stands", "0000000001000000", {{"Netto_prijs", "000000000"}}, 0.0},
      {"a discount above 100 gives a negative price",
       "0000000001000000",
       {{"Korting_1", "15000"}},
       -50.0},
      {"an unreadable net price is computed",
       "0000000001000000",
       {{"Netto_prijs", "n.v.t."}},
       100.0},
  };
  for (const Case& c : cases) {
    Fields condition = c.condition;
    // Added to every case so that the condition is found by article code; the cases then need to
    // state only prices and discounts.
    condition["Artikelnummer"] = "A1";
    const TextTable artlev =
        artlev_of({{{"Artikelcode_leverancier", "A1"}, {"Bruto_prijs", c.gross}}});
    const TextTable icc = icc_of({condition});
    const std::vector<ExportRow> rows = build_export_rows(artlev, icc);
    ASSERT_EQ(rows.size(), 1u) << c.name;
    // The bits are compared because the order of the floating-point steps is part of the result. A
    // calculation rearranged into a mathematically equal form can end in another last digit and
    // fails here.
    EXPECT_TRUE(same_bits(rows[0].Netto_prijs, c.expected))
        << c.name << ": got " << describe(rows[0].Netto_prijs);
  }
}

// An empty discount counts as no reduction in the calculation but is still exported as no value,
// not as 0. With only Korting_2 filled, the price is 100 less 10 percent, so 90.0.
TEST(BuildExportRows, EmptyDiscountsStayNoValue) {
  const TextTable artlev =
      artlev_of({{{"Artikelcode_leverancier", "A1"}, {"Bruto_prijs", "0000000001000000"}}});
  const TextTable icc = icc_of({{{"Artikelnummer", "A1"}, {"Korting_2", "01000"}}});
  const std::vector<ExportRow> rows = build_export_rows(artlev, icc);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Korting_1, std::nullopt);
  EXPECT_EQ(rows[0].Korting_3, std::nullopt);
  EXPECT_EQ(rows[0].Netto_prijs, 90.0);
}

// --- Duplicates --------------------------------------------------------------------------

TEST(BuildExportRows, DropsDuplicates) {
  struct Case {
    std::string name;
    std::vector<Fields> icc;
    std::vector<Fields> artlev;
    // How many rows remain after matching and duplicate removal together. The articles in these
    // cases all have a condition, so a lower count can only come from removed duplicates.
    std::size_t expected_count;
  };
  // Two rows are duplicates when all exported values are equal after reading, not when the input
  // looks alike. "0012" and "12,7" both read as 12 and merge, while "13" stays, which gives 2.
  // "00000" is the number 0 and differs from an empty field. Korting_3 has no effect on the net
  // price, so it must be compared in its own right.
  const std::vector<Case> cases = {
      {"the same 14 values give one row",
       {{{"Artikelnummer", "A1"}, {"Korting_1", "01000"}}},
       {{{"Artikelcode_leverancier", "A1"}, {"Bruto_prijs", "0000000001000000"}},
        {{"Artikelcode_leverancier", "A1"}, {"Bruto_prijs", "0000000001000000"}}},
       1},
      {"the discount group is not part of the key",
       {{{"Artikelnummer", "A1"}}},
       {{{"Artikelcode_leverancier", "A1"}, {"Kortingsgroep", "G1"}},
        {{"Artikelcode_leverancier", "A1"}, {"Kortingsgroep", "G2"}}},
       1},
      {"rows that differ only in Korting_3 are both kept",
       {{{"Kortinggroep", "G1"}, {"Korting_3", "00100"}},
        {{"Kortinggroep", "G2"}, {"Korting_3", "00200"}}},
       {{{"Kortingsgroep", "G1"}}, {{"Kortingsgroep", "G2"}}},
       2},
      {"a number against no value differs",
       {{{"Kortinggroep", "G1"}, {"Korting_2", "00000"}}, {{"Kortinggroep", "G2"}}},
       {{{"Kortingsgroep", "G1"}}, {{"Kortingsgroep", "G2"}}},
       2},
      {"zero and minus zero are equal",
       {{{"Kortinggroep", "G1"}, {"Korting_1", "00000"}},
        {{"Kortinggroep", "G2"}, {"Korting_1", "-0000"}}},
       {{{"Kortingsgroep", "G1"}, {"Bruto_prijs", "-0000000000000000"}},
        {{"Kortingsgroep", "G2"}, {"Bruto_prijs", "0000000000000000"}}},
       1},
      {"texts compare by exact content",
       {{{"Kortinggroep", "G1"}}},
       {{{"Kortingsgroep", "G1"}, {"Levertijd", "abc"}},
        {{"Kortingsgroep", "G1"}, {"Levertijd", "ABC"}}},
       2},
      {"whole numbers compare by value",
       {{{"Kortinggroep", "G1"}}},
       {{{"Kortingsgroep", "G1"}, {"Minimum_afname", "0012"}},
        {{"Kortingsgroep", "G1"}, {"Minimum_afname", "12,7"}},
        {{"Kortingsgroep", "G1"}, {"Minimum_afname", "13"}}},
       2},
      {"a row with a not-a-number value is never a duplicate",  // infinity x (1 - 100/100)
       {{{"Artikelnummer", "A1"}, {"Korting_1", "10000"}}},
       {{{"Artikelcode_leverancier", "A1"}, {"Bruto_prijs", "1.e400"}},
        {{"Artikelcode_leverancier", "A1"}, {"Bruto_prijs", "1.e400"}}},
       2},
  };
  for (const Case& c : cases) {
    const TextTable artlev = artlev_of(c.artlev);
    const TextTable icc = icc_of(c.icc);
    EXPECT_EQ(build_export_rows(artlev, icc).size(), c.expected_count) << c.name;
  }
}

// Thousands of rows, repeats far apart and near-misses among them: the set of exported
// rows grows many times over, and the result is still the first of every group of equal
// rows, in order, as a plain pairwise search finds them.
TEST(BuildExportRows, DropsDuplicatesAmongManyRows) {
  std::vector<Fields> articles;
  for (int i = 0; i < 6000; ++i) {
    // 7919 shares no factor with 2500, so any 2500 rows in succession visit every article once and
    // an article returns exactly 2500 rows later. The largest product, 5999 x 7919, is about 47.5
    // million and fits an int.
    const int article = (i * 7919) % 2500;  // every article comes back, far apart
    std::string code = std::to_string(article);
    std::string group = std::to_string(article % 7);
    code.insert(code.begin(), 'A');
    group.insert(group.begin(), 'G');
    // "1" and "0001" read as the same whole number, so the two spellings must not keep a repeat
    // alive. The group and gross price follow from the article number and are the same at each
    // return.
    articles.push_back({{"Artikelcode_leverancier", code},
                        {"Kortingsgroep", group},
                        {"Minimum_afname", i % 3 == 0 ? "1" : "0001"},
                        {"Bruto_prijs", std::to_string(article % 11)},
                        {"Levertijd", article % 5 == 0 && i % 2 == 0 ? "x" : "X"}});
  }
  // There is no condition for G6, so articles whose number leaves 6 on division by 7 are left out.
  // That is 357 of the 2500, which leaves 2143 articles to export.
  const std::vector<Fields> conditions = {{{"Kortinggroep", "G0"}, {"Korting_1", "00000"}},
                                          {{"Kortinggroep", "G1"}, {"Korting_1", "01000"}},
                                          {{"Kortinggroep", "G2"}, {"Korting_1", "02000"}},
                                          {{"Kortinggroep", "G3"}},
                                          {{"Kortinggroep", "G4"}, {"Korting_1", "04000"}},
                                          {{"Kortinggroep", "G5"}, {"Korting_1", "05000"}}};
  const TextTable artlev = artlev_of(articles);
  const TextTable icc = icc_of(conditions);

  // The model: each row matched on its own, then a pairwise search for an earlier equal row.
  std::vector<ExportRow> expected;
  for (std::size_t row = 0; row < artlev.row_count(); ++row) {
    // A new matcher for each row knows no earlier rows, so a null result here can only mean that
    // no condition was found. Duplicates are then left entirely to the search below.
    ExportRowMatcher alone(artlev.headers(), icc);
    const ExportRow* const candidate = alone.match(artlev, row);
    if (!candidate) continue;
    bool repeat = false;
    // Compares with every row kept so far and uses no hash, so the model cannot share a mistake
    // with the hashed set it is checked against.
    for (const ExportRow& earlier : expected) repeat = repeat || same_row_key(earlier, *candidate);
    // The row is copied while its matcher still exists, since the matcher is gone at the end of
    // this turn of the loop.
    if (!repeat) expected.push_back(*candidate);
  }
  const std::vector<ExportRow> rows = build_export_rows(artlev, icc);
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(same_row_key(rows[i], expected[i])) << i;
    // Equal rows would pass the check above whichever of them was kept. Comparing the addresses
    // shows that the text comes from the same place in the ARTLEV table, so the first row of each
    // group is the one that stays.
    EXPECT_EQ(rows[i].Artikelcode_leverancier.data(), expected[i].Artikelcode_leverancier.data());
  }
  EXPECT_GT(rows.size(), 2000u);  // "x" and "X" differ
  EXPECT_LT(rows.size(), 4000u);  // and most rows repeat
}

// A hashed set finds duplicates only if rows that are equal also have equal hashes. The cases sit
// where that is easily broken: signed zeros, one number held as an integer or as a double, and
// values around the limits of 64 bits.
TEST(RowKey, HashAgreesWithEquality) {
  // Each row is built on its own: the same article code, and the two values given.
  struct Values {
    // A whole number is held as an int64 or as a double, and the defaults 5 and 0.0 are what an
    // empty {} in the cases stands for.
    WholeNumber minimum = std::int64_t{5};
    std::optional<double> gross = 0.0;
  };
  // The article code is set from a string literal, which lives as long as the program, so the
  // returned row can point to it without a table behind it.
  const auto row_of = [](const Values& values) {
    ExportRow row;
    row.Artikelcode_leverancier = "A1";
    row.Minimum_afname = values.minimum;
    row.Bruto_prijs = values.gross;
    return row;
  };
  // As a double, the int64 maximum 9223372036854775807 rounds up to exactly this value. Comparing
  // the two after a conversion to double would call them equal, which the case further down
  // forbids.
  constexpr double TWO_TO_63 = 9223372036854775808.0;  // one above the int64 maximum
  struct Case {
    const char* name;
    Values a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"zero and minus zero", {}, {std::int64_t{5}, -0.0}, true},
      {"a whole value held as a double", {}, {5.0, 0.0}, true},
      {"a whole number beyond 64 bits", {1e19, 0.0}, {1e19, 0.0}, true},
      {"the int64 minimum as a double",
       {std::numeric_limits<std::int64_t>::min(), 0.0},
       {-TWO_TO_63, 0.0},
       true},
      {"beyond 64 bits and small", {}, {1e19, 0.0}, false},
      {"two values beyond 64 bits", {1e19, 0.0}, {2e19, 0.0}, false},
      {"beyond 64 bits, either sign", {1e19, 0.0}, {-1e19, 0.0}, false},
      {"the int64 maximum and 2^63",
       {std::numeric_limits<std::int64_t>::max(), 0.0},
       {TWO_TO_63, 0.0},
       false},
      {"a number and no value", {}, {std::int64_t{5}, std::nullopt}, false},
      {"not-a-number equals nothing",
       {std::int64_t{5}, std::numeric_limits<double>::quiet_NaN()},
       {std::int64_t{5}, std::numeric_limits<double>::quiet_NaN()},
       false},
  };
  for (const Case& c : cases) {
    const ExportRow a = row_of(c.a), b = row_of(c.b);
    // Asked in both directions, because an integer compared with a double and a double compared
    // with an integer can take different paths and must agree.
    EXPECT_EQ(same_row_key(a, b), c.same) << c.name;
    EXPECT_EQ(same_row_key(b, a), c.same) << c.name;
    // Only equal rows are bound to share a hash. Different rows may collide, so nothing is
    // asserted about the hashes of unequal ones.
    if (c.same) {
      EXPECT_EQ(row_key_hash(a), row_key_hash(b)) << c.name;
    }
  }
  // Not even the very same row, where not-a-number is in it.
  const ExportRow not_a_number =
      row_of({std::int64_t{5}, std::numeric_limits<double>::quiet_NaN()});
  // Rules out a shortcut that returns true when both arguments are the same object: a row with a
  // not-a-number must differ even from itself.
  EXPECT_FALSE(same_row_key(not_a_number, not_a_number));
}

// --- Errors ------------------------------------------------------------------------------

std::string error_of(const TextTable& artlev, const TextTable& icc) {
  // Turns the outcome into text so that tests can compare messages directly. Only
  // std::runtime_error is caught; any other exception type leaves this function and fails the
  // test.
  try {
    build_export_rows(artlev, icc);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no error";
}

// Missing columns are an error of the table as a whole: they are reported from the headers, even
// when the table has no rows. ARTLEV is checked first, so its message appears when both tables are
// incomplete.
TEST(BuildExportRows, MissingColumns) {
  const TextTable artlev = artlev_of({{{"Artikelcode_leverancier", "A1"}}});
  const TextTable icc = icc_of({{{"Artikelnummer", "A1"}}});
  // Has every required column except Bruto_prijs, to show that a single absent one is enough.
  const TextTable artlev_without_price =
      custom_table({"Artikelcode_leverancier", "Artikelomschrijving", "Productcode_fabrikant",
                    "GTIN_product", "Eenheid_afname", "Minimum_afname", "Aantal_prijsbasis",
                    "Prijseenheid", "Levertijd", "Kortingsgroep"},
                   {});
  const TextTable icc_without_net_price =
      custom_table({"Kortinggroep", "Artikelnummer", "Korting_1", "Korting_2", "Korting_3"}, {});
  // The keys of the ICC index are optional columns: without them nothing matches.
  const TextTable icc_without_keys =
      custom_table({"Korting_1", "Korting_2", "Korting_3", "Netto_prijs"}, {{"", "", "", ""}});
  const TextTable nothing = custom_table({}, {});

  EXPECT_EQ(error_of(artlev_without_price, icc), "Required ARTLEV columns are missing.");
  EXPECT_EQ(error_of(nothing, icc), "Required ARTLEV columns are missing.");
  EXPECT_EQ(error_of(artlev, icc_without_net_price), "Required ICC columns are missing.");
  EXPECT_EQ(error_of(artlev_without_price, icc_without_net_price),
            "Required ARTLEV columns are missing.");
  // Absent key columns are not an error, unlike absent discount or price columns. The indexes are
  // then empty and the article A1 finds no condition.
  EXPECT_EQ(error_of(artlev, icc_without_keys), "no error");
  EXPECT_TRUE(build_export_rows(artlev, icc_without_keys).empty());
}

TEST(BuildExportRows, LastOccurrenceOfAColumnCounts) {
  // Both tables repeat their key column, with FIRST in the earlier one and LAST in the later one.
  // Using the first occurrence on both sides would still give one matched row, so the code and the
  // discount are checked as well: 20.0 comes from the second Korting_1, 10.0 would come from the
  // first.
  const TextTable artlev = custom_table(
      {"Artikelcode_leverancier", "Artikelomschrijving", "Productcode_fabrikant", "GTIN_product",
       "Eenheid_afname", "Minimum_afname", "Aantal_prijsbasis", "Prijseenheid", "Levertijd",
       "Bruto_prijs", "Kortingsgroep", "Artikelcode_leverancier"},
      {{"FIRST", "", "", "", "", "", "", "", "", "", "", "LAST"}});
  const TextTable icc = custom_table({"Artikelnummer", "Korting_1", "Korting_2", "Korting_3",
                                      "Netto_prijs", "Korting_1", "Artikelnummer"},
                                     {{"FIRST", "01000", "", "", "", "02000", "LAST"}});
  const std::vector<ExportRow> rows = build_export_rows(artlev, icc);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Artikelcode_leverancier, "LAST");
  EXPECT_EQ(rows[0].Korting_1, 20.0);
}

TEST(BuildExportRows, InfiniteQuantityEndsTheCall) {
  // Whole numbers are read for every row, also for one without a condition, and the
  // error ends the call even after rows were matched.
  const TextTable icc = icc_of({{{"Artikelnummer", "A1"}}});
  for (const std::string field : {"Minimum_afname", "Aantal_prijsbasis"}) {
    // The number 1e400 is beyond the range of a double and reads as infinity, with a decimal point
    // as well as with a comma. Neither row can match a condition, so the error must come from
    // reading the quantity and not from building an export row.
    const std::vector<Fields> unmatched_rows = {
        {{"Artikelcode_leverancier", "NONE"}, {field, "1.e400"}},  // no condition
        {{field, "1,e400"}},                                       // no code, no group
    };
    for (const Fields& unmatched : unmatched_rows) {
      // The matched article comes first, so the exception arrives after a row was already found.
      // The caller gets no partial result.
      const TextTable artlev = artlev_of({{{"Artikelcode_leverancier", "A1"}}, unmatched});
      EXPECT_EQ(error_of(artlev, icc), "Cannot convert infinity to a whole number.") << field;
    }
  }
  // Prices and discounts are read only for matched articles, and never fail.
  const TextTable artlev =
      artlev_of({{{"Artikelcode_leverancier", "A1"}, {"Bruto_prijs", "1.e400"}}});
  // The same infinite text in the price column is accepted. With no discounts the net price is the
  // gross price, so infinity passes straight through.
  const std::vector<ExportRow> rows = build_export_rows(artlev, icc);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Netto_prijs, std::numeric_limits<double>::infinity());
}

TEST(ExportRowMatcher, EachRowInItsTurn) {
  // The matcher reads a row ahead of the one asked for: what it finds there, an error
  // included, shows only when that row is asked for.
  const TextTable icc = icc_of({{{"Artikelnummer", "A1"}}, {{"Artikelnummer", "A3"}}});
  const TextTable artlev =
      artlev_of({{{"Artikelcode_leverancier", "A1"}},
                 {{"Artikelcode_leverancier", "A1"}},
                 {{"Artikelcode_leverancier", "A2"}, {"Minimum_afname", "1.e400"}}});
  // Both ways of keeping earlier rows must give the same answers as long as all rows come from one
  // table.
  for (const auto earlier :
       {ExportRowMatcher::Earlier::in_the_table, ExportRowMatcher::Earlier::copied}) {
    // The matcher gets only the headers here and the table with each call. That is what lets one
    // matcher go through several tables with the same columns.
    ExportRowMatcher matcher(artlev.headers(), icc, earlier);
    const ExportRow* const first = matcher.match(artlev, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Artikelcode_leverancier, "A1");
    // Null has two meanings for a caller: no condition was found, or the row repeats an earlier
    // one. Here A1 does have a condition, so it is the second.
    EXPECT_EQ(matcher.match(artlev, 1), nullptr);  // a duplicate
    // A2 has no condition, yet its infinite quantity still throws. The two calls before it must
    // have succeeded although this row may have been read already.
    EXPECT_THROW(matcher.match(artlev, 2), std::runtime_error);
  }
  // Copied rows come from a table each: the rows of the next table are its own, and an
  // earlier table's rows still count as earlier.
  const TextTable next = artlev_of({{{"Artikelcode_leverancier", "A3"}},
                                    {{"Artikelcode_leverancier", "A1"}},
                                    {{"Artikelcode_leverancier", "A3"}}});
  // Only the copied mode is used across tables. Row numbers start again at 0 in the second table,
  // so a number alone does not identify a row, and anything read ahead from the first table must
  // not be used for the second.
  ExportRowMatcher matcher(artlev.headers(), icc, ExportRowMatcher::Earlier::copied);
  ASSERT_NE(matcher.match(artlev, 0), nullptr);
  const ExportRow* const other = matcher.match(next, 0);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->Artikelcode_leverancier, "A3");
  // A1 was exported from the first table, so it is a duplicate here although this table has it
  // only once. The A3 in the last row repeats row 0 of this same table.
  EXPECT_EQ(matcher.match(next, 1), nullptr);
  EXPECT_EQ(matcher.match(next, 2), nullptr);
}

// --- The condition indexes ---------------------------------------------------------------

TEST(BuildIccLookup, IndexesEveryKeyOnce) {
  const TextTable icc = icc_of({
      {{"Kortinggroep", "G1"}, {"Artikelnummer", "A1"}},
      {{"Kortinggroep", "G1"}, {"Artikelnummer", "A2"}},
      {{"Artikelnummer", "A1"}},
      {{"Kortinggroep", "G2"}},
      {},
  });
  // Each index maps a key to the number of the first ICC row that has it. A1 stands in rows 0 and
  // 2 and gives 0, G1 stands in rows 0 and 1 and gives 0, and G2 gives 3. One row can be in both
  // indexes.
  const IccLookup lookup = build_icc_lookup(icc);
  EXPECT_EQ(lookup.by_artikelnummer.size(), 2u);
  EXPECT_EQ(lookup.by_artikelnummer.find("A1"), 0u);
  EXPECT_EQ(lookup.by_artikelnummer.find("A2"), 1u);
  EXPECT_EQ(lookup.by_kortinggroep.size(), 2u);
  EXPECT_EQ(lookup.by_kortinggroep.find("G1"), 0u);
  EXPECT_EQ(lookup.by_kortinggroep.find("G2"), 3u);
  // Rows without a group are not indexed under the empty text. If they were, an article with an
  // empty group would take the condition of an unrelated row.
  EXPECT_EQ(lookup.by_kortinggroep.find(""), std::nullopt);
  EXPECT_EQ(lookup.by_kortinggroep.find("G3"), std::nullopt);
}

TEST(BuildIccLookup, KeepsTheFirstRowOfEachKeyAsTheIndexGrows) {
  // Far more keys than a new index has room for, each seen again after many others.
  constexpr std::size_t KEYS = 1000;
  constexpr std::size_t GROUPS = 300;
  const auto named = [](char letter, std::size_t number) {
    std::string name(1, letter);
    name += std::to_string(number);
    return name;
  };
  std::vector<Fields> conditions;
  // The first round fills the indexes and the other two offer the same keys again at higher row
  // numbers. A key that was lost or overwritten during growth would then show a row number of 1000
  // or more.
  for (std::size_t round = 0; round < 3; ++round) {
    for (std::size_t key = 0; key < KEYS; ++key) {
      conditions.push_back(
          {{"Artikelnummer", named('A', key)}, {"Kortinggroep", named('G', key % GROUPS)}});
    }
  }
  const TextTable icc = icc_of(conditions);
  const IccLookup lookup = build_icc_lookup(icc);
  EXPECT_EQ(lookup.by_artikelnummer.size(), KEYS);
  EXPECT_EQ(lookup.by_kortinggroep.size(), GROUPS);
  for (std::size_t key = 0; key < KEYS; ++key) {
    // In the first round the row number equals the key number, so A7 must give 7 and not 1007 or
    // 2007. Groups repeat within a round as well: G5 is in rows 5, 305, 605 and 905, and must give
    // 5.
    EXPECT_EQ(lookup.by_artikelnummer.find(named('A', key)), key);
    EXPECT_EQ(lookup.by_kortinggroep.find(named('G', key % GROUPS)), key % GROUPS);
  }
  // A1000 is one past the last key that was added. "A01" looks like A1 as a number but is another
  // text, and keys are matched as text.
  EXPECT_EQ(lookup.by_artikelnummer.find(named('A', KEYS)), std::nullopt);
  EXPECT_EQ(lookup.by_artikelnummer.find("A01"), std::nullopt);
}

TEST(SameText, ComparesEveryByteOfEveryLength) {
  using export_rows_internal::same_text;
  // Runs through every length from 0 to 40, so a comparison that takes several bytes at a time is
  // tried with full blocks as well as with leftovers of different sizes.
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
    const std::string copy = text;  // elsewhere in memory
    EXPECT_TRUE(same_text(text, copy)) << length;
    // One text is the beginning of the other, so all shared bytes agree and only the length tells
    // them apart.
    EXPECT_FALSE(same_text(text, copy + "a")) << length;
    // At length 0 the first half is the whole text and the two would be equal, so that case is
    // left out. At length 1 the half is empty and is compared with a single character.
    if (length > 0) {
      EXPECT_FALSE(same_text(std::string_view(copy).substr(0, length / 2), text)) << length;
    }
    for (std::size_t at = 0; at < length; ++at) {
      std::string other = text;
      // Flips only the highest bit of one byte, the smallest possible difference, and does so at
      // each position in turn. A comparison that skips a byte, or looks at only seven bits of it,
      // would miss it.
      other[at] = static_cast<char>(other[at] ^ 0x80);
      EXPECT_FALSE(same_text(text, other)) << length << " at " << at;
    }
  }
}

// --- From fixed-width text ---------------------------------------------------------------

// One record of `layout` with the named fields at their positions (ASCII values).
template <std::size_t N>
std::string record_of(const std::array<LayoutField, N>& layout, const Fields& fields) {
  // The end of the last layout field is taken as the record length, so the layout has to list its
  // fields in order of position. Fields without a value stay filled with spaces.
  std::string record(static_cast<std::size_t>(layout.back().end), ' ');
  for (const LayoutField& field : layout) {
    const auto found = fields.find(std::string(field.name));
    // Field positions count from 1 and string positions from 0, hence the minus one. The value
    // overwrites exactly its own length, so it must fit within its field or it would run into the
    // next one.
    if (found != fields.end()) record.replace(field.begin - 1, found->second.size(), found->second);
  }
  return record;
}

TEST(BuildExportRows, ReadsTablesCutFromTradeFiles) {
  // The two records are separated by CR LF and the last one has no line end, while the ICC text
  // below ends its record with a bare LF. The parsers have to accept all of these.
  const std::string artlev_text =
      record_of(ARTLEV_LAYOUT, {{"Artikelcode_leverancier", "A1"},
                                {"Artikelomschrijving", "Buis 15mm"},
                                {"Bruto_prijs", "0000000012345600"},
                                {"Minimum_afname", "0000000000000012"},
                                {"Kortingsgroep", "G1"}}) +
      "\r\n" +
      record_of(ARTLEV_LAYOUT, {{"Artikelcode_leverancier", "B2"}, {"Kortingsgroep", "G1"}});
  const std::string icc_text = record_of(ICC_LAYOUT, {{"Kortinggroep", "G1"},
                                                      {"Artikelnummer", "A1"},
                                                      {"Korting_1", "03500"},
                                                      {"Netto_prijs", ""}}) +
                               "\n";
  const TextTable artlev = parse_artlev_fixed_width(artlev_text);
  const TextTable icc = parse_icc_fixed_width(icc_text);
  const std::vector<ExportRow> rows = build_export_rows(artlev, icc);
  // Both articles take the same ICC row, A1 through its article code and B2 through the group G1,
  // so one condition serves two rows.
  ASSERT_EQ(rows.size(), 2u);
  // The text is compared without the spaces that fill the rest of the field, so the padding must
  // be gone by the time a row is exported.
  EXPECT_EQ(rows[0].Artikelomschrijving, "Buis 15mm");
  EXPECT_EQ(rows[0].Minimum_afname, WholeNumber{std::int64_t{12}});
  // The blank Netto_prijs in the condition counts as no net price, so it is computed: 1234.56 less
  // 35 percent, the same figure as in the NetPrice cases.
  EXPECT_TRUE(same_bits(rows[0].Netto_prijs, 802.4639999999999)) << describe(rows[0].Netto_prijs);
  EXPECT_EQ(rows[1].Artikelcode_leverancier, "B2");
  EXPECT_EQ(rows[1].Korting_1, 35.0);
  // B2 has a blank gross price. Its discount of 35 is still exported, but there is nothing to
  // apply it to, so the net price has no value.
  EXPECT_EQ(rows[1].Netto_prijs, std::nullopt);
}

}  // namespace
}  // namespace mardevin
