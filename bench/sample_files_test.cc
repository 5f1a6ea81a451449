/*
 * Checks the sample files by reading them back through the program's own extraction and matching.
 * The first test writes all four files to a temporary folder, compares the tables of the two
 * encodings cell by cell, then counts which export rows have an article condition. The second
 * feeds the encoding converter directly, with text it must take and text it must refuse.
 */
#include "bench/sample_files.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/trade_file_generator.h"
#include "core/extraction.h"
#include "matching/export_rows.h"

namespace mardevin::bench {
namespace {

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Copies each cell into a string, so that whole tables compare with == by content.
std::vector<std::vector<std::string>> all_rows(const TextTable& table) {
  std::vector<std::vector<std::string>> rows;
  for (std::size_t row = 0; row < table.row_count(); ++row) {
    std::vector<std::string> values;
    for (std::string_view value : table.cut_row(row)) values.emplace_back(value);
    rows.push_back(std::move(values));
  }
  return rows;
}

std::size_t column(const TextTable& table, std::string_view name) {
  for (std::size_t i = 0; i < table.column_count(); ++i) {
    if (table.headers()[i] == name) return i;
  }
  throw std::logic_error("no such column");
}

TEST(SampleFiles, BothPairsReadAsTheSameTablesAndMatchByCodeAndByGroup) {
  const std::filesystem::path folder =
      std::filesystem::path(testing::TempDir()) / "mardevin-sample-files";
  std::filesystem::remove_all(folder);
  const std::vector<std::filesystem::path> paths = write_sample_files(folder);
  // Stops the test here on a wrong count, because the lines below index paths 0 to 3.
  ASSERT_EQ(paths.size(), 4u);

  const auto artlev = extract_table(ARTLEV_EXTRACTION, utf8(paths[0]));
  const auto icc = extract_table(ICC_EXTRACTION, utf8(paths[1]));
  EXPECT_EQ(artlev->row_count(), 300u);
  EXPECT_EQ(all_rows(*extract_table(ARTLEV_EXTRACTION, utf8(paths[2]))), all_rows(*artlev));
  EXPECT_EQ(all_rows(*extract_table(ICC_EXTRACTION, utf8(paths[3]))), all_rows(*icc));

  // Descriptions with accented letters, which the Windows-1252 archive holds as single bytes.
  bool accented = false;
  const std::size_t description = column(*artlev, "Artikelomschrijving");
  for (std::size_t row = 0; row < artlev->row_count(); ++row) {
    // 0xC3 leads the UTF-8 form of U+00C0 to U+00FF. Without such a letter, the comparisons above
    // would pass on plain ASCII and prove nothing about the encodings.
    accented = accented || artlev->value(row, description).find("\xC3") != std::string::npos;
  }
  EXPECT_TRUE(accented);

  std::set<std::string, std::less<>> article_conditions;
  const std::size_t article_number = column(*icc, "Artikelnummer");
  for (std::size_t row = 0; row < icc->row_count(); ++row) {
    // Group conditions leave the article number blank, so only per-article conditions enter the
    // set.
    if (!icc->value(row, article_number).empty()) {
      article_conditions.emplace(icc->value(row, article_number));
    }
  }
  std::size_t by_code = 0;
  std::size_t by_group = 0;
  for (const ExportRow& row : build_export_rows(*artlev, *icc)) {
    ++(article_conditions.count(row.Artikelcode_leverancier) ? by_code : by_group);
  }
  EXPECT_GT(by_code, 0u);
  // Of 300 articles, 15 (0, 20, ... 280) have their own condition, while 280 of the 400 groups
  // have one, so group matches far outnumber them.
  EXPECT_GT(by_group, by_code);
  EXPECT_LT(by_code + by_group, artlev->row_count());  // some articles have no condition
}

TEST(SampleFiles, Windows1252TakesLatin1AndRefusesTheRest) {
  EXPECT_EQ(to_windows_1252("caf\xC3\xA9 \xC3\x9C \xC2\xA0x"), "caf\xE9 \xDC \xA0x");
  // In turn: a three-byte character, U+0080 just below the accepted range, a lead byte with
  // nothing after it, and a bare Latin-1 byte.
  for (const char* outside : {"\xE2\x82\xAC", "\xC2\x80", "\xC3", "\xE9"}) {
    EXPECT_THROW(to_windows_1252(outside), std::invalid_argument) << outside;
  }
}

}  // namespace
}  // namespace mardevin::bench
