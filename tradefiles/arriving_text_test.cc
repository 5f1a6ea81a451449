#include "tradefiles/arriving_text.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tradefiles/fixed_width.h"
#include "tradefiles/text_table.h"

namespace mardevin {
namespace {

namespace fs = std::filesystem;

constexpr std::array<LayoutField, 2> LAYOUT = {{{"Key", 1, 4}, {"Rest", 5, 12}}};

// An archive of its own for each test, removed afterwards.
class ArrivingTextTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("mardevin-arriving-" + std::to_string(std::random_device()()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The archive holding `content` as a deflated ARTLEV.txt.
  std::string archive_of(const std::string& content) const {
    const std::string path = (folder_ / "prices.zip").string();
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr) << error;
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, "ARTLEV.txt", source, 0);
    EXPECT_GE(index, 0);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
    EXPECT_EQ(zip_close(archive), 0);
    return path;
  }

  fs::path folder_;
};

// What an export sees: the text cut while it arrives, started over as Windows-1252 where
// it cannot be cut as UTF-8, else made whole.
struct Taken {
  std::string text;
  ArrivingText::Way way;
  int views = 0;
  bool views_in_place = true;
};

Taken take_as_an_export_does(ArrivingText& arriving) {
  Taken taken;
  std::optional<FixedWidthCutter> cutter;
  const char* place = nullptr;
  while (const auto view = arriving.next()) {
    if (!cutter) {
      cutter.emplace(LAYOUT, arriving.expected_size());
      place = view->text.data();
    }
    ++taken.views;
    if (view->text.data() != place) taken.views_in_place = false;
    if (cutter->cut(view->text, view->complete)) {
      if (view->complete) break;
      continue;
    }
    cutter.reset();
    if (!arriving.start_over_as_windows_1252()) break;
  }
  arriving.wait_for_read();
  taken.way = arriving.way();
  if (taken.way == ArrivingText::Way::whole) {
    taken.text = arriving.take_whole_text();
  } else {
    taken.text = arriving.take_shown_text();
    if (taken.text.data() != place) taken.views_in_place = false;
  }
  return taken;
}

// Some megabytes of records, `accent` in each, and `tail` at the end.
std::string records(std::string_view accent, std::string_view tail = "") {
  std::string content;
  for (int i = 0; content.size() < (std::size_t{9} << 20) + 300'000; ++i) {
    content += 'K';
    content += std::to_string(i % 997);
    content.append(accent).append(" rest\r\n");
  }
  return content.append(tail);
}

// Each way an arriving text can go ends in the text that reading the archive gives: the
// bytes themselves for UTF-8, in place; Windows-1252 decoded in place from the start over,
// its bytes given back meanwhile; and the whole text where neither holds, read from the
// archive again where bytes were given back before the deciding one (an ISO-8859-1 text).
TEST_F(ArrivingTextTest, EveryWayEndsInTheTextOfTheArchive) {
  using Way = ArrivingText::Way;
  struct Case {
    const char* name;
    std::string content;
    Way way;
  };
  for (const Case& c : {Case{"UTF-8", records("\xC3\xA9"), Way::utf8},
                        Case{"Windows-1252", records("\xE9", "\x80"), Way::windows_1252},
                        Case{"ISO-8859-1, decided at the end", records("\xE9", "\x81"), Way::whole},
                        Case{"byte order mark", "\xEF\xBB\xBF" + records("\xE9"), Way::whole},
                        Case{"small", "K1\xE9 rest\n", Way::whole}}) {
    SCOPED_TRACE(c.name);
    const std::string zip_path = archive_of(c.content);
    ArrivingText arriving(zip_path);
    const Taken taken = take_as_an_export_does(arriving);
    EXPECT_EQ(taken.way, c.way);
    EXPECT_TRUE(taken.text == read_artlev_from_zip(zip_path));
    if (c.way != Way::whole) {
      EXPECT_GE(taken.views, 1);  // how many, the threads decide
      EXPECT_TRUE(taken.views_in_place);
    }
  }
}

// Where no reading thread can start, the text is read first and is the same.
TEST_F(ArrivingTextTest, ReadsWhereNoThreadCanStart) {
  const std::string content = records("\xE9", "\x80");
  const std::string zip_path = archive_of(content);
  int refused = 0;
  ArrivingText arriving(zip_path, [&refused](std::function<void()>) -> std::thread {
    ++refused;
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  EXPECT_EQ(refused, 1);
  EXPECT_TRUE(take_as_an_export_does(arriving).text == read_artlev_from_zip(zip_path));
}

// A read that fails shows nothing and leaves its failure for wait_for_read.
TEST_F(ArrivingTextTest, AFailedReadShowsNothing) {
  ArrivingText arriving((folder_ / "missing.zip").string());
  EXPECT_FALSE(arriving.next());
  EXPECT_THROW(arriving.wait_for_read(), std::runtime_error);
}

}  // namespace
}  // namespace mardevin
