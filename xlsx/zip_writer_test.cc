#include "xlsx/zip_writer.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mardevin::xlsx {
namespace {

namespace fs = std::filesystem;

using Parts = std::vector<std::pair<std::string, std::string>>;

class ZipWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("mardevin_zip_test_" + std::to_string(random()) + ".zip");
  }
  void TearDown() override { fs::remove(path_); }

  // Writes `whole` with add_part, then `streamed` through begin_part and write, each
  // declared `bound_margin` bytes larger than it is.
  void write_package(const Parts& whole, const Parts& streamed, std::uint64_t threshold,
                     std::uint64_t bound_margin = 0) {
    std::FILE* file = std::fopen(path_.string().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    {
      ZipWriter zip(file, threshold, 2);
      for (const auto& [name, content] : whole) zip.add_part(name, content);
      for (const auto& [name, content] : streamed) {
        zip.begin_part(name, content.size() + bound_margin);
        for (std::size_t at = 0; at < content.size(); at += 100000)
          zip.write(std::string_view(content).substr(at, 100000));
        zip.end_part();
      }
      zip.finish();
    }
    std::fclose(file);
  }

  // The members as libzip reads them, in the order of the central directory; libzip
  // checks every CRC-32 while reading.
  Parts read_package() {
    Parts parts;
    int error = 0;
    zip_t* archive = zip_open(path_.string().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(archive, nullptr) << "libzip error " << error;
    if (archive == nullptr) return parts;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
      zip_stat_t stat;
      zip_stat_index(archive, i, 0, &stat);
      std::string content(stat.size, '\0');
      zip_file_t* member = zip_fopen_index(archive, i, 0);
      EXPECT_NE(member, nullptr);
      if (member == nullptr) continue;
      EXPECT_EQ(zip_fread(member, content.data(), content.size()),
                static_cast<zip_int64_t>(content.size()));
      char extra;
      EXPECT_EQ(zip_fread(member, &extra, 1), 0) << "the CRC-32 check at the end failed";
      zip_fclose(member);
      parts.emplace_back(stat.name, content);
    }
    zip_close(archive);
    return parts;
  }

  std::string bytes() {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path path_;
};

std::string large_text() {
  std::string text;
  for (int i = 0; text.size() < 3'000'000; ++i) text += "<row r=\"" + std::to_string(i) + "\"/>";
  return text;
}

TEST_F(ZipWriterTest, PartsReadBackWithAndWithoutZip64) {
  const Parts whole = {{"[Content_Types].xml", "<Types/>"}, {"empty", ""}};
  const Parts streamed = {{"xl/worksheets/sheet1.xml", large_text()}, {"small", "abc"}};
  Parts all = whole;
  all.insert(all.end(), streamed.begin(), streamed.end());

  struct Case {
    const char* name;
    std::uint64_t threshold;
    bool zip64;
  };
  for (const Case& c :
       {Case{"4 GiB", ZipWriter::ZIP64_THRESHOLD, false},
        Case{"sizes and offsets from 100 bytes", 100, true}, Case{"everything", 0, true}}) {
    SCOPED_TRACE(c.name);
    write_package(whole, streamed, c.threshold);
    EXPECT_EQ(read_package(), all);
    const std::string zip = bytes();
    EXPECT_EQ(zip.find("PK\x06\x06") != std::string::npos, c.zip64) << "ZIP64 end record";
    EXPECT_EQ(zip.find("PK\x06\x07") != std::string::npos, c.zip64) << "ZIP64 locator";
#ifndef _WIN32
    const std::string test = "unzip -tqq '" + path_.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(test.c_str()), 0) << "unzip -t finds a fault";
#endif
  }
}

// A bound that reaches the threshold gives the local header a ZIP64 field, but where the
// part stays small the central directory keeps plain sizes.
TEST_F(ZipWriterTest, ABoundBeyondTheThresholdAloneLeavesTheDirectoryPlain) {
  const Parts streamed = {{"xl/worksheets/sheet1.xml", "<worksheet/>"}};
  write_package({}, streamed, 1000, 5000);
  EXPECT_EQ(read_package(), streamed);
  const std::string zip = bytes();
  EXPECT_EQ(zip.find("PK\x06\x06"), std::string::npos);
  const std::size_t directory = zip.find("PK\x01\x02");
  ASSERT_NE(directory, std::string::npos);
  EXPECT_EQ(zip.substr(directory + 30, 2), std::string("\0\0", 2)) << "no extra field";
  EXPECT_EQ(zip.substr(30 + streamed[0].first.size(), 2), std::string("\x01\0", 2))
      << "local ZIP64 field";
#ifndef _WIN32
  const std::string test = "unzip -tqq '" + path_.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(test.c_str()), 0) << "unzip -t finds a fault";
#endif
}

TEST_F(ZipWriterTest, AStreamedPartBeyondItsBoundIsRefused) {
  std::FILE* file = std::fopen(path_.string().c_str(), "wb");
  ASSERT_NE(file, nullptr);
  {
    ZipWriter zip(file, 1000, 1);
    zip.begin_part("part", 10);  // below the threshold: no ZIP64 field in the local header
    zip.write(std::string(5000, 'x'));
    EXPECT_THROW(zip.end_part(), std::logic_error);
  }
  std::fclose(file);
}

}  // namespace
}  // namespace mardevin::xlsx
