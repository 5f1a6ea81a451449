#include "matching/row_copies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace mardevin {
namespace {

// A row that sets every value, each from `i`, with texts that go out of scope after insert.
ExportRow varied_row(int i, std::vector<std::string>& texts) {
  texts = {std::string("A").append(std::to_string(i % 5000)),
           std::string(static_cast<std::size_t>(i % 300), 'd'),
           std::string("P").append(std::to_string(i % 7)),
           "",
           "ST",
           "PCE",
           std::to_string(i % 3)};
  ExportRow row;
  row.Artikelcode_leverancier = texts[0];
  row.Artikelomschrijving = texts[1];
  row.Productcode_fabrikant = texts[2];
  row.GTIN_product = texts[3];
  row.Eenheid_afname = texts[4];
  row.Prijseenheid = texts[5];
  row.Levertijd = texts[6];
  if (i % 4 != 0) row.Minimum_afname = std::int64_t{i % 11};
  if (i % 5 == 0) row.Aantal_prijsbasis = 1e19 + (i % 2) * 1e18;
  row.Bruto_prijs = (i % 13) * 0.25;
  if (i % 3 != 0) row.Korting_1 = 10.0;
  row.Netto_prijs = -(i % 2) * 0.0;
  return row;
}

// 120,000 different rows (their texts gone after each insert), in a scrambled order, then
// half of them again: enough to grow the table and to fill several blocks of the arena.
// The rows let in keep their texts, viewing the copies, to the end.
TEST(ExportedRowCopiesTest, LetsInExactlyTheRowsUnlikeEveryEarlierOne) {
  ExportedRowCopies copies;
  std::vector<ExportRow> let_in;
  for (int i = 0; i < 180000; ++i) {
    std::vector<std::string> texts;
    ExportRow row = varied_row(i * 7919 % 120000, texts);
    const ExportRow before = row;
    const bool fresh = copies.insert(row);
    EXPECT_EQ(fresh, i < 120000) << i;
    if (fresh) {
      EXPECT_TRUE(same_row_key(row, before)) << i;
      EXPECT_NE(row.Artikelcode_leverancier.data(), texts[0].data()) << i;
      let_in.push_back(row);
    } else {
      EXPECT_EQ(row.Artikelcode_leverancier.data(), texts[0].data()) << i;  // left as it was
    }
  }
  ASSERT_EQ(let_in.size(), 120000u);
  for (int i = 0; i < 120000; ++i) {
    std::vector<std::string> texts;
    const ExportRow expected = varied_row(i * 7919 % 120000, texts);
    ASSERT_TRUE(same_row_key(let_in[i], expected)) << i;
  }
}

// The duplicate test's own cases: texts by content, numbers by value (zero and minus zero
// alike, a whole double as its int64), no value only no value, not-a-number never alike.
TEST(ExportedRowCopiesTest, ComparesAsTheDuplicateTest) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  const auto row_with = [](std::optional<WholeNumber> minimum, std::optional<double> gross,
                           std::string_view description) {
    ExportRow row;
    row.Artikelcode_leverancier = "A1";
    row.Artikelomschrijving = description;
    row.Minimum_afname = minimum;
    row.Bruto_prijs = gross;
    return row;
  };
  const std::string long_text(70000, 'x');
  struct Case {
    const char* name;
    ExportRow a, b;
  };
  const std::vector<Case> cases = {
      {"the same", row_with(std::int64_t{5}, 1.5, "d"), row_with(std::int64_t{5}, 1.5, "d")},
      {"zero and minus zero", row_with(std::int64_t{5}, 0.0, ""), row_with(5, -0.0, "")},
      {"a whole double", row_with(std::int64_t{5}, 0.0, ""), row_with(5.0, 0.0, "")},
      {"a number and none", row_with(std::int64_t{5}, 0.0, ""), row_with(5, std::nullopt, "")},
      {"no values", row_with(std::nullopt, std::nullopt, ""), row_with(0, std::nullopt, "")},
      {"not-a-number", row_with(std::int64_t{5}, NaN, ""), row_with(5, NaN, "")},
      {"texts", row_with(std::nullopt, 1.0, "ab"), row_with(std::nullopt, 1.0, "a")},
      {"long texts", row_with(1, 1.0, long_text), row_with(1, 1.0, long_text)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportedRowCopies copies;
    ExportRow a = c.a;
    ExportRow b = c.b;
    ASSERT_TRUE(copies.insert(a));
    EXPECT_EQ(!copies.insert(b), same_row_key(c.a, c.b));
  }
}

// Every number comes back exactly, held as a count or as its bits: the same row again is a
// duplicate, and a row whose number is the next double is not.
TEST(ExportedRowCopiesTest, KeepsEveryNumberExactly) {
  constexpr double INF = std::numeric_limits<double>::infinity();
  const std::vector<double> reals = {
      0.0,  -0.0,   0.3,  0.1 + 0.2, 12.3456, -802.4639999999999, 85.5,   1e19,
      1e-7, 5e-324, -INF, INF,       1e300,   123456789.0123,     -0.0001};
  const std::vector<std::int64_t> wholes = {0, -1, 12, std::numeric_limits<std::int64_t>::min(),
                                            std::numeric_limits<std::int64_t>::max()};
  for (const double real : reals) {
    SCOPED_TRACE(real);
    ExportedRowCopies copies;
    ExportRow row;
    row.Bruto_prijs = real;
    row.Korting_2 = -real;
    row.Aantal_prijsbasis = real;
    EXPECT_TRUE(copies.insert(row));
    EXPECT_FALSE(copies.insert(row));
    if (std::isfinite(real)) {
      ExportRow next = row;
      next.Bruto_prijs = std::nextafter(real, INF);
      EXPECT_TRUE(copies.insert(next));
    }
  }
  for (const std::int64_t whole : wholes) {
    SCOPED_TRACE(whole);
    ExportedRowCopies copies;
    ExportRow row;
    row.Minimum_afname = whole;
    EXPECT_TRUE(copies.insert(row));
    EXPECT_FALSE(copies.insert(row));
    if (whole != std::numeric_limits<std::int64_t>::max()) {
      row.Minimum_afname = whole + 1;
      EXPECT_TRUE(copies.insert(row));
    }
  }
}

}  // namespace
}  // namespace mardevin
