#include "core/export_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/fixtures.h"

namespace mardevin {
namespace {

using testing::artlev_record;
using testing::icc_record;
using testing::TempDir;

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
                     const std::filesystem::path& out) {
  ExportRun run;
  export_worker(testing::utf8(zip), testing::utf8(icc), testing::utf8(out), [&](ExportEvent event) {
    run.events.push_back(describe(event));
    run.raw.push_back(std::move(event));
  });
  return run;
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

const std::string kGroupCondition =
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
  testing::write_file(icc, kGroupCondition);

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
       kGroupCondition,
       true,
       {"log: Reading ARTLEV.txt from ZIP...", "error: ARTLEV.txt was not found in the ZIP file."}},
      {"no ARTLEV rows",
       {{"ARTLEV.txt", "\n   \n"}},
       kGroupCondition,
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
    EXPECT_EQ(run_export(zip, icc, out).events, c.events);
    EXPECT_FALSE(std::filesystem::exists(out));
  }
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
