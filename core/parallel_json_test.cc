#include "core/parallel_json.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace mardevin {
namespace {

// Rows with every kind of value the text treats apart: escapes, controls, non-ASCII
// characters, empty values, and values of very different lengths.
TextTable mixed_table(int rows) {
  std::vector<std::vector<std::string>> values;
  for (int i = 0; i < rows; ++i) {
    values.push_back({std::to_string(i),
                      i % 7 == 0 ? "\"q\" \\ \t\x01" : "caf\xc3\xa9 \xe2\x82\xac",
                      i % 3 == 0 ? "" : std::string(static_cast<std::size_t>(i % 40), 'x')});
  }
  return TextTable::from_rows({"a", "b\"", "c"}, values);
}

// Starts the first `allowed` threads and then refuses, as std::thread does at a process
// limit.
ThreadStart refusing_after(unsigned allowed) {
  return [allowed, asked = 0u](std::function<void()> body) mutable {
    if (asked++ >= allowed)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "thread start refused");
    return std::thread(std::move(body));
  };
}

// Whatever the number of workers, of those the system starts and of the piece size, the
// pieces join to the whole text and reach the sink on the calling thread.
TEST(ParallelJsonTest, PiecesJoinToTheWholeTextInOrder) {
  struct Case {
    const char* what;
    TextTable table;
    unsigned workers;
    unsigned started;
    std::size_t piece_bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"many small pieces, three workers", mixed_table(500), 3, 3, 100});
  cases.push_back({"one row a piece, two workers", mixed_table(57), 2, 2, 1});
  cases.push_back({"one worker", mixed_table(300), 1, 1, 1000});
  cases.push_back({"no workers asked for", mixed_table(300), 0, 0, 1000});
  cases.push_back({"one of three started", mixed_table(300), 3, 1, 1000});
  cases.push_back({"none started", mixed_table(300), 3, 0, 1000});
  cases.push_back({"all in one piece", mixed_table(300), 2, 2, JSON_PIECE_BYTES});
  cases.push_back({"one row", mixed_table(1), 2, 2, 1});
  cases.push_back({"no rows", TextTable::from_rows({"a"}, {}), 2, 2, 1});
  cases.push_back({"no columns", TextTable::from_rows({}, {{}, {}, {}}), 2, 2, 1});
  for (const Case& c : cases) {
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::string> pieces;
    write_table_json_in_parallel(
        c.table,
        [&](std::string_view piece) {
          EXPECT_EQ(std::this_thread::get_id(), caller) << c.what;
          pieces.emplace_back(piece);
        },
        c.workers, c.piece_bytes, refusing_after(c.started));
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    EXPECT_EQ(joined, table_json_text(c.table)) << c.what;
    if (c.piece_bytes < 1000 && c.table.row_count() > 1) {
      EXPECT_EQ(pieces.size(), c.table.row_count()) << c.what << ": a row a piece";
    }
  }
}

// Each piece is whole rows of about the asked size: a line feed starts every piece but the
// first, and the first row's object ends a piece only where one row outgrows the size.
TEST(ParallelJsonTest, PiecesAreRunsOfWholeRowsOfAboutTheAskedSize) {
  const TextTable table = TextTable::from_rows(
      {"a"}, std::vector<std::vector<std::string>>(1000, std::vector<std::string>{"v"}));
  std::vector<std::string> pieces;
  write_table_json_in_parallel(
      table, [&](std::string_view piece) { pieces.emplace_back(piece); }, 2, 1000);
  ASSERT_GT(pieces.size(), 2u);
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    EXPECT_TRUE(pieces[i].ends_with("},")) << i;
    if (i > 0) {
      EXPECT_TRUE(pieces[i].starts_with("\n  {")) << i;
    }
    EXPECT_GT(pieces[i].size(), 900u) << i;
    EXPECT_LE(pieces[i].size(), 1000u) << i;
  }
  EXPECT_TRUE(pieces.back().ends_with("}\n]"));
}

// A sink that fails ends the writing with its exception, with the workers stopped, and
// is not called again.
TEST(ParallelJsonTest, AFailingSinkStopsTheWorkers) {
  const TextTable table = mixed_table(2000);
  for (unsigned workers : {0u, 1u, 4u}) {
    int calls = 0;
    EXPECT_THROW(write_table_json_in_parallel(
                     table,
                     [&](std::string_view) {
                       if (++calls == 3) throw std::runtime_error("disk full");
                     },
                     workers, 100),
                 std::runtime_error)
        << workers;
    EXPECT_EQ(calls, 3) << workers;
  }
}

}  // namespace
}  // namespace mardevin
