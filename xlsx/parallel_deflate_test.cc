/*
 * These tests compress generated text through ParallelDeflate and deflate_whole, inflate the
 * result with zlib and compare it with the input. inflate_raw and sample_text serve the round
 * trips, while refusing_after replaces the thread starter so that a test decides how many workers
 * come up. The round-trip tests declare the output string before the compressor, whose sink
 * appends to it by reference, and look at it only after finish(), since gathered bytes may be held
 * back until then. The failure tests use a sink that throws and expect its own message back.
 */
#include "xlsx/parallel_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace mardevin::xlsx {
namespace {

// What zlib inflates from a raw deflate stream; fails the test on a damaged stream.
std::string inflate_raw(const std::string& compressed) {
  z_stream stream{};
  // Negative window bits mean raw deflate with a 32 KiB window: there is no header and no
  // checksum, so zlib verifies no CRC here and the tests compare it themselves.
  EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
  std::string out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int status = Z_OK;
  // Input that runs out before a final block makes inflate return Z_BUF_ERROR, which ends the loop
  // and fails the status check below instead of spinning.
  while (status == Z_OK) {
    char buffer[65536];
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  EXPECT_EQ(status, Z_STREAM_END) << "the stream does not end properly";
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the end of the stream";
  inflateEnd(&stream);
  return out;
}

// Sheet-like text: repeated markup with varying numbers, so that matches reach back across
// chunk boundaries.
std::string sample_text(std::size_t size) {
  // The fixed seed gives the same text on every run.
  std::mt19937 random(42);
  std::string text;
  while (text.size() < size)
    text += "<row r=\"" + std::to_string(random() % 100000) + "\"><c><v>" +
            std::to_string(random()) + "</v></c></row>";
  // The last row usually overshoots, so the text is cut to the exact size, possibly in the middle
  // of a tag.
  text.resize(size);
  return text;
}

TEST(ParallelDeflateTest, ChunksJoinIntoOneStreamWithTheWholeCrc) {
  constexpr std::size_t CHUNK = ParallelDeflate::CHUNK_SIZE;
  // The pieces go through write(), or are appended in place to input() (chunks then run
  // over their size, some by more than a piece), or take turns.
  enum class Way { COPIED, IN_PLACE, TAKING_TURNS };
  for (const auto& [threads, way] :
       {std::pair{1u, Way::COPIED}, std::pair{3u, Way::COPIED}, std::pair{1u, Way::IN_PLACE},
        std::pair{3u, Way::IN_PLACE}, std::pair{3u, Way::TAKING_TURNS}}) {
    // Both sides of a chunk boundary, an empty stream, and six chunks when copied: more than the
    // five buffers that three workers have, so buffers must be used again.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, CHUNK - 1, CHUNK, CHUNK + 1, 5 * CHUNK + 12345}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", way " +
                   std::to_string(static_cast<int>(way)) + ", size " + std::to_string(size));
      const std::string text = sample_text(size);
      std::string compressed;
      ParallelDeflate deflate(
          [&](std::span<const std::string_view> pieces) {
            for (const std::string_view piece : pieces) compressed += piece;
          },
          threads);
      // Pieces of changing sizes, some across chunk boundaries.
      bool in_place = way == Way::IN_PLACE;
      // Pieces run 1, 7, 49, 343, 2401, 16807, 17658 and so on. 99991 is prime, so the size never
      // becomes 0 and the loop always advances; substr shortens the last piece.
      for (std::size_t at = 0, piece = 1; at < text.size();
           at += piece, piece = piece * 7 % 99991) {
        const std::string_view bytes = std::string_view(text).substr(at, piece);
        if (in_place) {
          // input() is asked for again each time, because wrote() may have submitted the chunk and
          // moved on to another buffer.
          deflate.input().append(bytes);
          deflate.wrote();
        } else {
          deflate.write(bytes);
        }
        if (way == Way::TAKING_TURNS) in_place = !in_place;
      }
      const DeflateSummary summary = deflate.finish();

      EXPECT_EQ(inflate_raw(compressed), text);
      EXPECT_EQ(summary.uncompressed_size, size);
      EXPECT_EQ(summary.compressed_size, compressed.size());
      EXPECT_EQ(summary.crc32,
                ::crc32(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
      // Small sizes are left out: for one byte the bound would be 0.
      if (size > CHUNK) {
        EXPECT_LT(compressed.size(), size / 3) << "compresses poorly";
      }
    }
  }
}

// Starts the first `allowed` threads and then refuses, as std::thread does at a process
// limit.
ThreadStart refusing_after(unsigned allowed, unsigned& asked) {
  return [allowed, &asked](std::function<void()> body) {
    // Refused calls count too: with one allowed, the second call throws and leaves `asked` at 2.
    if (asked++ >= allowed)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "thread start refused");
    return std::thread(std::move(body));
  };
}

// Threads that the system refuses leave fewer workers, or none: the stream is the same
// correct one either way.
TEST(ParallelDeflateTest, RefusedThreadStartsLeaveFewerWorkersOrNone) {
  const std::string text = sample_text(5 * ParallelDeflate::CHUNK_SIZE + 12345);
  const std::uint32_t crc = ::crc32(0, reinterpret_cast<const Bytef*>(text.data()), text.size());
  struct Case {
    unsigned threads;
    unsigned allowed;
  };
  for (const Case c : {Case{3, 0}, Case{3, 1}, Case{3, 2}, Case{1, 0}}) {
    SCOPED_TRACE("threads " + std::to_string(c.threads) + ", allowed " + std::to_string(c.allowed));
    unsigned asked = 0;
    std::string compressed;
    ParallelDeflate deflate(
        [&](std::span<const std::string_view> pieces) {
          for (const std::string_view piece : pieces) compressed += piece;
        },
        c.threads, refusing_after(c.allowed, asked));
    EXPECT_GT(asked, c.allowed) << "a refused start was not tried";
    // The fourth piece covers bytes 900021 to 1200027 and so crosses the first chunk boundary at
    // 1048576.
    for (std::size_t at = 0; at < text.size(); at += 300007)
      deflate.write(std::string_view(text).substr(at, 300007));
    const DeflateSummary summary = deflate.finish();

    EXPECT_EQ(inflate_raw(compressed), text);
    EXPECT_EQ(summary.uncompressed_size, text.size());
    EXPECT_EQ(summary.compressed_size, compressed.size());
    EXPECT_EQ(summary.crc32, crc);
  }
}

TEST(ParallelDeflateTest, WithoutWorkersAFailingSinkStillStopsTheStream) {
  unsigned asked = 0;
  ParallelDeflate deflate(
      [](std::span<const std::string_view>) { throw std::runtime_error("disk full"); }, 2,
      refusing_after(0, asked));
  try {
    deflate.write(sample_text(4 * ParallelDeflate::CHUNK_SIZE));
    // The sink is called only once a batch is gathered or the stream ends, so either call may
    // throw.
    deflate.finish();
    ADD_FAILURE() << "the failure was lost";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "disk full");
  }
}

TEST(ParallelDeflateTest, WholeDeflateMatchesZlib) {
  const std::string text = sample_text(100000);
  EXPECT_EQ(inflate_raw(deflate_whole(text)), text);
  // Even empty input must yield a final block, or inflate_raw reports a bad end.
  EXPECT_EQ(inflate_raw(deflate_whole("")), "");
  EXPECT_EQ(crc32(0, text), ::crc32(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
}

TEST(ParallelDeflateTest, AFailingSinkStopsTheStream) {
  const std::string text = sample_text(4 * ParallelDeflate::CHUNK_SIZE);
  ParallelDeflate deflate(
      [](std::span<const std::string_view>) { throw std::runtime_error("disk full"); }, 2);
  try {
    deflate.write(text);
    deflate.finish();
    ADD_FAILURE() << "the failure was lost";
  } catch (const std::runtime_error& error) {
    // A compressor error is also a std::runtime_error; the text tells the sink's failure apart.
    EXPECT_STREQ(error.what(), "disk full");
  }
  // The destructor stops the workers: reaching the end of the test is the check.
}

}  // namespace
}  // namespace mardevin::xlsx
