#include "tradefiles/piece_reader.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures.h"

namespace mardevin {
namespace {

// An archive of its own for each test, removed afterwards.
class PieceReaderTest : public ::testing::Test {
 protected:
  // The archive holding `content` as a deflated ARTLEV.txt.
  std::string archive_of(const std::string& content) const {
    testing::write_zip(folder_ / "prices.zip", {{"ARTLEV.txt", content}});
    return testing::utf8(folder_ / "prices.zip");
  }

  testing::TempDir folder_;
};

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::to_string(i * 7919) + " some text\r\n";
  return text;
}

// The sink's calls, each read on its own line: the pieces since `started`, joined.
struct Reads {
  std::vector<std::string> texts;
  std::thread::id thread;
  int refusals_left = 0;
  std::size_t refuse_after = 0;

  PieceSink sink() {
    return {[this](std::uint64_t, bool) {
              EXPECT_EQ(std::this_thread::get_id(), thread);
              texts.emplace_back();
            },
            [this](std::string_view piece) {
              EXPECT_EQ(std::this_thread::get_id(), thread);
              texts.back() += piece;
              if (refusals_left == 0 || texts.back().size() < refuse_after) return true;
              --refusals_left;
              return false;
            },
            [] { ADD_FAILURE() << "an exact member is not read again"; }};
  }
};

// Beside the caller or on its own thread, with pieces far smaller than the content, the
// pieces of every read from the first byte come to the caller's thread and are the
// content; a request for the content again, even on the last piece, is a new read.
TEST_F(PieceReaderTest, HandsTheCallerThePiecesOfEachRead) {
  const std::string content = numbered_lines(40000);
  const std::string path = archive_of(content);
  const ThreadStart refused = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  struct Case {
    const char* name;
    ThreadStart start;
    std::size_t refuse_after;
  };
  const std::vector<Case> cases = {
      {"on a thread", start_thread, 0},
      {"on a thread, asked again late", start_thread, content.size() - 100},
      {"on a thread, asked again on the last piece", start_thread, content.size()},
      {"no thread", refused, content.size() / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reads reads{{}, std::this_thread::get_id(), 2, c.refuse_after};
    read_artlev_pieces_beside(path, reads.sink(), {.piece_size = 4096}, c.start);
    ASSERT_EQ(reads.texts.size(), 3u);
    EXPECT_TRUE(reads.texts.back() == content);
  }
}

// A sink that throws stops the read: the failure comes back, the thread has ended.
TEST_F(PieceReaderTest, ASinkThatThrowsStopsTheRead) {
  const std::string path = archive_of(numbered_lines(40000));
  int pieces = 0;
  const PieceSink sink{{},
                       [&](std::string_view) -> bool {
                         if (++pieces == 3) throw std::runtime_error("no room");
                         return true;
                       },
                       {}};
  EXPECT_THROW(read_artlev_pieces_beside(path, sink, {.piece_size = 4096}), std::runtime_error);
  EXPECT_EQ(pieces, 3);
}

// The read's failure comes back as the plain read throws it.
TEST_F(PieceReaderTest, TheReadsFailureComesBack) {
  const std::string missing = testing::utf8(folder_ / "missing.zip");
  std::string expected;
  try {
    read_artlev_pieces_from_zip(missing, {});
  } catch (const std::runtime_error& error) {
    expected = error.what();
  }
  ASSERT_FALSE(expected.empty());
  try {
    read_artlev_pieces_beside(missing, {});
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), expected);
  }
}

}  // namespace
}  // namespace mardevin
