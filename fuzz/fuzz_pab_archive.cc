// Fuzz target: arbitrary bytes read as a PAB archive (written to an in-memory file, then
// read by read_artlev_from_zip through its /proc/self/fd path, so that a crash leaves no
// file behind).
//
// Checks: a failure is one non-empty line; no file descriptor stays open on any path; an
// archive that libzip's consistency check refuses is refused; when libzip can list the
// archive so checked, the reader picks the same member as a reference search by base name
// (counted in characters), fails with the not-found text exactly when there is none, and
// returns only what libzip's checked reading gives: that member's bytes, identical, decoded
// as the reference decodes them. A member that the checked reading gives whole is refused
// only as sharing bytes with another entry or with the central directory, which libzip's
// check lets pass and which a reading of the records of its own here must confirm.

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/reference.h"
#include "tradefiles/readers.h"

using namespace mardevin;
using namespace mardevin::fuzz;

namespace {

constexpr std::string_view NOT_FOUND = "ARTLEV.txt was not found in the ZIP file.";
constexpr std::u32string_view TARGET = U"artlev.txt";

int archive_fd = -1;
std::string archive_path;

int open_descriptor_count() {
  int count = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (readdir(fds) != nullptr) ++count;
    closedir(fds);
  }
  return count;
}

bool is_separator(char32_t c) { return c == U'/' || c == U'\\'; }

char32_t ascii_lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }

std::size_t find_separator(std::u32string_view name, std::size_t from) {
  for (std::size_t i = from; i < name.size(); ++i) {
    if (is_separator(name[i])) return i;
  }
  return std::u32string_view::npos;
}

bool starts_with_long_unc(std::u32string_view name) {
  constexpr std::u32string_view LONG_UNC = U"//?/unc/";
  if (name.size() < LONG_UNC.size()) return false;
  for (std::size_t i = 0; i < LONG_UNC.size(); ++i) {
    const bool same =
        LONG_UNC[i] == U'/' ? is_separator(name[i]) : ascii_lower(name[i]) == LONG_UNC[i];
    if (!same) return false;
  }
  return true;
}

// The base name of a member name, by characters: network or drive prefix set aside, then
// everything after the last "/" or "\".
std::u32string_view reference_base_name(std::u32string_view name) {
  std::u32string_view rest = name;
  if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) {
    const std::size_t server_end = find_separator(name, starts_with_long_unc(name) ? 8 : 2);
    if (server_end == std::u32string_view::npos) return {};
    const std::size_t share_end = find_separator(name, server_end + 1);
    if (share_end == std::u32string_view::npos) return {};
    rest = name.substr(share_end);
  } else if (name.size() >= 2 && !is_separator(name[0]) && name[1] == U':') {
    rest = name.substr(2);
  }
  const std::size_t last = rest.find_last_of(U"/\\");
  return last == std::u32string_view::npos ? rest : rest.substr(last + 1);
}

bool is_target(std::u32string_view base_name) {
  if (base_name.size() != TARGET.size()) return false;
  for (std::size_t i = 0; i < TARGET.size(); ++i) {
    if (ascii_lower(base_name[i]) != TARGET[i]) return false;
  }
  return true;
}

std::uint64_t little_endian(std::string_view bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Whether the entry `target` shares a byte with another entry or lies (with its local header
// and data) into the central directory, read from the archive's records as the ZIP format
// lays them out: the end record whose comment ends the file, the ZIP64 end record where its
// locator stands before it, every central header with its ZIP64 values, every local header.
// Nothing where these records do not give the entries that `archive` lists (by name and
// compressed size), so that the answer is about the archive that libzip read.
std::optional<bool> shares_bytes(std::string_view zip, zip_t* archive, zip_uint64_t target) {
  constexpr std::size_t END = 22, LOCATOR = 20, END64 = 56, CENTRAL = 46, LOCAL = 30;
  if (zip.size() < END) return std::nullopt;
  std::optional<std::size_t> end;
  for (std::size_t at = zip.size() - END + 1; at-- > 0 && zip.size() - at <= END + 0xFFFF;) {
    if (zip.substr(at, 4) == "PK\x05\x06" &&
        at + END + little_endian(zip, at + 20, 2) == zip.size()) {
      end = at;
      break;
    }
  }
  if (!end) return std::nullopt;
  std::uint64_t directory_size = little_endian(zip, *end + 12, 4);
  std::uint64_t directory = little_endian(zip, *end + 16, 4);
  if (*end >= LOCATOR && zip.substr(*end - LOCATOR, 4) == "PK\x06\x07") {
    const std::uint64_t record = little_endian(zip, *end - LOCATOR + 8, 8);
    if (zip.size() < END64 || record > zip.size() - END64 || zip.substr(record, 4) != "PK\x06\x06")
      return std::nullopt;
    directory_size = little_endian(zip, record + 40, 8);
    directory = little_endian(zip, record + 48, 8);
  }
  if (directory > zip.size() || directory_size > zip.size() - directory) return std::nullopt;

  struct Span {
    std::uint64_t begin, end;
  };
  std::vector<Span> spans;
  const auto entries = static_cast<zip_uint64_t>(zip_get_num_entries(archive, 0));
  std::uint64_t at = directory;
  for (zip_uint64_t i = 0; i < entries; ++i) {
    if (directory + directory_size - at < CENTRAL || zip.substr(at, 4) != "PK\x01\x02")
      return std::nullopt;
    const std::uint64_t name_length = little_endian(zip, at + 28, 2);
    const std::uint64_t extra_length = little_endian(zip, at + 30, 2);
    const std::uint64_t length =
        CENTRAL + name_length + extra_length + little_endian(zip, at + 32, 2);
    if (directory + directory_size - at < length) return std::nullopt;
    const char* libzip_name = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (libzip_name == nullptr || zip.substr(at + CENTRAL, name_length) != libzip_name ||
        zip_stat_index(archive, i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_COMP_SIZE))
      return std::nullopt;
    // ZIP64 values stand in the order size, compressed size, offset, each only where its
    // 32-bit field holds 0xFFFFFFFF.
    std::uint64_t values[3] = {little_endian(zip, at + 24, 4), little_endian(zip, at + 20, 4),
                               little_endian(zip, at + 42, 4)};
    for (std::uint64_t extra = at + CENTRAL + name_length;
         extra + 4 <= at + CENTRAL + name_length + extra_length;) {
      const std::uint64_t size = little_endian(zip, extra + 2, 2);
      if (little_endian(zip, extra, 2) == 1) {
        std::uint64_t value = extra + 4;
        for (std::uint64_t& field : values) {
          if (field != 0xFFFFFFFF) continue;
          if (value + 8 > extra + 4 + size) return std::nullopt;
          field = little_endian(zip, value, 8);
          value += 8;
        }
      }
      extra += 4 + size;
    }
    const std::uint64_t compressed = values[1], local = values[2];
    if (compressed != stat.comp_size) return std::nullopt;
    if (zip.size() < LOCAL || local > zip.size() - LOCAL || zip.substr(local, 4) != "PK\x03\x04")
      return std::nullopt;
    const std::uint64_t data =
        local + LOCAL + little_endian(zip, local + 26, 2) + little_endian(zip, local + 28, 2);
    if (data > zip.size() || compressed > zip.size() - data) return std::nullopt;
    spans.push_back({local, data + compressed});
    at += length;
  }
  if (at != directory + directory_size || target >= spans.size()) return std::nullopt;
  const Span mine = spans[target];
  if (mine.end > directory) return true;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i != target && spans[i].begin < mine.end && mine.begin < spans[i].end) return true;
  }
  return false;
}

// What a libzip search finds in the archive opened with its consistency check (and, where
// that fails only on two entries of the same name, opened again without it): whether it
// opened, whether the listing worked, the target's index, and its bytes when they could
// be read to the end.
struct ReferenceRead {
  bool opened = false;
  bool listed = false;
  std::optional<zip_uint64_t> target;
  std::optional<std::string> bytes;
  std::optional<bool> shares_bytes;  // the target's, where the records tell
};

ReferenceRead reference_read(const std::string& path, std::string_view zip) {
  ReferenceRead result;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr && error == ZIP_ER_EXISTS)
    archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return result;
  result.opened = true;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  result.listed = true;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    const auto characters = name ? strict_utf8_code_points(name) : std::nullopt;
    if (!characters) {  // a name that cannot be told: no comparison for this archive
      result.listed = false;
      break;
    }
    if (is_target(reference_base_name(*characters))) {
      result.target = static_cast<zip_uint64_t>(i);
      break;
    }
  }
  if (result.listed && result.target) {
    result.shares_bytes = shares_bytes(zip, archive, *result.target);
    if (zip_file_t* member = zip_fopen_index(archive, *result.target, 0)) {
      std::string bytes;
      char buffer[65536];
      zip_int64_t read;
      while ((read = zip_fread(member, buffer, sizeof buffer)) > 0) bytes.append(buffer, read);
      if (read == 0) result.bytes = std::move(bytes);
      zip_fclose(member);
    }
  }
  zip_discard(archive);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  archive_fd = memfd_create("mardevin-fuzz-pab", 0);
  if (archive_fd < 0) std::abort();
  archive_path = "/proc/self/fd/" + std::to_string(archive_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (ftruncate(archive_fd, 0) != 0) std::abort();
  for (std::size_t written = 0; written < size;) {
    const ssize_t count = pwrite(archive_fd, data + written, size - written, written);
    if (count <= 0) std::abort();
    written += static_cast<std::size_t>(count);
  }

  const int descriptors_before = open_descriptor_count();
  std::optional<std::string> text;
  std::string failure;
  try {
    text = read_artlev_from_zip(archive_path);
  } catch (const std::runtime_error& error) {
    failure = error.what();
    FUZZ_CHECK(!failure.empty(), "a failure has a text");
    FUZZ_CHECK(failure.find_first_of("\r\n") == std::string::npos, "a failure is one line");
  }
  FUZZ_CHECK(open_descriptor_count() == descriptors_before, "the archive is closed");
  if (text) FUZZ_CHECK(is_well_formed_utf8(*text), "the text is well-formed UTF-8");

  const ReferenceRead reference =
      reference_read(archive_path, std::string_view(reinterpret_cast<const char*>(data), size));
  if (!reference.opened) {
    FUZZ_CHECK(!text, "an archive that libzip's checked opening refuses is refused");
    return 0;
  }
  if (!reference.listed) return 0;
  FUZZ_CHECK((failure == NOT_FOUND) == !reference.target,
             "not found exactly when no member's base name is ARTLEV.txt");
  if (text) {
    FUZZ_CHECK(reference.bytes.has_value(), "the member read is readable with libzip's check");
    FUZZ_CHECK(*text == utf8_of(reference_decode(*reference.bytes)),
               "the text is libzip's checked reading of the member, decoded");
  } else if (reference.bytes) {
    FUZZ_CHECK(failure == "Cannot open ZIP file '" + archive_path + "': Zip archive inconsistent",
               "a member that libzip's checked reading gives whole is refused only as sharing "
               "bytes with another entry");
    FUZZ_CHECK(reference.shares_bytes != false,
               "a member that libzip's checked reading gives whole and that shares no byte with "
               "another entry or the central directory is read");
  }
  return 0;
}
