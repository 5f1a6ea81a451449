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
  void TearDown() override {
    fs::remove(path_);
    for (const fs::path& kept : kept_) fs::remove(kept);
  }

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

  // Info-ZIP's unzip must find the package intact; a copy is kept for Python's zipfile.
  void expect_other_readers_accept() {
#ifndef _WIN32
    const std::string test = "unzip -tqq '" + path_.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(test.c_str()), 0) << "unzip -t finds a fault";
    kept_.push_back(path_.string() + "." + std::to_string(kept_.size()));
    fs::copy_file(path_, kept_.back());
#endif
  }

  // Python's zipfile, where there is one, must find every kept package intact (one
  // interpreter for all, as it starts slowly).
  void expect_python_accepts_kept() {
#ifndef _WIN32
    if (kept_.empty() || std::system("python3 -c '' >/dev/null 2>&1") != 0) return;
    std::string test =
        "python3 -c 'import sys, zipfile; sys.exit(any(zipfile.ZipFile(p).testzip() for p in "
        "sys.argv[1:]))'";
    for (const fs::path& kept : kept_) test += " '" + kept.string() + "'";
    EXPECT_EQ(std::system((test + " >/dev/null 2>&1").c_str()), 0)
        << "Python's zipfile finds a fault";
#endif
  }

  std::vector<fs::path> kept_;
  fs::path path_;
};

std::uint64_t read_le(const std::string& bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  return value;
}

// What one header of a part says, as a reader takes it in.
struct Header {
  std::uint64_t version_needed = 0;
  std::uint64_t compressed_size = 0;  // the 32-bit field
  std::uint64_t uncompressed_size = 0;
  std::vector<std::pair<std::uint64_t, std::string>> extras;  // (header ID, data)

  std::vector<std::uint64_t> extra_ids() const {
    std::vector<std::uint64_t> ids;
    for (const auto& extra : extras) ids.push_back(extra.first);
    return ids;
  }
};

std::vector<std::pair<std::uint64_t, std::string>> extra_fields(const std::string& bytes,
                                                                std::size_t at, std::size_t size) {
  std::vector<std::pair<std::uint64_t, std::string>> fields;
  for (const std::size_t end = at + size; at < end;) {
    const std::size_t data_size = read_le(bytes, at + 2, 2);
    fields.emplace_back(read_le(bytes, at, 2), bytes.substr(at + 4, data_size));
    at += 4 + data_size;
  }
  return fields;
}

constexpr std::uint64_t MARKER_32 = 0xFFFFFFFF;
constexpr std::uint64_t ZIP64_ID = 0x0001;

// One part's local header and central directory entry.
struct PartHeaders {
  Header local;
  Header central;
};

// The headers of every part, in the order of the central directory, found through the end
// records (the ZIP64 ones where the plain one says so).
std::vector<PartHeaders> part_headers(const std::string& zip) {
  std::vector<PartHeaders> parts;
  const std::size_t end = zip.rfind("PK\x05\x06");
  EXPECT_NE(end, std::string::npos);
  if (end == std::string::npos) return parts;
  std::uint64_t count = read_le(zip, end + 10, 2);
  std::uint64_t at = read_le(zip, end + 16, 4);
  if (count == 0xFFFF) {
    const std::size_t zip64_end = read_le(zip, end - 20 + 8, 8);
    EXPECT_EQ(read_le(zip, zip64_end, 4), 0x06064b50u) << "ZIP64 end record";
    count = read_le(zip, zip64_end + 32, 8);
    at = read_le(zip, zip64_end + 48, 8);
  }
  for (; count > 0; --count) {
    EXPECT_EQ(read_le(zip, at, 4), 0x02014b50u) << "central header";
    PartHeaders part;
    part.central.version_needed = read_le(zip, at + 6, 2);
    part.central.compressed_size = read_le(zip, at + 20, 4);
    part.central.uncompressed_size = read_le(zip, at + 24, 4);
    const std::size_t name = read_le(zip, at + 28, 2), extra = read_le(zip, at + 30, 2);
    part.central.extras = extra_fields(zip, at + 46 + name, extra);
    std::uint64_t local = read_le(zip, at + 42, 4);
    if (local == MARKER_32) {
      // The offset is the last value of the ZIP64 field.
      for (const auto& [id, data] : part.central.extras)
        if (id == ZIP64_ID) local = read_le(data, data.size() - 8, 8);
    }
    EXPECT_EQ(read_le(zip, local, 4), 0x04034b50u) << "local header";
    part.local.version_needed = read_le(zip, local + 4, 2);
    part.local.compressed_size = read_le(zip, local + 18, 4);
    part.local.uncompressed_size = read_le(zip, local + 22, 4);
    part.local.extras =
        extra_fields(zip, local + 30 + read_le(zip, local + 26, 2), read_le(zip, local + 28, 2));
    parts.push_back(part);
    at += 46 + name + extra + read_le(zip, at + 32, 2);
  }
  return parts;
}

// Each part's local header agrees with its central directory entry: the same version
// needed, ZIP64 sizes in both or in neither, and the same sizes.
void expect_headers_agree(const std::string& zip) {
  for (const PartHeaders& part : part_headers(zip)) {
    EXPECT_EQ(part.local.version_needed, part.central.version_needed);
    EXPECT_EQ(part.local.compressed_size, part.central.compressed_size);
    EXPECT_EQ(part.local.uncompressed_size, part.central.uncompressed_size);
    std::string local_zip64, central_sizes;
    for (const auto& [id, data] : part.local.extras)
      if (id == ZIP64_ID) local_zip64 = data;
    for (const auto& [id, data] : part.central.extras)
      if (id == ZIP64_ID && part.central.uncompressed_size == MARKER_32)
        central_sizes = data.substr(0, 16);
    EXPECT_EQ(local_zip64, central_sizes) << "ZIP64 sizes";
  }
}

std::string large_text() {
  std::string text;
  for (int i = 0; text.size() < 3'000'000; ++i) text += "<row r=\"" + std::to_string(i) + "\"/>";
  return text;
}

// Bytes that deflate cannot shrink: their compressed form reaches the file in several
// gathered writes, between the package's other writes.
std::string incompressible_bytes(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

TEST_F(ZipWriterTest, PartsReadBackWithAndWithoutZip64) {
  const Parts whole = {{"[Content_Types].xml", "<Types/>"}, {"empty", ""}};
  const Parts streamed = {{"xl/worksheets/sheet1.xml", large_text()},
                          {"random", incompressible_bytes(5 * ParallelDeflate::SINK_BATCH + 3)},
                          {"small", "abc"}};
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
    expect_headers_agree(zip);
#ifndef _WIN32
    const std::string test = "unzip -tqq '" + path_.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(test.c_str()), 0) << "unzip -t finds a fault";
#endif
  }
}

// A streamed part's head is stored as it is and replaced at the end; the part reads back
// with the final head, and its CRC-32 and sizes cover it, with and without ZIP64.
TEST_F(ZipWriterTest, AStreamedPartsHeadIsReplacedAtItsEnd) {
  const std::string body = large_text();
  struct Case {
    const char* name;
    std::string final_head;  // empty: the head stays
    std::uint64_t threshold;
  };
  for (const Case& c : {Case{"replaced", "<head n=\"42\"     />", ZipWriter::ZIP64_THRESHOLD},
                        Case{"kept", "", ZipWriter::ZIP64_THRESHOLD},
                        Case{"replaced, ZIP64", "<head n=\"42\"     />", 0}}) {
    SCOPED_TRACE(c.name);
    const std::string head = "<head n=\"1048576\"/>";
    std::FILE* file = std::fopen(path_.string().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    {
      ZipWriter zip(file, c.threshold, 2);
      zip.add_part("first", "abc");
      zip.begin_part("sheet", head.size() + body.size(), head);
      for (std::size_t at = 0; at < body.size(); at += 100000)
        zip.write(std::string_view(body).substr(at, 100000));
      zip.end_part(c.final_head);
      zip.add_part("last", "xyz");
      zip.finish();
    }
    std::fclose(file);
    const std::string expected = (c.final_head.empty() ? head : c.final_head) + body;
    EXPECT_EQ(read_package(), (Parts{{"first", "abc"}, {"sheet", expected}, {"last", "xyz"}}));
    expect_headers_agree(bytes());
#ifndef _WIN32
    const std::string test = "unzip -tqq '" + path_.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(test.c_str()), 0) << "unzip -t finds a fault";
#endif
  }
}

// A streamed part's local header keeps room for ZIP64 sizes when its bound reaches the
// threshold; the room becomes the ZIP64 field only when the final sizes reach it, and is
// padding otherwise. Either way the local header and the central directory agree: Excel
// refuses a package where only one of them has ZIP64 sizes, and LibreOffice one with ZIP64
// sizes that are not needed.
TEST_F(ZipWriterTest, LocalAndCentralHeadersAgreeOnZip64WhateverTheBound) {
  constexpr std::uint64_t FOUR_GIB = ZipWriter::ZIP64_THRESHOLD;
  constexpr std::uint64_t PADDING_ID = 0xA220;
  struct Case {
    const char* name;
    std::uint64_t threshold;
    std::size_t size;  // of the content, letters that compress well
    std::uint64_t bound;
    bool room;   // the local header has the 20 bytes of room
    bool zip64;  // and they hold ZIP64 sizes, in both headers
  };
  for (const Case& c : {
           Case{"a bound of 5 GiB, a small part", FOUR_GIB, 12, 5 * (FOUR_GIB + 1) / 4, true,
                false},
           Case{"a bound just at 4 GiB", FOUR_GIB, 12, FOUR_GIB, true, false},
           Case{"a bound just below 4 GiB", FOUR_GIB, 12, FOUR_GIB - 1, false, false},
           Case{"a part just at the threshold", 1000, 1000, 1000, true, true},
           Case{"a part just below it", 1000, 999, 1000, true, false},
       }) {
    SCOPED_TRACE(c.name);
    const Parts streamed = {{"xl/worksheets/sheet1.xml", std::string(c.size, 'x')}};
    write_package({{"[Content_Types].xml", "<Types/>"}}, streamed, c.threshold, c.bound - c.size);
    EXPECT_EQ(read_package(), Parts({{"[Content_Types].xml", "<Types/>"}, streamed[0]}));
    expect_other_readers_accept();
    const std::string zip = bytes();
    EXPECT_EQ(zip.find("PK\x06\x06"), std::string::npos) << "no ZIP64 end record";
    expect_headers_agree(zip);
    const std::vector<PartHeaders> parts = part_headers(zip);
    ASSERT_EQ(parts.size(), 2u);
    const PartHeaders& sheet = parts[1];

    using Ids = std::vector<std::uint64_t>;
    EXPECT_EQ(sheet.local.extra_ids(), c.zip64 ? Ids{ZIP64_ID} : c.room ? Ids{PADDING_ID} : Ids{});
    EXPECT_EQ(sheet.central.extra_ids(), c.zip64 ? Ids{ZIP64_ID} : Ids{});
    EXPECT_EQ(sheet.local.version_needed, c.zip64 ? 45u : 20u);
    EXPECT_EQ(sheet.central.version_needed, sheet.local.version_needed);
    EXPECT_EQ(sheet.local.compressed_size, sheet.central.compressed_size);
    EXPECT_EQ(sheet.local.uncompressed_size, sheet.central.uncompressed_size);
    if (c.zip64) {
      EXPECT_EQ(sheet.local.uncompressed_size, 0xFFFFFFFFu);
      ASSERT_EQ(sheet.local.extras.size(), 1u);
      ASSERT_EQ(sheet.central.extras.size(), 1u);
      EXPECT_EQ(sheet.local.extras[0].second, sheet.central.extras[0].second);
      EXPECT_EQ(read_le(sheet.local.extras[0].second, 0, 8), c.size) << "uncompressed size";
    } else {
      EXPECT_EQ(sheet.local.uncompressed_size, c.size);
    }
    if (c.room && !c.zip64) {
      ASSERT_EQ(sheet.local.extras.size(), 1u);
      std::string padding = "\x28\xA0\x0C";  // signature A028, 12 zero bytes after it
      padding.append(13, '\0');
      EXPECT_EQ(sheet.local.extras[0].second, padding);
    }
    // The part before the sheet needs nothing of ZIP64.
    EXPECT_EQ(parts[0].local.version_needed, 20u);
    EXPECT_EQ(parts[0].central.version_needed, 20u);
  }
  expect_python_accepts_kept();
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
