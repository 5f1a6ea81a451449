#include "tradefiles/readers.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace mardevin {
namespace {

namespace fs = std::filesystem;

constexpr const char* PASSWORD = "secret";

// Paths are UTF-8 here, as the readers take them: on Windows a narrow path would be read in
// the ANSI code page, and a name like "één" would name another file.
fs::path native(const std::string& utf8_path) {
  return fs::path(std::u8string(utf8_path.begin(), utf8_path.end()));
}

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A folder of its own for each test, removed afterwards.
class ReadersTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("mardevin-readers-" + std::to_string(std::random_device()()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string path_of(const std::string& file_name) const {
    return utf8(folder_ / native(file_name));
  }

  fs::path folder_;
};

std::string read_bytes(const std::string& path) {
  std::ifstream in(native(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(native(path), std::ios::binary) << bytes;
}

struct Member {
  std::string name;  // a trailing "/" makes a directory entry
  std::string content;
  zip_int32_t compression = ZIP_CM_STORE;
  zip_uint16_t encryption = ZIP_EM_NONE;
};

// Writes an archive with libzip; the members stand in the central directory in order.
void write_zip(const std::string& path, const std::vector<Member>& members) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << error;
  for (const Member& member : members) {
    zip_int64_t index = 0;
    if (member.name.ends_with('/')) {
      index = zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_GUESS);
    } else {
      zip_source_t* source =
          zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
      ASSERT_NE(source, nullptr);
      index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_GUESS);
      ASSERT_GE(index, 0) << zip_strerror(archive);
      const auto entry = static_cast<zip_uint64_t>(index);
      ASSERT_EQ(zip_set_file_compression(archive, entry, member.compression, 0), 0);
      if (member.encryption != ZIP_EM_NONE) {
        ASSERT_EQ(zip_file_set_encryption(archive, entry, member.encryption, PASSWORD), 0);
      }
    }
    ASSERT_GE(index, 0) << zip_strerror(archive);
  }
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// The message of the runtime_error that `read` throws, or "" when it throws none.
template <typename Read>
std::string failure_of(Read read) {
  try {
    read();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

TEST(MemberBaseName, SetsTheRootPrefixAside) {
  struct Case {
    std::string name;
    std::string base;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"ARTLEV.txt", "ARTLEV.txt"},
      {"/ARTLEV.txt", "ARTLEV.txt"},
      {"data/ARTLEV.txt", "ARTLEV.txt"},
      {"data\\sub/ARTLEV.txt", "ARTLEV.txt"},
      {"ARTLEV.txt/", ""},
      {"C:ARTLEV.txt", "ARTLEV.txt"},
      {"c:\\prices\\ARTLEV.txt", "ARTLEV.txt"},
      {"1:ARTLEV.txt", "ARTLEV.txt"},
      {"\xC3\xA9:ARTLEV.txt", "ARTLEV.txt"},  // the drive letter is one character
      {"\xE2\x94\x9C:ARTLEV.txt", "ARTLEV.txt"},
      {"a:", ""},
      {"/:ARTLEV.txt", ":ARTLEV.txt"},
      {"//server/share/ARTLEV.txt", "ARTLEV.txt"},
      {"\\\\server\\share\\dir\\ARTLEV.txt", "ARTLEV.txt"},
      {"//server/ARTLEV.txt", ""},
      {"//server", ""},
      {"//?/UNC/server/share/ARTLEV.txt", "ARTLEV.txt"},
      {"\\\\?\\unc/server/ARTLEV.txt", ""},
      {"//?/C:/ARTLEV.txt", "ARTLEV.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(member_base_name(c.name), c.base) << c.name;
}

TEST_F(ReadersTest, ReadsTheFirstMatchingMember) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    int read;  // the index of the member read, or -1 for none
  };
  const std::vector<Case> cases = {
      {"at the root", {"ARTLEV.txt"}, 0},
      {"in another letter case", {"readme.txt", "artlev.TXT"}, 1},
      {"in a folder", {"data/", "data/ARTLEV.txt"}, 1},
      {"behind a backslash", {"data\\ARTLEV.txt"}, 0},
      {"two folders, first wins", {"b/ARTLEV.txt", "a/ARTLEV.txt"}, 0},
      {"two cases, first wins", {"ARTLEV.TXT", "artlev.txt"}, 0},
      {"a directory entry does not match", {"ARTLEV.txt/", "ARTLEV.txt/other.txt"}, -1},
      {"a file inside that directory does", {"ARTLEV.txt/", "ARTLEV.txt/ARTLEV.txt"}, 1},
      {"near names do not match",
       {"ARTLEV.txt.bak", "ARTLEV.csv", " ARTLEV.txt", "ARTLEV.txt ", "ARTLEV_txt"},
       -1},
      {"a drive prefix", {"C:ARTLEV.txt"}, 0},
      {"a network share", {"//server/share/ARTLEV.txt"}, 0},
      {"a network server only", {"//server/ARTLEV.txt"}, -1},
      {"folders and other text files only", {"data/", "prices.txt", "readme.txt"}, -1},
  };
  const std::string zip_path = path_of("archive.zip");
  for (const Case& c : cases) {
    std::vector<Member> members;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      members.push_back({c.names[i], "member " + std::to_string(i)});
    }
    write_zip(zip_path, members);
    if (c.read >= 0) {
      EXPECT_EQ(read_artlev_from_zip(zip_path), "member " + std::to_string(c.read)) << c.what;
    } else {
      EXPECT_EQ(failure_of([&] { read_artlev_from_zip(zip_path); }),
                "ARTLEV.txt was not found in the ZIP file.")
          << c.what;
    }
  }
}

TEST_F(ReadersTest, AnEmptyArchiveHasNoMember) {
  const std::string zip_path = path_of("empty.zip");
  write_bytes(zip_path, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_EQ(failure_of([&] { read_artlev_from_zip(zip_path); }),
            "ARTLEV.txt was not found in the ZIP file.");
}

TEST_F(ReadersTest, ReadsEveryCompressionMethodLibzipHas) {
  std::string content;
  for (int i = 0; i < 20000; ++i) content += "record " + std::to_string(i) + " caf\xC3\xA9\r\n";
  const std::string zip_path = path_of("methods.zip");
  std::vector<std::string> lacking;
  for (zip_int32_t method : {ZIP_CM_STORE, ZIP_CM_DEFLATE, ZIP_CM_BZIP2, ZIP_CM_XZ}) {
    if (zip_compression_method_supported(method, 1)) {
      write_zip(zip_path, {{"ARTLEV.txt", content, method}});
      EXPECT_EQ(read_artlev_from_zip(zip_path), content) << "method " << method;
      continue;
    }
    // This libzip (the Windows build's, for one) lacks the method: a member that uses it
    // fails with libzip's own reason.
    lacking.push_back(std::to_string(method));
    ASSERT_FALSE(zip_compression_method_supported(method, 0)) << "method " << method;
    write_zip(zip_path, {{"ARTLEV.txt", content}});
    std::string bytes = read_bytes(zip_path);
    bytes[8] = static_cast<char>(method);  // the local header at the start
    const std::size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    bytes[central + 10] = static_cast<char>(method);
    write_bytes(zip_path, bytes);
    EXPECT_EQ(failure_of([&] { read_artlev_from_zip(zip_path); }),
              "Cannot read 'ARTLEV.txt' from ZIP file '" + zip_path +
                  "': Compression method not supported")
        << "method " << method;
  }
  if (!lacking.empty()) {
    std::string methods;
    for (const std::string& method : lacking) methods += " " + method;
    GTEST_SKIP() << "this libzip lacks compression method(s)" << methods
                 << ": only their refusal was checked";
  }
}

TEST_F(ReadersTest, DecodesTheMember) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"\xEF\xBB\xBF"
       "abc",
       "abc"},
      {"Caf\xE9 \x80", "Caf\xC3\xA9 \xE2\x82\xAC"},
  };
  const std::string zip_path = path_of("decoded.zip");
  for (const Case& c : cases) {
    write_zip(zip_path, {{"ARTLEV.txt", c.bytes, ZIP_CM_DEFLATE}});
    EXPECT_EQ(read_artlev_from_zip(zip_path), c.text);
  }
}

// CRC-32 as ZIP uses it (reflected polynomial EDB88320).
std::uint32_t crc32_of(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

void put(std::string& out, std::uint64_t value, int byte_count) {
  for (int i = 0; i < byte_count; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// `content` as raw deflate data, made by libzip in memory.
std::string raw_deflate(const std::string& content) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);  // it outlives the archive written into it
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
  zip_file_add(archive, "member", data, 0);
  zip_set_file_compression(archive, 0, ZIP_CM_DEFLATE, 9);
  zip_close(archive);
  zip_source_keep(buffer);  // and the archive read from it
  zip_t* written = zip_open_from_source(buffer, ZIP_RDONLY, &error);
  zip_stat_t stat;
  zip_stat_index(written, 0, 0, &stat);
  std::string compressed(static_cast<std::size_t>(stat.comp_size), '\0');
  zip_file_t* member = zip_fopen_index(written, 0, ZIP_FL_COMPRESSED);
  zip_fread(member, compressed.data(), compressed.size());
  zip_fclose(member);
  zip_close(written);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return compressed;
}

// A ZIP64 archive of one member, stored or deflated, every size and offset in its ZIP64
// records.
std::string zip64_archive(const std::string& name, const std::string& content,
                          zip_uint16_t method = ZIP_CM_STORE) {
  const std::uint32_t crc = crc32_of(content);
  const std::string data = method == ZIP_CM_DEFLATE ? raw_deflate(content) : content;
  std::string zip;
  put(zip, 0x04034b50, 4);  // local file header
  put(zip, 45, 2);
  put(zip, 0, 2);
  put(zip, method, 2);
  put(zip, 0, 2);
  put(zip, 0x21, 2);
  put(zip, crc, 4);
  put(zip, 0xFFFFFFFF, 4);
  put(zip, 0xFFFFFFFF, 4);
  put(zip, name.size(), 2);
  put(zip, 20, 2);
  zip += name;
  put(zip, 0x0001, 2);  // ZIP64 extra field: the size, then the compressed size
  put(zip, 16, 2);
  put(zip, content.size(), 8);
  put(zip, data.size(), 8);
  zip += data;

  const std::size_t directory_offset = zip.size();
  put(zip, 0x02014b50, 4);  // central directory header
  put(zip, 45, 2);
  put(zip, 45, 2);
  put(zip, 0, 2);
  put(zip, method, 2);
  put(zip, 0, 2);
  put(zip, 0x21, 2);
  put(zip, crc, 4);
  put(zip, 0xFFFFFFFF, 4);
  put(zip, 0xFFFFFFFF, 4);
  put(zip, name.size(), 2);
  put(zip, 28, 2);
  put(zip, 0, 2);
  put(zip, 0, 2);
  put(zip, 0, 2);
  put(zip, 0, 4);
  put(zip, 0xFFFFFFFF, 4);
  zip += name;
  put(zip, 0x0001, 2);  // ZIP64 extra field: the size, the compressed size, the offset
  put(zip, 24, 2);
  put(zip, content.size(), 8);
  put(zip, data.size(), 8);
  put(zip, 0, 8);
  const std::size_t directory_size = zip.size() - directory_offset;

  const std::size_t end_record_offset = zip.size();
  put(zip, 0x06064b50, 4);  // ZIP64 end of central directory record
  put(zip, 44, 8);
  put(zip, 45, 2);
  put(zip, 45, 2);
  put(zip, 0, 4);
  put(zip, 0, 4);
  put(zip, 1, 8);
  put(zip, 1, 8);
  put(zip, directory_size, 8);
  put(zip, directory_offset, 8);
  put(zip, 0x07064b50, 4);  // ZIP64 end of central directory locator
  put(zip, 0, 4);
  put(zip, end_record_offset, 8);
  put(zip, 1, 4);
  put(zip, 0x06054b50, 4);  // end of central directory record
  put(zip, 0, 2);
  put(zip, 0, 2);
  put(zip, 0xFFFF, 2);
  put(zip, 0xFFFF, 2);
  put(zip, 0xFFFFFFFF, 4);
  put(zip, 0xFFFFFFFF, 4);
  put(zip, 0, 2);
  return zip;
}

// A large deflated member is shown to an observer while it is inflated: growing views of
// one buffer, which the content then is, undecoded. Other members are only returned.
TEST_F(ReadersTest, ObserverSeesALargeDeflatedMemberArrive) {
  std::string content;
  for (int i = 0; content.size() < 3'000'000; ++i)
    content += "caf\xC3\xA9 " + std::to_string(i) + "\r\n";
  const std::string zip_path = path_of("observed.zip");
  struct Case {
    const char* name;
    std::string content;
    zip_int32_t method;
    bool observed;
  };
  for (const Case& c : {Case{"large, deflated", "\xEF\xBB\xBF" + content, ZIP_CM_DEFLATE, true},
                        Case{"large, stored", content, ZIP_CM_STORE, false},
                        Case{"small, deflated", content.substr(0, 1000), ZIP_CM_DEFLATE, false}}) {
    SCOPED_TRACE(c.name);
    write_zip(zip_path, {{"ARTLEV.txt", c.content, c.method}});
    std::vector<std::string_view> views;
    const ContentObserver observer{[&](std::string_view view, std::size_t final_size) {
                                     EXPECT_EQ(final_size, c.content.size());
                                     EXPECT_EQ(std::string_view(c.content).substr(0, view.size()),
                                               view);
                                     views.push_back(view);
                                   },
                                   [](std::string) { ADD_FAILURE() << "abandoned"; }};
    const MemberBytes read = read_artlev_bytes_from_zip(zip_path, observer);
    EXPECT_EQ(read.bytes, c.content);
    EXPECT_EQ(read.observed, c.observed);
    if (!c.observed) continue;
    ASSERT_GT(views.size(), 2u);
    for (const std::string_view view : views) EXPECT_EQ(view.data(), read.bytes.data());
    EXPECT_EQ(views.back().size(), read.bytes.size());
  }

  // A CRC-32 that both headers agree on but the content does not: the observer is handed
  // the buffer it saw, before libzip's reading fails.
  write_zip(zip_path, {{"ARTLEV.txt", content, ZIP_CM_DEFLATE}});
  std::string archive = read_bytes(zip_path);
  archive[14] ^= 0x55;
  archive[archive.find(std::string("PK\x01\x02", 4)) + 16] ^= 0x55;
  write_bytes(zip_path, archive);
  const char* seen = nullptr;
  std::string handed_back;
  EXPECT_THROW(read_artlev_bytes_from_zip(
                   zip_path, {[&](std::string_view view, std::size_t) { seen = view.data(); },
                              [&](std::string buffer) { handed_back = std::move(buffer); }}),
               std::runtime_error);
  EXPECT_EQ(handed_back.data(), seen);
  EXPECT_EQ(handed_back, content);
}

TEST_F(ReadersTest, ReadsZip64Archives) {
  // libzip writes ZIP64 records only for members of 4 GiB and more, so this archive is
  // put together by hand.
  const std::string zip_path = path_of("zip64.zip");
  write_bytes(zip_path, zip64_archive("data/artlev.txt", "zip64 content\n"));
  EXPECT_EQ(read_artlev_from_zip(zip_path), "zip64 content\n");
  // Deflated, so that the size and the compressed size differ and each must be read from
  // its own place.
  const std::string content = "deflated zip64 content, " + std::string(1000, 'z') + "\n";
  write_bytes(zip_path, zip64_archive("ARTLEV.txt", content, ZIP_CM_DEFLATE));
  EXPECT_EQ(read_artlev_from_zip(zip_path), content);
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Headers that claim 0xF0000000 bytes for a member of two. With its true compressed size
// the member reads as it is, and no claim is believed beyond what the archive's bytes can
// hold; claiming 0x07000004 compressed bytes too puts its data past the central directory,
// and the archive is refused.
TEST_F(ReadersTest, OversizedClaimsReadTheRealContent) {
  const std::string zip_path = path_of("claims.zip");
  const std::string end_record = "504b05060000000001000100380000002c0000000000";
  for (const std::string sizes : {"04000000000000f0", "04000007000000f0"}) {
    write_bytes(zip_path, from_hex("504b03041400000008000bad8f5d816c65f9" + sizes +
                                   "0a0000004152544c45562e74787473340400"
                                   "504b010214031400000008000bad8f5d816c65f9" +
                                   sizes +
                                   "0a000000000000000000000080010000000041"
                                   "52544c45562e747874" +
                                   end_record));
    if (sizes == "04000000000000f0") {
      EXPECT_EQ(read_artlev_from_zip(zip_path), "A1") << sizes;
    } else {
      EXPECT_EQ(failure_of([&] { read_artlev_from_zip(zip_path); }),
                "Cannot open ZIP file '" + zip_path + "': Not a zip archive");
    }
  }
}

// A deflated member ends where libzip ends it: at its claimed size, or where its data
// ends, even before the stream's last block; the CRC-32 then decides. In both archives
// the member is read as empty, as libzip reads it.
TEST_F(ReadersTest, ADeflatedMemberEndsAtItsClaimedSizeOrItsData) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      // Claims 0 bytes over two bytes that are no valid stream.
      {"undersized claim",
       "504b0304140000000800d160905d0000000002000000000000000a0000004152544c45562e747874fc00"
       "504b01021403140000000800d160905d0000000002000000000000000a00000000000000000000008001"
       "000000004152544c45562e747874504b05060000000001000100380000002a0000000000"},
      // Claims no bytes, with a CRC-32 that nothing has: libzip does not check it.
      {"empty with a wrong CRC-32",
       "504b0304140000000800000021000000000200000000000000000a0000004152544c45562e747874"
       "504b01021400140000000800000021000000000200000000000000000a000000000000000000000000"
       "00000000004152544c45562e747874504b0506000000000100010038000000280000000000"},
      // Claims 625 bytes from no compressed data at all, with the CRC-32 of nothing.
      {"no data",
       "504b0304140000000800000021000000000000000000710200000a0000004152544c45562e747874"
       "504b01021400140000000800000021000000000000000000710200000a000000000000000000000000"
       "00000000004152544c45562e747874504b0506000000000100010038000000280000000000"},
  };
  for (const auto& [name, archive_hex] : cases) {
    SCOPED_TRACE(name);
    const std::string zip_path = path_of("claims.zip");
    write_bytes(zip_path, from_hex(archive_hex));
    EXPECT_EQ(read_artlev_from_zip(zip_path), "");
  }
}

TEST_F(ReadersTest, MemberFailuresNameTheMemberAndTheReason) {
  const std::string zip_path = path_of("broken.zip");
  const std::string prefix = "Cannot read 'data/ARTLEV.txt' from ZIP file '" + zip_path + "': ";
  const std::string content = "UNIQUE-CONTENT-OF-THE-MEMBER";

  // The encrypted member is never read: no password is supplied.
  const zip_uint16_t encryption =
      zip_encryption_method_supported(ZIP_EM_AES_256, 1) ? ZIP_EM_AES_256 : ZIP_EM_TRAD_PKWARE;
  write_zip(zip_path, {{"data/ARTLEV.txt", content, ZIP_CM_DEFLATE, encryption}});
  EXPECT_EQ(failure_of([&] { read_artlev_from_zip(zip_path); }), prefix + "No password provided");

  // One flipped byte of stored data fails the CRC-32 check.
  write_zip(zip_path, {{"data/ARTLEV.txt", content}});
  std::string bytes = read_bytes(zip_path);
  const std::size_t at = bytes.find(content);
  ASSERT_NE(at, std::string::npos);
  std::string corrupted = bytes;
  corrupted[at + 3] ^= 0x01;
  write_bytes(zip_path, corrupted);
  EXPECT_EQ(failure_of([&] { read_artlev_from_zip(zip_path); }), prefix + "CRC error");

  // A line break in the member's name does not break the message's line.
  write_zip(zip_path, {{"two\nlines/ARTLEV.txt", content}});
  std::string renamed = read_bytes(zip_path);
  renamed[renamed.find(content) + 3] ^= 0x01;
  write_bytes(zip_path, renamed);
  EXPECT_EQ(failure_of([&] { read_artlev_from_zip(zip_path); }),
            "Cannot read 'two?lines/ARTLEV.txt' from ZIP file '" + zip_path + "': CRC error");

  // A compression method libzip lacks (6, implode), in both headers.
  std::string imploded = bytes;
  for (std::size_t header = imploded.find("PK\x01\x02"); header != std::string::npos;
       header = imploded.find("PK\x01\x02", header + 1)) {
    imploded[header + 10] = 6;
  }
  imploded[8] = 6;  // the local header at the start
  write_bytes(zip_path, imploded);
  EXPECT_EQ(failure_of([&] { read_artlev_from_zip(zip_path); }),
            prefix + "Compression method not supported");
}

// One entry of an archive built byte by byte: what its central directory says, and where
// its local header says otherwise.
struct RawEntry {
  std::string name;
  std::string data;  // as stored, compressed
  zip_uint16_t method = ZIP_CM_DEFLATE;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;  // uncompressed, as claimed
  std::optional<std::string> local_name = std::nullopt;
  std::optional<zip_uint16_t> local_method = std::nullopt;
  std::optional<std::uint32_t> local_crc = std::nullopt;
  std::optional<std::uint32_t> local_compressed_size = std::nullopt;
  std::optional<std::uint32_t> local_size = std::nullopt;
  // Where its local header is; by default one of its own is written there, in turn.
  std::optional<std::uint32_t> offset = std::nullopt;
};

// The local header and data of `entry`.
std::string local_part(const RawEntry& entry) {
  const std::string name = entry.local_name.value_or(entry.name);
  std::string part;
  put(part, 0x04034b50, 4);
  put(part, 20, 2);
  put(part, 0, 2);
  put(part, entry.local_method.value_or(entry.method), 2);
  put(part, 0, 2);
  put(part, 0x21, 2);
  put(part, entry.local_crc.value_or(entry.crc), 4);
  put(part, entry.local_compressed_size.value_or(entry.data.size()), 4);
  put(part, entry.local_size.value_or(entry.size), 4);
  put(part, name.size(), 2);
  put(part, 0, 2);
  return part + name + entry.data;
}

std::string raw_archive(const std::vector<RawEntry>& entries) {
  std::string zip;
  std::vector<std::size_t> offsets;
  for (const RawEntry& entry : entries) {
    offsets.push_back(entry.offset.value_or(zip.size()));
    if (!entry.offset) zip += local_part(entry);
  }
  const std::size_t directory_offset = zip.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RawEntry& entry = entries[i];
    put(zip, 0x02014b50, 4);
    put(zip, 20, 2);
    put(zip, 20, 2);
    put(zip, 0, 2);
    put(zip, entry.method, 2);
    put(zip, 0, 2);
    put(zip, 0x21, 2);
    put(zip, entry.crc, 4);
    put(zip, entry.data.size(), 4);
    put(zip, entry.size, 4);
    put(zip, entry.name.size(), 2);
    put(zip, 0, 2);
    put(zip, 0, 2);
    put(zip, 0, 2);
    put(zip, 0, 2);
    put(zip, 0, 4);
    put(zip, offsets[i], 4);
    zip += entry.name;
  }
  const std::size_t directory_size = zip.size() - directory_offset;
  put(zip, 0x06054b50, 4);
  put(zip, 0, 2);
  put(zip, 0, 2);
  put(zip, entries.size(), 2);
  put(zip, entries.size(), 2);
  put(zip, directory_size, 4);
  put(zip, directory_offset, 4);
  put(zip, 0, 2);
  return zip;
}

// `content` as a raw deflate stream, made by libzip in a scratch archive at `scratch_path`.
std::string deflated(const std::string& content, const std::string& scratch_path) {
  write_zip(scratch_path, {{"scratch", content, ZIP_CM_DEFLATE}});
  int error = 0;
  zip_t* archive = zip_open(scratch_path.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(archive, nullptr);
  if (archive == nullptr) return "";
  zip_stat_t stat;
  zip_stat_index(archive, 0, 0, &stat);
  std::string data(stat.comp_size, '\0');
  zip_file_t* member = zip_fopen_index(archive, 0, ZIP_FL_COMPRESSED);
  EXPECT_EQ(zip_fread(member, data.data(), data.size()), static_cast<zip_int64_t>(data.size()));
  zip_fclose(member);
  zip_discard(archive);
  return data;
}

// `count` ARTLEV-sized records, each line different.
std::string records(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::string line = std::to_string(100000 + i);
    line.resize(623, 'x');
    text += line;
    text += "\r\n";
  }
  return text;
}

// The undecoded content as read_artlev_bytes_from_zip gives it, or its failure.
std::string whole_bytes_or_failure(const std::string& zip_path, const ZipReadOptions& options) {
  try {
    return read_artlev_bytes_from_zip(zip_path, {}, options).bytes;
  } catch (const std::runtime_error& error) {
    return error.what();
  }
}

// The same through read_artlev_pieces_from_zip, for pieces of each of a few sizes down to a
// byte (lines then far longer than a piece): the pieces since the last start over, joined,
// or the failure. Every piece but the last ends after an ASCII line break.
void expect_pieces_give_the_whole(const std::string& zip_path, ZipReadOptions options = {}) {
  const std::string whole = whole_bytes_or_failure(zip_path, options);
  for (const std::size_t piece_size :
       {std::size_t{1}, std::size_t{1000}, std::size_t{1} << 16, ZipReadOptions().piece_size}) {
    SCOPED_TRACE(piece_size);
    options.piece_size = piece_size;
    std::string joined;
    bool ends_after_a_break = true;
    const PieceSink sink{.started = [](std::uint64_t, bool) {},
                         .piece =
                             [&](std::string_view piece) {
                               EXPECT_TRUE(ends_after_a_break);
                               const unsigned char last = static_cast<unsigned char>(piece.back());
                               ends_after_a_break =
                                   (last >= 0x0A && last <= 0x0D) || (last >= 0x1C && last <= 0x1E);
                               joined += piece;
                               return true;
                             },
                         .start_over =
                             [&] {
                               joined.clear();
                               ends_after_a_break = true;
                             }};
    try {
      read_artlev_pieces_from_zip(zip_path, sink, options);
    } catch (const std::runtime_error& error) {
      joined = error.what();
    }
    EXPECT_EQ(joined.size(), whole.size());
    EXPECT_TRUE(joined == whole);
  }
}

// What libzip's own checked reading gives for the first member: its bytes, or nothing.
std::optional<std::string> libzip_checked_read(const std::string& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) return std::nullopt;
  std::optional<std::string> content;
  if (zip_file_t* member = zip_fopen_index(archive, 0, 0)) {
    std::string bytes;
    char buffer[65536];
    zip_int64_t count = 0;
    while ((count = zip_fread(member, buffer, sizeof buffer)) > 0)
      bytes.append(buffer, static_cast<std::size_t>(count));
    if (count == 0) content = std::move(bytes);
    zip_fclose(member);
  }
  zip_discard(archive);
  return content;
}

// A deflated member is taken only as libzip's checked reading takes it: the fast inflation
// must neither stop at a claimed size nor skip the CRC-32 of what it produced.
TEST_F(ReadersTest, DeflatedMembersReadExactlyAsLibzipChecksThem) {
  const std::string all = records(50);
  const std::string first = all.substr(0, 40 * 625);
  const std::string stream = deflated(all, path_of("scratch.zip"));
  const std::string zip_path = path_of("deflated.zip");
  const std::string crc_error =
      "Cannot read 'ARTLEV.txt' from ZIP file '" + zip_path + "': CRC error";
  struct Case {
    const char* what;
    std::string data;
    std::uint32_t crc;
    std::size_t size;
    std::string result;  // the text read, or the failure
  };
  const std::vector<Case> cases = {
      {"exact", stream, crc32_of(all), all.size(), all},
      {"another CRC-32", stream, crc32_of(all) ^ 1, all.size(), crc_error},
      {"runs on past its size, with the CRC-32 of what it claims", stream, crc32_of(first),
       first.size(), crc_error},
      {"runs on past its size, with the CRC-32 of all", stream, crc32_of(all), first.size(), all},
      {"bytes after the final block", stream + "XYZW", crc32_of(all), all.size(), all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(zip_path, raw_archive({{"ARTLEV.txt", c.data, ZIP_CM_DEFLATE, c.crc,
                                        static_cast<std::uint32_t>(c.size)}}));
    std::string result;
    try {
      result = read_artlev_from_zip(zip_path);
      EXPECT_EQ(libzip_checked_read(zip_path), result);
    } catch (const std::runtime_error& error) {
      result = error.what();
      EXPECT_EQ(libzip_checked_read(zip_path), std::nullopt);
    }
    EXPECT_EQ(result.size(), c.result.size());
    EXPECT_TRUE(result == c.result);
    expect_pieces_give_the_whole(zip_path);
  }
}

// An archive whose local header says other than its central directory, or whose member
// takes its bytes from another entry, is damaged: it is refused, not read either way.
TEST_F(ReadersTest, ContradictingHeadersAndSharedBytesAreRefused) {
  const std::string content = records(5);
  const RawEntry good{"ARTLEV.txt", deflated(content, path_of("scratch.zip")), ZIP_CM_DEFLATE,
                      crc32_of(content), static_cast<std::uint32_t>(content.size())};
  const std::string text(4000, 'r');  // room enough for ARTLEV.txt's data
  const RawEntry readme{"readme.txt", text, ZIP_CM_STORE, crc32_of(text),
                        static_cast<std::uint32_t>(text.size())};
  RawEntry other_crc = good, other_method = good, other_compressed_size = good, other_size = good,
           other_name = good;
  other_crc.local_crc = good.crc ^ 1;
  other_method.local_method = ZIP_CM_STORE;
  other_compressed_size.local_compressed_size = good.data.size() - 1;
  other_size.local_size = good.size + 1;
  other_name.local_name = "ARTLEV.TXT";
  RawEntry at_readme = good;
  at_readme.offset = 0;
  // A stored entry whose data holds a whole local entry of ARTLEV.txt, which the central
  // directory's ARTLEV.txt points into.
  RawEntry inner = good;
  RawEntry outer{"outer.bin", local_part(good), ZIP_CM_STORE, 0, 0};
  outer.crc = crc32_of(outer.data);
  outer.size = static_cast<std::uint32_t>(outer.data.size());
  inner.offset = 30 + outer.name.size();
  RawEntry same_header = good;
  same_header.offset = 0;

  const std::string zip_path = path_of("contradicting.zip");
  const std::string refused = "Cannot open ZIP file '" + zip_path + "': Zip archive inconsistent";
  struct Case {
    const char* what;
    std::vector<RawEntry> entries;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"consistent", {readme, good}, content},
      {"two of the same name, apart", {good, readme, good}, content},
      {"another CRC-32", {other_crc}, refused},
      {"another method", {other_method}, refused},
      {"another compressed size", {other_compressed_size}, refused},
      {"another size", {other_size}, refused},
      {"another name", {other_name}, refused},
      {"pointing at another entry's header", {readme, at_readme}, refused},
      {"inside another entry's data", {outer, inner}, refused},
      {"two of the same name, one header", {good, same_header}, refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(zip_path, raw_archive(c.entries));
    std::string result;
    try {
      result = read_artlev_from_zip(zip_path);
    } catch (const std::runtime_error& error) {
      result = error.what();
    }
    EXPECT_EQ(result.size(), c.result.size());
    EXPECT_TRUE(result == c.result) << result.substr(0, 200);
  }
}

#ifdef __linux__
#ifdef __SANITIZE_ADDRESS__
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// A value of /proc/self/status in kB.
std::size_t status_kilobytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1));
  }
  return 0;
}
#endif

// Two claims of about 2 GiB and 4 GiB over 2 MiB of compressed data that holds 31 KB of
// content before its stream ends: the member reads as libzip reads it, in little memory.
TEST_F(ReadersTest, AFalseSizeClaimTakesNoMemory) {
#ifndef __linux__
  GTEST_SKIP() << "the peak of resident memory is only reset and read on Linux";
#else
  const std::string content = records(50);
  const std::string data =
      deflated(content, path_of("scratch.zip")) + std::string(std::size_t{2} << 20, '\0');
  const std::string zip_path = path_of("claims.zip");
  for (const std::uint32_t claim : {0x7FFFF000u, 0xFFFFFFF0u}) {
    write_bytes(zip_path,
                raw_archive({{"ARTLEV.txt", data, ZIP_CM_DEFLATE, crc32_of(content), claim}}));
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const std::size_t peak = status_kilobytes("VmHWM");
    const std::size_t before = status_kilobytes("VmRSS");
    if (peak > before + 4096) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    EXPECT_EQ(read_artlev_from_zip(zip_path), content) << claim;
    // AddressSanitizer itself writes its shadow of a block when the block is freed: an
    // eighth of the address space reserved.
    const std::size_t shadow_kilobytes = SANITIZED ? claim / 8 / 1024 : 0;
    EXPECT_LT(status_kilobytes("VmHWM") - before, (std::size_t{64} << 10) + shadow_kilobytes)
        << claim;
  }
#endif
}

TEST_F(ReadersTest, AMemberBeyondTheLimitFailsWithOneLine) {
  const std::uint32_t limit = 1 << 20;
  const ZipReadOptions options{.max_member_size = limit};
  const std::string at_limit = records(1677) + std::string(limit - 1677 * 625, 'y');
  const std::string beyond = at_limit + "z";
  const std::string stream = deflated(beyond, path_of("scratch.zip"));
  const std::uint32_t size = static_cast<std::uint32_t>(beyond.size());
  const std::string zip_path = path_of("large.zip");
  const std::string too_large =
      "Cannot read 'ARTLEV.txt' from ZIP file '" + zip_path +
      "': The member holds more than 1048576 bytes, the most that is read";
  struct Case {
    const char* what;
    RawEntry entry;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"at the limit, deflated",
       {"ARTLEV.txt", deflated(at_limit, path_of("scratch.zip")), ZIP_CM_DEFLATE,
        crc32_of(at_limit), limit},
       at_limit},
      {"at the limit, stored",
       {"ARTLEV.txt", at_limit, ZIP_CM_STORE, crc32_of(at_limit), limit},
       at_limit},
      {"deflated", {"ARTLEV.txt", stream, ZIP_CM_DEFLATE, crc32_of(beyond), size}, too_large},
      {"stored", {"ARTLEV.txt", beyond, ZIP_CM_STORE, crc32_of(beyond), size}, too_large},
      {"deflated, claiming less",
       {"ARTLEV.txt", stream, ZIP_CM_DEFLATE, crc32_of(beyond), 1000},
       too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(zip_path, raw_archive({c.entry}));
    std::string result;
    try {
      result = read_artlev_from_zip(zip_path, options);
    } catch (const std::runtime_error& error) {
      result = error.what();
    }
    EXPECT_EQ(result.size(), c.result.size());
    EXPECT_TRUE(result == c.result) << result.substr(0, 200);
    expect_pieces_give_the_whole(zip_path, options);
  }
}

// A consumer that asks for the content again gets it from its first byte, as often as it
// asks, and deflated or not, the pieces after the last request are the content. However
// small the pieces, ISA-L's inflation of an exact member is taken, never read again.
TEST_F(ReadersTest, PiecesStartOverWhenTheConsumerAsks) {
  const std::string content = records(3000);
  const std::string zip_path = path_of("pieces.zip");
  for (const zip_int32_t method : {ZIP_CM_DEFLATE, ZIP_CM_STORE}) {
    SCOPED_TRACE(method);
    write_zip(zip_path, {{"ARTLEV.txt", content, method}});
    for (const std::size_t refused_at : {std::size_t{0}, std::size_t{2}}) {
      for (const std::size_t piece_size : {std::size_t{1000}, std::size_t{100000}}) {
        std::vector<std::string> reads;
        int refusals = 0;
        const PieceSink sink{
            .started =
                [&](std::uint64_t claimed, bool observable) {
                  EXPECT_EQ(claimed, content.size());
                  EXPECT_EQ(observable, method == ZIP_CM_DEFLATE);  // large, and inflated by ISA-L
                  reads.emplace_back();
                },
            .piece =
                [&](std::string_view piece) {
                  reads.back() += piece;
                  const bool refuse = refusals < 2 && reads.back().size() > refused_at;
                  refusals += refuse ? 1 : 0;
                  return !refuse;
                },
            .start_over = [&] { ADD_FAILURE() << "an exact member is not read again"; }};
        read_artlev_pieces_from_zip(zip_path, sink, {.piece_size = piece_size});
        ASSERT_EQ(reads.size(), 3u);
        EXPECT_TRUE(reads.back() == content);
        EXPECT_EQ(reads[0].rfind(content.substr(0, reads[0].size()), 0), 0u);
      }
    }
  }
}

// Where no thread can start (a process limit), a large member is read all the same.
TEST_F(ReadersTest, ReadsWhenNoPrefaultThreadCanStart) {
  static int refused = 0;
  const ZipReadOptions options{.start_thread = [](std::function<void()>) -> std::thread {
    ++refused;
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }};
  std::string content = records(1000);
  while (content.size() < (std::size_t{17} << 20)) content += content;
  const std::string zip_path = path_of("large.zip");
  for (const zip_int32_t method : {ZIP_CM_DEFLATE, ZIP_CM_STORE}) {
    write_zip(zip_path, {{"ARTLEV.txt", content, method}});
    EXPECT_TRUE(read_artlev_from_zip(zip_path, options) == content) << "method " << method;
  }
  if (refused == 0) GTEST_SKIP() << "no thread is started to fault in memory on this system";
}

// The files that the process holds open (on Windows its handles), where the system tells.
// Under Wine, /proc/self/fd would count Wine's own descriptors, which come and go.
std::optional<std::size_t> open_file_count() {
#ifdef _WIN32
  DWORD count = 0;
  // Wine answers, but with no handles at all.
  if (!GetProcessHandleCount(GetCurrentProcess(), &count) || count == 0) return std::nullopt;
  return count;
#else
  const fs::path listing = "/proc/self/fd";
  if (!fs::exists(listing)) return std::nullopt;
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(listing), fs::directory_iterator()));
#endif
}

TEST_F(ReadersTest, ClosesTheArchiveOnEveryPath) {
  const std::string good = path_of("good.zip");
  const std::string missing_member = path_of("other.zip");
  const std::string encrypted = path_of("encrypted.zip");
  write_zip(good, {{"ARTLEV.txt", "content"}});
  write_zip(missing_member, {{"readme.txt", "content"}});
  write_zip(encrypted, {{"ARTLEV.txt", "content", ZIP_CM_STORE, ZIP_EM_TRAD_PKWARE}});

  const std::optional<std::size_t> before = open_file_count();
  EXPECT_EQ(read_artlev_from_zip(good), "content");
  EXPECT_NE(failure_of([&] { read_artlev_from_zip(missing_member); }), "");
  EXPECT_NE(failure_of([&] { read_artlev_from_zip(encrypted); }), "");
  EXPECT_EQ(read_text_file(good).empty(), false);
  if (!before) GTEST_SKIP() << "no count of the files a process holds open here (Wine has none)";
  EXPECT_EQ(open_file_count(), before);
}

// The archive is opened once for one read, so its check and its reading see one file even
// when its name is given to another sound archive meanwhile, as a sync client replaces
// files: each read gives the content of one of the two, never "inconsistent".
TEST_F(ReadersTest, AnArchiveReplacedWhileReadIsReadAsOneFile) {
  const std::string first = path_of("first.zip");
  const std::string second = path_of("second.zip");
  write_zip(first, {{"ARTLEV.txt", "first content", ZIP_CM_DEFLATE}});
  write_zip(second, {{"readme.txt", std::string(500, 'r'), ZIP_CM_DEFLATE},
                     {"data/ARTLEV.txt", "second content", ZIP_CM_DEFLATE}});
  const std::string archive = path_of("prices.zip");
  fs::copy_file(native(first), native(archive));
  std::atomic<bool> stop = false;
  std::thread replacer([&] {
    for (int round = 0; !stop; ++round) {
      std::error_code ignored;  // Windows may refuse to replace a file being read
      const fs::path staged = native(path_of("staged.zip"));
      fs::copy_file(native(round % 2 == 0 ? second : first), staged,
                    fs::copy_options::overwrite_existing, ignored);
      fs::rename(staged, native(archive), ignored);
    }
  });
  for (int read = 0; read < 3000; ++read) {
    std::string text;
    try {
      text = read_artlev_from_zip(archive);
    } catch (const std::exception& failure) {
      ADD_FAILURE() << "read " << read << ": " << failure.what();
      break;
    }
    if (text != "first content" && text != "second content") {
      ADD_FAILURE() << "read " << read << ": " << text;
      break;
    }
  }
  stop = true;
  replacer.join();
}

#ifdef _WIN32
// An archive that another program holds open for itself gives the system's own reason.
TEST_F(ReadersTest, AnArchiveHeldByAnotherProgramGivesTheSystemsReason) {
  const std::string zip_path = path_of("held.zip");
  write_zip(zip_path, {{"ARTLEV.txt", "content"}});
  const HANDLE held = CreateFileW(native(zip_path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  char text[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 ERROR_SHARING_VIOLATION, 0, text, sizeof text, nullptr);
  std::string reason = text;
  while (!reason.empty() &&
         (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
    reason.pop_back();
  EXPECT_EQ(failure_of([&] { read_artlev_from_zip(zip_path); }),
            "Cannot open ZIP file '" + zip_path + "': " + reason);
  CloseHandle(held);
  EXPECT_EQ(read_artlev_from_zip(zip_path), "content");
}
#endif

TEST_F(ReadersTest, ArchiveFailuresNameThePathAndTheReason) {
  const std::string text_path = path_of("conditions.icc");
  write_bytes(text_path, "GROUP1              ARTICLE-1\r\n");
  const std::string missing_path = path_of("missing.zip");
  struct Case {
    std::string path;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {text_path, "Not a zip archive"},
      {missing_path, "No such file or directory"},
      {utf8(folder_), "Is a directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of([&] { read_artlev_from_zip(c.path); }),
              "Cannot open ZIP file '" + c.path + "': " + c.reason);
  }
}

TEST_F(ReadersTest, ReadsAndDecodesTextFiles) {
  struct Case {
    std::string file_name;
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty.icc", "", ""},
      {"utf8.txt",
       "\xEF\xBB\xBF"
       "caf\xC3\xA9\r\n",
       "caf\xC3\xA9\r\n"},
      {"cp1252.icc", "caf\xE9 \x85", "caf\xC3\xA9 \xE2\x80\xA6"},
      {"prijzen \xC3\xA9\xC3\xA9n.txt", std::string(100000, 'x'), std::string(100000, 'x')},
  };
  for (const Case& c : cases) {
    write_bytes(path_of(c.file_name), c.bytes);
    EXPECT_EQ(read_text_file(path_of(c.file_name)), c.text) << c.file_name;
  }
}

TEST_F(ReadersTest, TextFileFailuresNameThePathAndTheReason) {
  const std::string missing_path = path_of("missing.icc");
  EXPECT_EQ(failure_of([&] { read_text_file(missing_path); }),
            "Cannot read file '" + missing_path + "': No such file or directory");
  EXPECT_EQ(failure_of([&] { read_text_file(utf8(folder_)); }),
            "Cannot read file '" + utf8(folder_) + "': Is a directory");
}

}  // namespace
}  // namespace mardevin
