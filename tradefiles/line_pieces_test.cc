#include "tradefiles/line_pieces.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tradefiles/bytes.h"

namespace mardevin {
namespace {

// Feeds `content` in writes of `write_size` bytes; the pieces that come out.
// With a ring of more than one buffer, each piece is checked to be unchanged until the
// ring's other buffers have been written.
std::vector<std::string> pieces_of(const std::string& content, std::size_t piece_size,
                                   std::size_t write_size, std::size_t ring_size = 1) {
  std::vector<std::string> pieces;
  std::vector<std::string_view> views;
  LinePieces line_pieces(piece_size, ring_size, [&](std::string_view piece) {
    for (std::size_t back = 1; back < ring_size && back <= views.size(); ++back) {
      const std::size_t earlier = views.size() - back;
      EXPECT_TRUE(views[earlier] == pieces[earlier]) << earlier;
    }
    pieces.emplace_back(piece);
    views.push_back(piece);
    return true;
  });
  for (std::size_t at = 0; at < content.size();) {
    EXPECT_TRUE(line_pieces.make_room());
    // Deflate's back-references reach into what was written before the room.
    const std::size_t before = std::min<std::size_t>(at, LinePieces::HISTORY);
    EXPECT_EQ(std::memcmp(line_pieces.room() - before, content.data() + at - before, before), 0);
    const std::size_t count = std::min({line_pieces.room_size(), write_size, content.size() - at});
    std::memcpy(line_pieces.room(), content.data() + at, count);
    line_pieces.add(count);
    at += count;
  }
  EXPECT_EQ(line_pieces.size(), content.size());
  EXPECT_TRUE(line_pieces.finish());
  return pieces;
}

// Lines of many lengths, some far longer than a piece, with every one-byte line break, CR LF
// and breaks that are not one byte (NEL, U+2028), and a last line without a break.
std::string varied_lines() {
  std::string text;
  const char* const breaks[] = {"\n", "\r\n", "\r", "\x0B", "\x0C", "\x1C", "\x1D", "\x1E"};
  for (int i = 0; i < 400; ++i) {
    const std::size_t length = i % 50 == 0 ? 70000 + i : static_cast<std::size_t>(i * 37 % 700);
    for (std::size_t k = 0; k < length; ++k) text += static_cast<char>('a' + (k + i) % 26);
    if (i % 9 == 0) text += "\xC2\x85 NEL \xE2\x80\xA8 LS";
    text += breaks[i % 8];
  }
  return text + "no break at the end";
}

// The pieces, one after another, are the content; each ends right after an ASCII line
// break, except the last; none is empty.
TEST(LinePiecesTest, PiecesAreTheContentCutAfterLineBreaks) {
  const std::string content = varied_lines();
  for (const std::size_t piece_size : {std::size_t{1}, std::size_t{700}, std::size_t{4096},
                                       std::size_t{100000}, std::size_t{8} << 20}) {
    for (const std::size_t write_size : {std::size_t{1} << 20, std::size_t{333}}) {
      const std::size_t ring_size = write_size == 333 ? 3 : 1;
      SCOPED_TRACE(std::to_string(piece_size) + " " + std::to_string(write_size));
      const std::vector<std::string> pieces = pieces_of(content, piece_size, write_size, ring_size);
      std::string joined;
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        ASSERT_FALSE(pieces[i].empty());
        if (i + 1 < pieces.size()) {
          ASSERT_TRUE(is_ascii_line_break(static_cast<unsigned char>(pieces[i].back()))) << i;
        }
        joined += pieces[i];
      }
      EXPECT_EQ(joined, content);
      if (piece_size == (std::size_t{8} << 20)) {
        EXPECT_EQ(pieces.size(), 1u);
      }
    }
  }
  EXPECT_TRUE(pieces_of("", 10, 10).empty());
}

// A consumer that asks to start over: nothing is kept, and the next bytes are the first.
TEST(LinePiecesTest, StartingOverKeepsNothing) {
  std::vector<std::string> pieces;
  bool refuse = true;
  LinePieces line_pieces(4, 1, [&](std::string_view piece) {
    pieces.emplace_back(piece);
    return !std::exchange(refuse, false);
  });
  const auto write = [&](std::string_view bytes) {
    for (const char c : bytes) {
      if (!line_pieces.make_room()) return false;
      *line_pieces.room() = c;
      line_pieces.add(1);
    }
    return true;
  };
  std::string long_text(LinePieces::HISTORY, 'x');
  long_text += "\nmore than a piece";
  EXPECT_FALSE(write(long_text));
  EXPECT_EQ(line_pieces.size(), 0u);
  EXPECT_TRUE(write("ab\ncd"));
  EXPECT_TRUE(line_pieces.finish());
  ASSERT_GE(pieces.size(), 2u);
  std::string again;
  for (std::size_t i = 1; i < pieces.size(); ++i) again += pieces[i];
  EXPECT_EQ(again, "ab\ncd");
}

}  // namespace
}  // namespace mardevin
