#include "core/export_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "matching/export_rows.h"
#include "matching/workbook.h"
#include "tests/fixtures.h"
#include "tradefiles/decode.h"
#include "tradefiles/layouts.h"

namespace mardevin {
namespace {

using testing::artlev_record;
using testing::icc_record;
using testing::TempDir;
using testing::varied_articles;

// One event as a line, so that a whole sequence compares in one assertion.
std::string describe(const ExportEvent& event) {
  switch (event.event_type) {
    case ExportEvent::Type::log: return "log: " + event.text;
    case ExportEvent::Type::error: return "error: " + event.text;
    case ExportEvent::Type::done: return "done: " + std::to_string(event.count);
    case ExportEvent::Type::tables:
      return "tables: " + std::to_string(event.artlev_table->row_count()) + " " +
             std::to_string(event.icc_table->row_count());
  }
  return "?";
}

struct ExportRun {
  std::vector<std::string> events;
  std::vector<ExportEvent> raw;
};

ExportRun run_export(const std::filesystem::path& zip, const std::filesystem::path& icc,
                     const std::filesystem::path& out, ExportKeeps keeps = ExportKeeps::tables,
                     const ZipReadOptions& piece_options = {}) {
  ExportRun run;
  export_worker(
      testing::utf8(zip), testing::utf8(icc), testing::utf8(out),
      [&](ExportEvent event) {
        run.events.push_back(describe(event));
        run.raw.push_back(std::move(event));
      },
      keeps, piece_options);
  return run;
}

// The events of `run` but for the hand-over of the tables, which an export that keeps
// nothing leaves out.
std::vector<std::string> without_tables(const ExportRun& run) {
  std::vector<std::string> events;
  for (const std::string& event : run.events) {
    if (!event.starts_with("tables: ")) events.push_back(event);
  }
  return events;
}

std::string five_articles() {
  std::string text;
  for (int i = 1; i <= 5; ++i)
    text += artlev_record({{"Mutatiecode", "N"},
                           {"Artikelcode_leverancier", std::string("A").append(std::to_string(i))},
                           {"Kortingsgroep", "G1"},
                           {"Bruto_prijs", "0000000001000000"}}) +
            "\r\n";
  text += artlev_record({{"Mutatiecode", "N"}, {"Artikelcode_leverancier", "UNMATCHED"}}) + "\r\n";
  return text;
}

const std::string GROUP_CONDITION =
    icc_record({{"Kortinggroep", "G1"}, {"Korting_1", "01000"}}) + "\n";

class ExportWorkerTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path zip = dir / "prices.zip";
  std::filesystem::path icc = dir / "cond.txt";
  std::filesystem::path out = dir / "out.xlsx";
};

TEST_F(ExportWorkerTest, SuccessfulExportReportsEveryStepInOrder) {
  testing::write_zip(zip, {{"readme.txt", "x"}, {"data/ARTLEV.txt", five_articles()}});
  testing::write_file(icc, GROUP_CONDITION);

  const ExportRun run = run_export(zip, icc, out);
  EXPECT_EQ(run.events, (std::vector<std::string>{
                            "log: Reading ARTLEV.txt from ZIP...",
                            "log: Reading ICC file...",
                            "log: Parsed ARTLEV rows: 6",
                            "log: Parsed ICC rows: 1",
                            "tables: 6 1",
                            "log: Matched rows: 5",
                            "log: Writing XLSX file...",
                            "done: 5",
                        }));
  EXPECT_TRUE(std::filesystem::is_regular_file(out));
  // The handed-over tables outlive the worker.
  EXPECT_EQ(run.raw[4].artlev_table->value(0, 1), "A1");
}

TEST_F(ExportWorkerTest, FailuresEndWithOneErrorEvent) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> members;
    std::string icc_text;  // written only when `icc_exists`
    bool icc_exists;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"no member",
       {{"ARTLEV.csv", five_articles()}},
       GROUP_CONDITION,
       true,
       {"log: Reading ARTLEV.txt from ZIP...", "error: ARTLEV.txt was not found in the ZIP file."}},
      {"no ARTLEV rows",
       {{"ARTLEV.txt", "\n   \n"}},
       GROUP_CONDITION,
       true,
       {"log: Reading ARTLEV.txt from ZIP...", "log: Reading ICC file...",
        "error: No data rows were found in ARTLEV.txt."}},
      {"no ICC rows",
       {{"ARTLEV.txt", five_articles()}},
       "\n\t\n",
       true,
       {"log: Reading ARTLEV.txt from ZIP...", "log: Reading ICC file...",
        "error: No data rows were found in ICC file."}},
      {"no matches",
       {{"ARTLEV.txt", five_articles()}},
       icc_record({{"Kortinggroep", "OTHER"}}),
       true,
       {"log: Reading ARTLEV.txt from ZIP...", "log: Reading ICC file...",
        "log: Parsed ARTLEV rows: 6", "log: Parsed ICC rows: 1", "tables: 6 1",
        "error: No matches found between ARTLEV and ICC data."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_zip(zip, c.members);
    std::filesystem::remove(icc);
    if (c.icc_exists) testing::write_file(icc, c.icc_text);
    const ExportRun run = run_export(zip, icc, out);
    EXPECT_EQ(run.events, c.events);
    EXPECT_EQ(run_export(zip, icc, out, ExportKeeps::nothing).events, without_tables(run));
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// The window's export as well as the command's: an input as the output fails before any
// step, and the input stays as it was.
TEST_F(ExportWorkerTest, AnInputAsTheOutputFailsBeforeAnyStep) {
  testing::write_zip(zip, {{"ARTLEV.txt", five_articles()}});
  testing::write_file(icc, GROUP_CONDITION);
  EXPECT_EQ(run_export(zip, icc, icc).events,
            std::vector<std::string>{"error: The workbook cannot replace the selected ICC file: " +
                                     testing::utf8(icc)});
  EXPECT_EQ(testing::read_file(icc), GROUP_CONDITION);
}

// Both files are read before either is checked for rows.
TEST_F(ExportWorkerTest, UnreadableIccWinsOverAnEmptyArtlev) {
  testing::write_zip(zip, {{"ARTLEV.txt", ""}});
  const ExportRun run = run_export(zip, dir / "missing.txt", out);
  ASSERT_EQ(run.events.size(), 3u);
  EXPECT_EQ(run.events[1], "log: Reading ICC file...");
  EXPECT_EQ(run.raw[2].event_type, ExportEvent::Type::error);
  EXPECT_NE(run.raw[2].text.find("missing.txt"), std::string::npos) << run.raw[2].text;
}

// --- Large archives, cut, matched and written while they are inflated --------------------

// Some 3,000 articles, over 1 MiB: more than enough to be read in pieces. Every fifth
// repeats an earlier one, some have no condition, some carry multi-byte characters.
std::string large_artlev() {
  std::string text = varied_articles(2500);
  for (int i = 0; i < 500; ++i) {
    std::string code = "A";
    code += std::to_string(i * 5);
    text += artlev_record({{"Mutatiecode", "N"},
                           {"Artikelcode_leverancier", i % 7 == 0 ? "NONE" : code},
                           {"Artikelomschrijving", i % 2 == 0 ? "caf\xC3\xA9 \xE2\x82\xAC" : "x"},
                           {"Kortingsgroep", i % 7 == 0 ? "G9" : "G1"},
                           {"Bruto_prijs", "0000000001000000"}});
    text += i % 3 == 0 ? "\n" : "\r\n";
  }
  return text;
}

// The events and the workbook that the steps give one after another, on the whole texts.
ExportRun whole_text_export(const std::string& artlev_bytes, const std::string& icc_bytes,
                            const std::filesystem::path& out) {
  ExportRun run;
  const auto artlev =
      std::make_shared<const TextTable>(parse_artlev_fixed_width(decode_trade_text(artlev_bytes)));
  const auto icc = std::make_shared<const TextTable>(parse_icc_fixed_width(icc_bytes));
  const std::vector<ExportRow> rows = build_export_rows(*artlev, *icc);
  run.events = {
      "log: Reading ARTLEV.txt from ZIP...",
      "log: Reading ICC file...",
      "log: Parsed ARTLEV rows: " + std::to_string(artlev->row_count()),
      "log: Parsed ICC rows: " + std::to_string(icc->row_count()),
      "tables: " + std::to_string(artlev->row_count()) + " " + std::to_string(icc->row_count()),
      "log: Matched rows: " + std::to_string(rows.size()),
      "log: Writing XLSX file...",
      "done: " + std::to_string(rows.size())};
  export_to_xlsx(testing::utf8(out), rows);
  return run;
}

// Whether the text is read in pieces or whole (bytes that decoding changes, a byte order
// mark, a stored member), the events, the tables and the workbook are the same, byte for
// byte, as when every step takes the whole text.
TEST_F(ExportWorkerTest, LargeArchivesExportAsTheWholeTexts) {
  const std::string articles = large_artlev();
  struct Case {
    const char* name;
    std::string artlev;
    bool stored;
  };
  // The same articles in Windows-1252; then, far enough behind the first view of the
  // content for the decoded part to have been given back, a byte that Windows-1252 leaves
  // undefined, which makes all of it ISO-8859-1.
  std::string windows_1252;
  for (const char c : articles) {
    if (c == '\xC3' || c == '\x82' || c == '\xAC') continue;  // é is C3 A9, € is E2 82 AC
    windows_1252 += c == '\xA9' ? '\xE9' : c == '\xE2' ? '\x80' : c;
  }
  std::string iso_8859_1;
  while (iso_8859_1.size() < (40 << 20)) iso_8859_1 += windows_1252;
  iso_8859_1 += artlev_record({{"Artikelcode_leverancier", "A7"}, {"Mutatiecode", "\x81"}});
  const std::vector<Case> cases = {
      {"UTF-8, deflated", articles, false},
      {"Windows-1252", windows_1252, false},
      {"ISO-8859-1, found late", iso_8859_1, false},
      {"a Latin-1 byte near the end",
       articles +
           artlev_record({{"Artikelcode_leverancier", "A7"}, {"Artikelomschrijving", "\xE9t\xE9"}}),
       false},
      {"a byte order mark", "\xEF\xBB\xBF" + articles, false},
      {"stored", articles, true},
  };
  const std::string conditions =
      GROUP_CONDITION + icc_record({{"Artikelnummer", "A10"}, {"Netto_prijs", "123"}}) + "\n";
  testing::write_file(icc, conditions);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_zip(zip, {{"ARTLEV.txt", c.artlev}}, c.stored);
    const ExportRun run = run_export(zip, icc, out);
    const ExportRun expected = whole_text_export(c.artlev, conditions, dir / "expected.xlsx");
    EXPECT_EQ(run.events, expected.events);
    EXPECT_EQ(testing::read_file(out), testing::read_file(dir / "expected.xlsx"));
    ASSERT_EQ(run.raw.size(), 8u);
    const TextTable whole = parse_artlev_fixed_width(decode_trade_text(c.artlev));
    const TextTable& handed_over = *run.raw[4].artlev_table;
    ASSERT_EQ(handed_over.row_count(), whole.row_count());
    for (std::size_t row = 0; row < whole.row_count(); row += 97)
      EXPECT_EQ(handed_over.cut_row(row), whole.cut_row(row)) << row;
  }
}

// Failures in a large archive come in the order of the steps, whichever happens first
// while it is read, and an existing workbook stays as it was.
TEST_F(ExportWorkerTest, LargeArchivesReportTheFirstStepThatFailed) {
  std::string articles = large_artlev();
  articles += artlev_record({{"Artikelcode_leverancier", "A1"}, {"Minimum_afname", "1.e400"}});
  testing::write_file(out, "the old workbook");
  const std::string infinity = "error: Cannot convert infinity to a whole number.";

  // The read fails at its end (a CRC-32 that both headers agree on, but not the content),
  // after the rows before have been matched and written.
  testing::write_zip(zip, {{"ARTLEV.txt", articles}});
  std::string archive = testing::read_file(zip);
  archive[14] ^= 0x55;                                               // the local header's CRC-32
  archive[archive.find(std::string("PK\x01\x02", 4)) + 16] ^= 0x55;  // the central one's
  testing::write_file(zip, archive);
  testing::write_file(icc, GROUP_CONDITION);
  ExportRun run = run_export(zip, icc, out);
  ASSERT_EQ(run.events.size(), 2u);
  EXPECT_NE(run.events[1].find("error: Cannot read 'ARTLEV.txt' from ZIP file"), std::string::npos)
      << run.events[1];

  // The ICC file fails before the infinite quantity counts.
  testing::write_zip(zip, {{"ARTLEV.txt", articles}});
  run = run_export(zip, dir / "missing.txt", out);
  ASSERT_EQ(run.events.size(), 3u);
  EXPECT_NE(run.events[2].find("missing.txt"), std::string::npos) << run.events[2];

  // The infinite quantity, after the tables, before a workbook that cannot be saved.
  const std::filesystem::path nowhere = dir / "no such folder" / "out.xlsx";
  run = run_export(zip, icc, nowhere);
  ASSERT_EQ(run.events.size(), 6u);
  EXPECT_EQ(run.events[4].rfind("tables: ", 0), 0u);
  EXPECT_EQ(run.events[5], infinity);

  // The infinite quantity at the end of a text of some megabytes, long after the rows
  // before it went to the workbook thread: the text must stay until they are written, and
  // the export fails at its turn, either way.
  std::string many = varied_articles(60000);
  many += artlev_record({{"Artikelcode_leverancier", "A1"}, {"Minimum_afname", "1.e400"}});
  testing::write_zip(zip, {{"ARTLEV.txt", many}});
  for (const ExportKeeps keeps : {ExportKeeps::tables, ExportKeeps::nothing}) {
    run = run_export(zip, icc, dir / "many.xlsx", keeps);
    EXPECT_EQ(run.events.back(), infinity);
    EXPECT_FALSE(std::filesystem::exists(dir / "many.xlsx"));
  }
  testing::write_zip(zip, {{"ARTLEV.txt", articles}});

  // No match, before the workbook that cannot be saved.
  testing::write_file(icc, icc_record({{"Kortinggroep", "OTHER"}}));
  testing::write_zip(zip, {{"ARTLEV.txt", large_artlev()}});
  run = run_export(zip, icc, nowhere);
  EXPECT_EQ(run.events.back(), "error: No matches found between ARTLEV and ICC data.");

  // And the workbook that cannot be saved, whether the export keeps the tables or nothing.
  testing::write_file(icc, GROUP_CONDITION);
  run = run_export(zip, icc, nowhere);
  EXPECT_EQ(run.events.back().rfind("error: Could not save the workbook to ", 0), 0u)
      << run.events.back();
  EXPECT_EQ(run_export(zip, icc, nowhere, ExportKeeps::nothing, {.piece_size = 4096}).events,
            without_tables(run));
  EXPECT_EQ(testing::read_file(out), "the old workbook");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// The export that keeps nothing, read in pieces of a few kilobytes (so that lines and
// repeated articles lie in different pieces) and of the program's own size, gives what the
// export with the whole text gives: the same events but for the tables, the same failures
// in the same order, and the same workbook byte for byte, or none.
TEST_F(ExportWorkerTest, PieceByPieceExportIsTheWholeTextExport) {
  const std::string articles = large_artlev();  // repeats, CR LF and LF, multi-byte texts
  std::string windows_1252;
  for (const char c : articles) {
    if (c == '\xC3' || c == '\x82' || c == '\xAC') continue;  // é is C3 A9, € is E2 82 AC
    windows_1252 += c == '\xA9' ? '\xE9' : c == '\xE2' ? '\x80' : c;
  }
  const std::string undefined_in_windows_1252 =
      artlev_record({{"Artikelcode_leverancier", "A7"}, {"Mutatiecode", "\x81"}}) + "\n";
  const std::string infinite_quantity =
      artlev_record({{"Artikelcode_leverancier", "A1"}, {"Minimum_afname", "1.e400"}}) + "\n";
  struct Case {
    const char* name;
    std::string artlev;
    bool stored = false;
    bool icc_exists = true;
  };
  const std::vector<Case> cases = {
      {"UTF-8", articles},
      {"UTF-8, stored", articles, true},
      {"a byte order mark", "\xEF\xBB\xBF" + articles},
      {"U+FEFF at the start of a piece",
       articles.substr(0, 4096) + "\xEF\xBB\xBF" + articles.substr(4096)},
      {"Windows-1252", windows_1252},
      {"Windows-1252 found near the end",
       articles + artlev_record(
                      {{"Artikelcode_leverancier", "A7"}, {"Artikelomschrijving", "\xE9t\xE9"}})},
      {"ISO-8859-1 found near the end", windows_1252 + undefined_in_windows_1252},
      {"ISO-8859-1 found in the second read", undefined_in_windows_1252 + articles},
      {"an unreadable quantity in a later piece", articles + infinite_quantity},
      {"the ICC file fails before the unreadable quantity", articles + infinite_quantity, false,
       false},
      {"no matches", articles},
  };
  const std::string conditions =
      GROUP_CONDITION + icc_record({{"Artikelnummer", "A10"}, {"Netto_prijs", "123"}}) + "\n";
  const std::filesystem::path expected_out = dir / "expected.xlsx";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_zip(zip, {{"ARTLEV.txt", c.artlev}}, c.stored);
    std::filesystem::remove(icc);
    if (c.icc_exists) {
      testing::write_file(icc, std::string(c.name) == "no matches"
                                   ? icc_record({{"Kortinggroep", "OTHER"}}) + "\n"
                                   : conditions);
    }
    std::filesystem::remove(expected_out);
    const ExportRun whole = run_export(zip, icc, expected_out);
    for (const std::size_t piece_size : {std::size_t{4096}, ZipReadOptions().piece_size}) {
      SCOPED_TRACE(piece_size);
      std::filesystem::remove(out);
      const ExportRun pieces =
          run_export(zip, icc, out, ExportKeeps::nothing, {.piece_size = piece_size});
      EXPECT_EQ(pieces.events, without_tables(whole));
      ASSERT_EQ(std::filesystem::exists(out), std::filesystem::exists(expected_out));
      if (std::filesystem::exists(out)) {
        EXPECT_TRUE(testing::read_file(out) == testing::read_file(expected_out));
      }
    }
  }
}

// A damaged archive (a CRC-32 that both headers agree on, but not the content) fails at
// the end of its read, after earlier pieces were matched and written: the export fails at
// its first step, and an existing workbook stays as it was, with nothing left beside it.
TEST_F(ExportWorkerTest, PieceByPieceExportOfADamagedArchiveLeavesNoWorkbook) {
  testing::write_zip(zip, {{"ARTLEV.txt", large_artlev()}});
  std::string archive = testing::read_file(zip);
  archive[14] ^= 0x55;                                               // the local header's CRC-32
  archive[archive.find(std::string("PK\x01\x02", 4)) + 16] ^= 0x55;  // the central one's
  testing::write_file(zip, archive);
  testing::write_file(icc, GROUP_CONDITION);
  testing::write_file(out, "the old workbook");
  const ExportRun run = run_export(zip, icc, out, ExportKeeps::nothing, {.piece_size = 4096});
  ASSERT_EQ(run.events.size(), 2u);
  EXPECT_EQ(run.events[1], "error: Cannot read 'ARTLEV.txt' from ZIP file '" + testing::utf8(zip) +
                               "': CRC error");
  EXPECT_EQ(testing::read_file(out), "the old workbook");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST(ExportQueueTest, KeepsTheOrderOfEventsFromAnotherThread) {
  ExportQueue queue;
  EXPECT_FALSE(queue.try_pop());
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i) queue.push(ExportEvent::log(std::to_string(i)));
    queue.push(ExportEvent::done(1000));
  });
  int next = 0;
  for (bool finished = false; !finished;) {
    while (auto event = queue.try_pop()) {
      if (event->event_type == ExportEvent::Type::done) {
        finished = true;
        break;
      }
      EXPECT_EQ(event->text, std::to_string(next++));
    }
  }
  producer.join();
  EXPECT_EQ(next, 1000);
}

}  // namespace
}  // namespace mardevin
