#include "tradefiles/readers.h"

#include <isa-l/igzip_lib.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "tradefiles/decode.h"
#include "tradefiles/huge_pages.h"

namespace mardevin {
namespace {

// For content beyond the size that the archive or the file system first reported.
constexpr std::size_t READ_CHUNK = 4096;
// Deflate's largest expansion of compressed data.
constexpr zip_uint64_t MAX_EXPANSION = 1032;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct MemberCloser {
  void operator()(zip_file_t* member) const { zip_fclose(member); }
};
using Member = std::unique_ptr<zip_file_t, MemberCloser>;

// `name` for a one-line message: control characters (a member name may hold a line
// break) become "?".
std::string printable(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

[[noreturn]] void fail_zip_open(const std::string& zip_path, const std::string& reason) {
  throw std::runtime_error("Cannot open ZIP file '" + printable(zip_path) + "': " + reason);
}

[[noreturn]] void fail_member(const std::string& member_name, const std::string& zip_path,
                              const std::string& reason) {
  throw std::runtime_error("Cannot read '" + printable(member_name) + "' from ZIP file '" +
                           printable(zip_path) + "': " + reason);
}

[[noreturn]] void fail_file(const std::string& path, const std::string& reason) {
  throw std::runtime_error("Cannot read file '" + printable(path) + "': " + reason);
}

std::filesystem::path native_path(const std::string& utf8_path) {
  return std::filesystem::path(std::u8string(utf8_path.begin(), utf8_path.end()));
}

// The status of the file at `path`, with the platform's reason passed to `fail` when it
// is missing, cannot be looked at, or is a folder.
template <typename Fail>
std::filesystem::file_status status_of_file(const std::filesystem::path& path, Fail fail) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error) fail(error.message());
  if (std::filesystem::is_directory(status)) {
    fail(std::make_error_code(std::errc::is_a_directory).message());
  }
  return status;
}

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The position of the first separator at or after `from`, or npos.
std::size_t find_separator(std::string_view name, std::size_t from) {
  for (std::size_t i = from; i < name.size(); ++i) {
    if (is_separator(name[i])) return i;
  }
  return std::string_view::npos;
}

// Whether `name` begins with //?/UNC/, in any letter case and with either separator.
bool has_long_unc_prefix(std::string_view name) {
  constexpr std::string_view LONG_UNC = "//?/unc/";
  if (name.size() < LONG_UNC.size()) return false;
  for (std::size_t i = 0; i < LONG_UNC.size(); ++i) {
    const bool same =
        LONG_UNC[i] == '/' ? is_separator(name[i]) : ascii_lower(name[i]) == LONG_UNC[i];
    if (!same) return false;
  }
  return true;
}

// The bytes of the UTF-8 character that `text` starts with (1 for an empty text).
std::size_t first_character_length(std::string_view text) {
  if (text.empty()) return 1;
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::min(length, text.size());
}

// The size that the central directory claims for a member, but no more than compressed
// data of the archive's own size can hold, so that a damaged or hostile entry cannot claim
// gigabytes: beyond that bound the content is read on and grows as it comes.
zip_uint64_t bounded_size(const zip_stat_t& stat, zip_uint64_t archive_size) {
  zip_uint64_t compressed = archive_size;
  if (stat.valid & ZIP_STAT_COMP_SIZE) compressed = std::min(compressed, stat.comp_size);
  zip_uint64_t expected = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
  if (compressed < (UINT64_MAX - READ_CHUNK) / MAX_EXPANSION)
    expected = std::min(expected, compressed * MAX_EXPANSION + READ_CHUNK);
  return expected;
}

// A buffer of `size` bytes for a member's content.
std::string member_buffer(zip_uint64_t size, const std::string& member_name,
                          const std::string& zip_path) {
  std::string content;
  try {
    content.reserve(static_cast<std::size_t>(size));
    advise_huge_pages(content.data(), content.capacity());  // before resize first writes it
    const BackHalfPrefault prefault(content.data(), content.capacity());
    content.resize(static_cast<std::size_t>(size));
  } catch (const std::exception&) {  // a size beyond memory, or a damaged entry
    fail_member(member_name, zip_path, "Not enough memory for " + std::to_string(size) + " bytes");
  }
  return content;
}

// Whether the member is plain deflate with the CRC-32 and sizes that checking it needs.
bool is_plain_deflate(const zip_stat_t& stat) {
  constexpr zip_uint64_t NEEDED = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                  ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  return (stat.valid & NEEDED) == NEEDED && stat.comp_method == ZIP_CM_DEFLATE &&
         stat.encryption_method == ZIP_EM_NONE;
}

// The whole content of a deflated member, inflated by ISA-L, several times faster than
// zlib: libzip hands over the compressed bytes, and the CRC-32 is checked here against the
// central directory, as libzip checks it (a size claimed wrongly is no error there either).
// Nothing when the compressed bytes cannot be read as the central directory claims them:
// libzip's own reading then takes over, with its own messages.
std::optional<std::string> read_deflated_member(zip_t* archive, zip_uint64_t index,
                                                const zip_stat_t& stat,
                                                const std::string& member_name,
                                                const std::string& zip_path,
                                                zip_uint64_t archive_size) {
  if (stat.comp_size > archive_size) return std::nullopt;
  std::string compressed;
  {
    const Member member(zip_fopen_index(archive, index, ZIP_FL_COMPRESSED));
    if (!member) return std::nullopt;
    compressed = member_buffer(stat.comp_size, member_name, zip_path);
    std::size_t filled = 0;
    while (filled < compressed.size()) {
      const zip_int64_t count =
          zip_fread(member.get(), compressed.data() + filled, compressed.size() - filled);
      if (count <= 0) return std::nullopt;
      filled += static_cast<std::size_t>(count);
    }
  }

  std::string content = member_buffer(bounded_size(stat, archive_size), member_name, zip_path);
  const auto state = std::make_unique<inflate_state>();
  isal_inflate_init(state.get());
  state->crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate, with the CRC-32 of the output
  std::size_t consumed = 0;
  std::size_t filled = 0;
  // libzip ends a member where its stream or its data ends or where the claimed size is
  // reached, whichever comes first; so does this.
  while (state->block_state != ISAL_BLOCK_FINISH && filled < stat.size) {
    // ISA-L counts in 32 bits: input and output are handed over in pieces.
    if (state->avail_in == 0) {
      // Data that ends before its last block ends the member too, as in libzip; the CRC-32
      // then tells whether what came out is whole.
      if (consumed == compressed.size()) break;
      const std::size_t piece = std::min<std::size_t>(compressed.size() - consumed, UINT32_MAX);
      state->next_in = reinterpret_cast<std::uint8_t*>(compressed.data() + consumed);
      state->avail_in = static_cast<std::uint32_t>(piece);
      consumed += piece;
    }
    if (filled == content.size()) content.resize(content.size() + content.size() / 2 + READ_CHUNK);
    const std::size_t room = std::min<std::size_t>(
        {content.size() - filled, static_cast<std::size_t>(stat.size - filled), UINT32_MAX});
    state->next_out = reinterpret_cast<std::uint8_t*>(content.data() + filled);
    state->avail_out = static_cast<std::uint32_t>(room);
    const int status = isal_inflate(state.get());
    filled += room - state->avail_out;
    if (status < 0) fail_member(member_name, zip_path, zip_error_text(ZIP_ER_COMPRESSED_DATA));
  }
  content.resize(filled);
  if (state->crc != stat.crc) fail_member(member_name, zip_path, zip_error_text(ZIP_ER_CRC));
  return content;
}

// The whole content of one archive member. Other methods than deflate go through libzip,
// which is read until the member ends, so that it checks the CRC-32 and the size against
// the central directory.
std::string read_member(zip_t* archive, zip_uint64_t index, const std::string& member_name,
                        const std::string& zip_path, zip_uint64_t archive_size) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) {
    fail_member(member_name, zip_path, zip_strerror(archive));
  }
  if (is_plain_deflate(stat)) {
    if (auto content =
            read_deflated_member(archive, index, stat, member_name, zip_path, archive_size))
      return std::move(*content);
  }

  const Member member(zip_fopen_index(archive, index, 0));
  if (!member) fail_member(member_name, zip_path, zip_strerror(archive));
  std::string content = member_buffer(bounded_size(stat, archive_size), member_name, zip_path);
  std::size_t filled = 0;
  while (filled < content.size()) {
    const zip_int64_t count =
        zip_fread(member.get(), content.data() + filled, content.size() - filled);
    if (count < 0) fail_member(member_name, zip_path, zip_file_strerror(member.get()));
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  content.resize(filled);
  // Read on to the end: only there does libzip compare the CRC-32 and the size.
  char rest[READ_CHUNK];
  for (;;) {
    const zip_int64_t count = zip_fread(member.get(), rest, sizeof rest);
    if (count < 0) fail_member(member_name, zip_path, zip_file_strerror(member.get()));
    if (count == 0) break;
    content.append(rest, static_cast<std::size_t>(count));
  }
  return content;
}

std::string read_artlev_member(const std::string& zip_path) {
  const std::filesystem::path archive_path = native_path(zip_path);
  status_of_file(archive_path, [&](const std::string& reason) { fail_zip_open(zip_path, reason); });
  std::error_code size_error;
  std::uintmax_t archive_size = std::filesystem::file_size(archive_path, size_error);
  if (size_error) archive_size = UINTMAX_MAX;  // a device or pipe: no bound from it
  int error_code = 0;
  const Archive archive(zip_open(zip_path.c_str(), ZIP_RDONLY, &error_code));
  if (!archive) fail_zip_open(zip_path, zip_error_text(error_code));

  const zip_int64_t entry_count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < entry_count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    if (name == nullptr) fail_zip_open(zip_path, zip_strerror(archive.get()));
    if (equals_ignoring_ascii_case(member_base_name(name), TARGET_FILE)) {
      return read_member(archive.get(), index, name, zip_path, archive_size);
    }
  }
  throw std::runtime_error(std::string(TARGET_FILE) + " was not found in the ZIP file.");
}

}  // namespace

std::string_view member_base_name(std::string_view name) {
  std::string_view rest = name;
  if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) {
    // A network name: the prefix runs to the separator after server and share.
    const std::size_t search_from = has_long_unc_prefix(name) ? 8 : 2;
    const std::size_t after_server = find_separator(name, search_from);
    if (after_server == std::string_view::npos) return {};
    const std::size_t after_share = find_separator(name, after_server + 1);
    if (after_share == std::string_view::npos) return {};
    rest = name.substr(after_share);
  } else if (const std::size_t first = first_character_length(name);
             name.size() > first && !is_separator(name[0]) && name[first] == ':') {
    rest = name.substr(first + 1);  // a drive: any one character and a colon
  }
  std::size_t last_separator = std::string_view::npos;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (is_separator(rest[i])) last_separator = i;
  }
  return last_separator == std::string_view::npos ? rest : rest.substr(last_separator + 1);
}

std::string read_artlev_from_zip(const std::string& zip_path) {
  // The archive is closed when read_artlev_member returns, before decoding.
  return decode_trade_text(read_artlev_member(zip_path));
}

std::string read_text_file(const std::string& path) {
  const std::filesystem::path file_path = native_path(path);
  std::string bytes;
  {
    const auto status =
        status_of_file(file_path, [&](const std::string& reason) { fail_file(path, reason); });
    // A device or pipe reports no size; it is read to its end like a file that grew.
    std::uintmax_t size = 0;
    if (std::filesystem::is_regular_file(status)) {
      std::error_code error;
      size = std::filesystem::file_size(file_path, error);
      if (error) fail_file(path, error.message());
    }

    errno = 0;
    std::ifstream file(file_path, std::ios::binary);
    if (!file) {
      fail_file(path, errno != 0 ? std::generic_category().message(errno)
                                 : std::string("The file cannot be opened"));
    }
    try {
      bytes.reserve(static_cast<std::size_t>(size));
      advise_huge_pages(bytes.data(), bytes.capacity());
      bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::exception&) {
      fail_file(path, "Not enough memory for " + std::to_string(size) + " bytes");
    }
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::size_t filled = static_cast<std::size_t>(file.gcount());
    // A file that grew since its size was taken (or reports none) is read to its end.
    while (file && file.peek() != std::ifstream::traits_type::eof()) {
      bytes.resize(filled + READ_CHUNK);
      file.read(bytes.data() + filled, READ_CHUNK);
      filled += static_cast<std::size_t>(file.gcount());
    }
    if (file.bad()) {
      fail_file(path,
                errno != 0 ? std::generic_category().message(errno) : std::string("Read error"));
    }
    bytes.resize(filled);
  }  // the file is closed here, before decoding
  return decode_trade_text(std::move(bytes));
}

}  // namespace mardevin
