#include "tradefiles/readers.h"

#include <isa-l/igzip_lib.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/windows_error.h"
#include "tradefiles/decode.h"
#include "tradefiles/huge_pages.h"
#include "tradefiles/line_pieces.h"
#include "tradefiles/printable.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mardevin {
namespace {

// For content beyond the size that the archive or the file system first reported.
constexpr std::size_t READ_CHUNK = 4096;
// Deflate's largest expansion of compressed data.
constexpr zip_uint64_t MAX_EXPANSION = 1032;
// Content is inflated in pieces of at most this size while an observer watches, so that it
// sees the content early and often.
constexpr std::size_t INFLATE_PIECE = std::size_t{1} << 20;
// Compressed data is read in pieces of this size: a piece inflates to some megabytes of
// trade text, and a window holds this buffer beside the whole text.
constexpr std::size_t COMPRESSED_PIECE = std::size_t{256} << 10;
// Smaller members are not shown to an observer: they are read in a moment anyway.
constexpr zip_uint64_t MIN_OBSERVED_SIZE = std::uint64_t{1} << 20;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct MemberCloser {
  void operator()(zip_file_t* member) const { zip_fclose(member); }
};
using Member = std::unique_ptr<zip_file_t, MemberCloser>;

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

// Little-endian fields of ZIP records.
std::uint64_t le(const char* bytes, int byte_count) {
  std::uint64_t value = 0;
  for (int i = byte_count - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

std::string errno_text(int error) { return std::generic_category().message(error); }

// The archive, opened once for one read: its central directory is checked and libzip reads
// it through this same open file, so that both see one file even where the name is given
// to another meanwhile (as a sync client replaces files).
class ArchiveFile {
 public:
  explicit ArchiveFile(const std::string& zip_path) : zip_path_(zip_path) {
    const std::filesystem::path path = native_path(zip_path);
#ifdef _WIN32
    // Shared every way, so that the archive opens wherever another program lets it be
    // read; a program that holds it exclusively gives the system's sharing violation.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // A missing file reads the same as on every other platform.
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        fail_zip_open(zip_path, errno_text(ENOENT));
      fail_zip_open(zip_path, windows_error_text(error));
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      fail_zip_open(zip_path, windows_error_text(error));
    }
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      CloseHandle(handle);
      fail_zip_open(zip_path, errno_text(EISDIR));
    }
    size_ = static_cast<std::uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
    descriptor_ = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor_ < 0) {
      CloseHandle(handle);
      fail_zip_open(zip_path, errno_text(EMFILE));
    }
#else
    descriptor_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor_ < 0) fail_zip_open(zip_path, errno_text(errno));
    struct stat status;
    if (fstat(descriptor_, &status) != 0) {
      const int error = errno;
      close(descriptor_);
      fail_zip_open(zip_path, errno_text(error));
    }
    if (S_ISDIR(status.st_mode)) {
      close(descriptor_);
      fail_zip_open(zip_path, errno_text(EISDIR));
    }
    // A device or pipe: no bound from it.
    size_ = S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : UINT64_MAX;
#endif
  }
  ~ArchiveFile() {
#ifdef _WIN32
    _close(descriptor_);
#else
    close(descriptor_);
#endif
  }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // The size of the file, or UINT64_MAX for a device or pipe.
  std::uint64_t size() const { return size_; }

  // `count` bytes from `offset`, or nothing where the file holds fewer. On Windows only
  // before open_with_libzip, which then takes over the file's position.
  std::optional<std::string> bytes_at(std::uint64_t offset, std::size_t count) const {
    std::string bytes(count, '\0');
    std::size_t done = 0;
#ifdef _WIN32
    if (_lseeki64(descriptor_, static_cast<__int64>(offset), SEEK_SET) < 0) return std::nullopt;
#endif
    while (done < count) {
      constexpr std::size_t MAX_PIECE = std::size_t{1} << 30;
      const std::size_t piece = std::min(count - done, MAX_PIECE);
#ifdef _WIN32
      const int got = _read(descriptor_, bytes.data() + done, static_cast<unsigned>(piece));
#else
      const ssize_t got =
          pread(descriptor_, bytes.data() + done, piece, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
#endif
      if (got <= 0) return std::nullopt;
      done += static_cast<std::size_t>(got);
    }
    return bytes;
  }

  // The archive opened by libzip over this same file, with `flags`; nothing, with
  // `error_code` set, where libzip refuses it.
  zip_t* open_with_libzip(int flags, int& error_code) const {
    // libzip closes what it is given: a second descriptor of the same open file.
#ifdef _WIN32
    const int copy = _dup(descriptor_);
    std::FILE* stream = copy < 0 ? nullptr : _fdopen(copy, "rb");
#else
    const int copy = dup(descriptor_);
    std::FILE* stream = copy < 0 ? nullptr : fdopen(copy, "rb");
#endif
    if (stream == nullptr) {
      const int error = errno;
#ifdef _WIN32
      if (copy >= 0) _close(copy);
#else
      if (copy >= 0) close(copy);
#endif
      fail_zip_open(zip_path_, errno_text(error));
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_filep_create(stream, 0, -1, &error);
    if (source == nullptr) {
      std::fclose(stream);
      error_code = zip_error_code_zip(&error);
      zip_error_fini(&error);
      return nullptr;
    }
    zip_t* archive = zip_open_from_source(source, flags, &error);
    if (archive == nullptr) {
      zip_source_free(source);  // closes the stream
      error_code = zip_error_code_zip(&error);
    }
    zip_error_fini(&error);
    return archive;
  }

 private:
  const std::string& zip_path_;
  int descriptor_ = -1;
  std::uint64_t size_ = 0;
};

// One entry as the central directory places it: its name, and the bytes from its local
// header to the end of its compressed data.
struct EntrySpan {
  std::string name;
  std::uint64_t compressed_size = 0;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// The central directory of the archive `file` read on its own, as libzip reads it when it
// checks consistency: the end record whose comment ends the file, its ZIP64 record where a
// locator precedes it, every entry with its ZIP64 sizes and offset, and each entry's local
// header for the length of its name and extra field. Nothing when the records do not hold
// together: libzip refuses such an archive, or stands_alone does.
std::optional<std::vector<EntrySpan>> entry_spans(const ArchiveFile& file,
                                                  std::uint64_t& directory_offset) {
  constexpr std::size_t END_RECORD = 22;
  constexpr std::size_t LOCATOR = 20;
  constexpr std::size_t ZIP64_END_RECORD = 56;
  constexpr std::size_t CENTRAL_HEADER = 46;
  constexpr std::size_t LOCAL_HEADER = 30;
  constexpr std::uint64_t MAX_COMMENT = 0xFFFF;
  const std::uint64_t file_size = file.size();
  if (file_size < END_RECORD || file_size == UINT64_MAX) return std::nullopt;
  const std::uint64_t tail_offset = file_size - std::min(file_size, END_RECORD + MAX_COMMENT);
  const auto tail = file.bytes_at(tail_offset, static_cast<std::size_t>(file_size - tail_offset));
  if (!tail) return std::nullopt;
  // The last end record whose comment reaches exactly to the end of the file.
  std::size_t end = std::string::npos;
  for (std::size_t at = tail->size() - END_RECORD + 1; at-- > 0;) {
    if (tail->compare(at, 4, "PK\x05\x06") == 0 &&
        at + END_RECORD + le(tail->data() + at + 20, 2) == tail->size()) {
      end = at;
      break;
    }
  }
  if (end == std::string::npos) return std::nullopt;
  const std::uint64_t end_offset = tail_offset + end;
  std::uint64_t directory_size = le(tail->data() + end + 12, 4);
  directory_offset = le(tail->data() + end + 16, 4);
  if (end_offset >= LOCATOR) {
    const auto locator = file.bytes_at(end_offset - LOCATOR, LOCATOR);
    if (locator && locator->starts_with("PK\x06\x07")) {
      const auto record = file.bytes_at(le(locator->data() + 8, 8), ZIP64_END_RECORD);
      if (!record || !record->starts_with("PK\x06\x06")) return std::nullopt;
      directory_size = le(record->data() + 40, 8);
      directory_offset = le(record->data() + 48, 8);
    }
  }
  if (directory_offset > file_size || directory_size > file_size - directory_offset)
    return std::nullopt;
  const auto directory = file.bytes_at(directory_offset, static_cast<std::size_t>(directory_size));
  if (!directory) return std::nullopt;

  std::vector<EntrySpan> entries;
  for (std::size_t at = 0; at < directory->size();) {
    if (directory->size() - at < CENTRAL_HEADER) return std::nullopt;
    const char* header = directory->data() + at;
    if (std::string_view(header, 4) != "PK\x01\x02") return std::nullopt;
    const std::size_t name_length = le(header + 28, 2);
    const std::size_t extra_length = le(header + 30, 2);
    const std::size_t record_length =
        CENTRAL_HEADER + name_length + extra_length + le(header + 32, 2);
    if (directory->size() - at < record_length) return std::nullopt;
    EntrySpan entry;
    entry.name.assign(header + CENTRAL_HEADER, name_length);
    std::uint64_t size = le(header + 24, 4);
    entry.compressed_size = le(header + 20, 4);
    entry.begin = le(header + 42, 4);
    // The ZIP64 extra field holds, in this order, each of the three that is 0xFFFFFFFF here.
    std::string_view extra(header + CENTRAL_HEADER + name_length, extra_length);
    while (extra.size() >= 4) {
      const std::size_t length = std::min<std::size_t>(le(extra.data() + 2, 2), extra.size() - 4);
      if (le(extra.data(), 2) == 0x0001) {
        std::string_view values = extra.substr(4, length);
        for (std::uint64_t* field : {&size, &entry.compressed_size, &entry.begin}) {
          if (*field != 0xFFFFFFFF) continue;
          if (values.size() < 8) return std::nullopt;
          *field = le(values.data(), 8);
          values.remove_prefix(8);
        }
      }
      extra.remove_prefix(4 + length);
    }
    const auto local = file.bytes_at(entry.begin, LOCAL_HEADER);
    if (!local || !local->starts_with("PK\x03\x04")) return std::nullopt;
    const std::uint64_t data_begin =
        entry.begin + LOCAL_HEADER + le(local->data() + 26, 2) + le(local->data() + 28, 2);
    if (entry.compressed_size > file_size || data_begin > file_size - entry.compressed_size)
      return std::nullopt;
    entry.end = data_begin + entry.compressed_size;
    entries.push_back(std::move(entry));
    at += record_length;
  }
  return entries;
}

// Whether the entry `index` of the archive stands alone: its local header, its data and
// the central directory share no byte, and no other entry's bytes lie in its own. libzip's
// consistency check compares every local header with the central directory but lets entries
// overlap, so that one entry could take its data from inside another. The central directory
// as entry_spans read it, from the same open file, must list exactly the names and
// compressed sizes that libzip lists.
bool stands_alone(zip_t* archive, zip_uint64_t index,
                  const std::optional<std::vector<EntrySpan>>& entries,
                  std::uint64_t directory_offset) {
  if (!entries || entries->size() != static_cast<std::uint64_t>(zip_get_num_entries(archive, 0)))
    return false;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    const char* name = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
    if (name == nullptr || (*entries)[i].name != name ||
        zip_stat_index(archive, i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_COMP_SIZE) ||
        stat.comp_size != (*entries)[i].compressed_size)
      return false;
  }
  const EntrySpan& target = (*entries)[index];
  if (target.end > directory_offset) return false;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const EntrySpan& other = (*entries)[i];
    if (i != index && other.begin < target.end && target.begin < other.end) return false;
  }
  return true;
}

// Where a member's content is read and how it may grow.
struct MemberRead {
  const std::string& member_name;
  const std::string& zip_path;
  const ZipReadOptions& options;
  const ContentObserver& observer;  // may be empty
};

// A member's content while it is read. Address space is reserved for the size that the
// central directory claims, but no more than the compressed data can produce nor than the
// limit, and less where the system refuses that much; memory is only touched as the content
// arrives, the writable part growing ahead of it by its own size, but by no more than
// MAX_GROWTH at a time (each growth faulted in by a second thread where it is large), so
// that little lies touched ahead of an observer who gives back what it has read. The whole
// reservation is advised to take huge pages at once, which costs nothing until a page is
// touched but spares most page faults (advised piece by piece, the same read is a third
// slower). So an honest claim costs one allocation, and a false one no memory. Beyond the
// reservation the buffer doubles; beyond the limit the read fails with one line.
class MemberBuffer {
 public:
  MemberBuffer(zip_uint64_t claimed_size, zip_uint64_t compressed_size, const MemberRead& read)
      : read_(read) {
    zip_uint64_t reserved = std::min<zip_uint64_t>(claimed_size, read.options.max_member_size);
    if (compressed_size < (UINT64_MAX - READ_CHUNK) / MAX_EXPANSION)
      reserved = std::min(reserved, compressed_size * MAX_EXPANSION + READ_CHUNK);
    for (;; reserved /= 2) {
      try {
        content_.reserve(static_cast<std::size_t>(reserved));
        advise_huge_pages(content_.data(), content_.capacity());  // touches nothing yet
        return;
      } catch (const std::exception&) {  // no address space or commit for that much
        if (reserved <= MIN_GROWTH) fail_memory(reserved);
      }
    }
  }

  // The room for the next bytes, at least one byte of it: grows the buffer as needed.
  char* room() {
    if (filled_ == content_.size()) grow();
    return content_.data() + filled_;
  }
  std::size_t room_size() const { return content_.size() - filled_; }
  void add(std::size_t count) { filled_ += count; }
  std::size_t size() const { return filled_; }
  // The content so far; it stays in place while it fits the reservation.
  std::string_view content() const { return std::string_view(content_.data(), filled_); }
  bool reserved_for(std::size_t size) const { return content_.capacity() >= size; }

  // Whether one more byte would pass the limit.
  bool full() const { return filled_ >= read_.options.max_member_size; }
  [[noreturn]] void fail_too_large() const {
    fail_member(read_.member_name, read_.zip_path,
                "The member holds more than " + std::to_string(read_.options.max_member_size) +
                    " bytes, the most that is read");
  }

  std::string take() && {
    content_.resize(filled_);
    return std::move(content_);
  }

 private:
  // The smallest growth of the writable part, and the smallest reservation tried.
  static constexpr std::size_t MIN_GROWTH = std::size_t{64} << 10;
  static constexpr std::size_t MAX_GROWTH = std::size_t{32} << 20;

  [[noreturn]] void fail_memory(std::uint64_t size) const {
    fail_member(read_.member_name, read_.zip_path,
                "Not enough memory for " + std::to_string(size) + " bytes");
  }

  void grow() {
    if (full()) fail_too_large();
    const std::uint64_t limit = read_.options.max_member_size;
    std::uint64_t size = filled_ + std::clamp<std::uint64_t>(filled_, MIN_GROWTH, MAX_GROWTH);
    if (filled_ < content_.capacity()) {
      size = std::min<std::uint64_t>(size, content_.capacity());
    }
    size = std::min(size, limit);
    try {
      if (size > content_.capacity()) {
        const std::uint64_t doubled = std::max<std::uint64_t>(size, 2 * content_.capacity());
        content_.reserve(static_cast<std::size_t>(std::min(doubled, limit)));
        advise_huge_pages(content_.data(), content_.capacity());
      }
      char* const fresh = content_.data() + content_.size();
      const std::size_t fresh_size = static_cast<std::size_t>(size) - content_.size();
      const BackHalfPrefault prefault(fresh, fresh_size, read_.options.start_thread);
      content_.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      fail_memory(size);
    } catch (const std::length_error&) {
      fail_memory(size);
    }
  }

  const MemberRead& read_;
  std::string content_;  // size(): the bytes made writable so far
  std::size_t filled_ = 0;
};

// Whether the member is plain deflate with the CRC-32 and sizes that checking it needs.
bool is_plain_deflate(const zip_stat_t& stat) {
  constexpr zip_uint64_t NEEDED = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                  ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  return (stat.valid & NEEDED) == NEEDED && stat.comp_method == ZIP_CM_DEFLATE &&
         stat.encryption_method == ZIP_EM_NONE;
}

// The rule for taking ISA-L's inflation of a member instead of libzip's, several times
// faster than zlib's inflation in libzip. Its result must be exactly what libzip's checked
// reading gives, so it is kept only where nothing is left to interpretation:
//  - the archive was opened with libzip's consistency check, so the local header agrees
//    with the central directory, and the member stands alone (stands_alone);
//  - the member is deflated, unencrypted, with its sizes and CRC-32 known;
//  - its deflate stream ends with its final block exactly at the end of the compressed
//    data, having produced exactly the claimed size;
//  - the CRC-32 of everything it produced matches.
// Anything else (a stream that runs on or stops short, bytes after it, another CRC-32)
// is read again by libzip, whose result and error then decide.
bool inflation_is_exact(const inflate_state& state, std::size_t unread_input, std::size_t produced,
                        const zip_stat_t& stat) {
  return state.block_state == ISAL_BLOCK_FINISH && unread_input == 0 && produced == stat.size &&
         state.crc == stat.crc;
}

// Inflates the deflated member into `content`, reading the compressed data piece by
// piece, and showing the observer the content after every piece where `observed`; true
// where inflation_is_exact accepts the result.
bool inflate_member(zip_file_t* member, const zip_stat_t& stat, const MemberRead& read,
                    bool observed, MemberBuffer& content) {
  std::vector<char> input(
      static_cast<std::size_t>(std::min<zip_uint64_t>(stat.comp_size, COMPRESSED_PIECE)));
  const auto state = std::make_unique<inflate_state>();
  isal_inflate_init(state.get());
  state->crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate, with the CRC-32 of the output
  zip_uint64_t fetched = 0;            // compressed bytes read so far
  while (state->block_state != ISAL_BLOCK_FINISH) {
    if (state->avail_in == 0) {
      if (fetched == stat.comp_size) return false;  // the data ends early
      const std::size_t wanted =
          static_cast<std::size_t>(std::min<zip_uint64_t>(input.size(), stat.comp_size - fetched));
      const zip_int64_t count = zip_fread(member, input.data(), wanted);
      if (count <= 0) return false;
      fetched += static_cast<zip_uint64_t>(count);
      state->next_in = reinterpret_cast<std::uint8_t*>(input.data());
      state->avail_in = static_cast<std::uint32_t>(count);
    }
    if (content.size() > stat.size) return false;  // it runs on
    char* const room = content.room();
    // ISA-L counts in 32 bits: output is handed over in pieces.
    std::size_t piece = std::min<std::size_t>(
        {content.room_size(), static_cast<std::size_t>(stat.size + 1 - content.size()),
         UINT32_MAX});
    if (observed) piece = std::min(piece, INFLATE_PIECE);
    state->next_out = reinterpret_cast<std::uint8_t*>(room);
    state->avail_out = static_cast<std::uint32_t>(piece);
    const int status = isal_inflate(state.get());
    content.add(piece - state->avail_out);
    if (status < 0) return false;
    if (observed) read.observer.arrived(content.content(), static_cast<std::size_t>(stat.size));
  }
  // At the final block ISA-L hands back the input bytes that it had read ahead.
  const std::uint64_t unread = state->avail_in + (stat.comp_size - fetched);
  return inflation_is_exact(*state, unread, content.size(), stat);
}

// The whole content of a deflated member inflated by ISA-L, where inflation_is_exact
// accepts it. Where the content's reservation holds all of it in place, the observer is
// shown it while it arrives, and is handed the buffer if it is not the result after all.
std::optional<MemberBytes> read_deflated_member(zip_t* archive, zip_uint64_t index,
                                                const zip_stat_t& stat, const MemberRead& read,
                                                zip_uint64_t archive_size) {
  if (stat.comp_size > archive_size || stat.comp_size > read.options.max_member_size ||
      stat.size > read.options.max_member_size)
    return std::nullopt;
  const Member member(zip_fopen_index(archive, index, ZIP_FL_COMPRESSED));
  if (!member) return std::nullopt;

  // Room for one byte more than claimed, where a stream that runs on shows.
  MemberBuffer content(stat.size + 1, stat.comp_size, read);
  const bool observed = read.observer && stat.size >= MIN_OBSERVED_SIZE &&
                        content.reserved_for(static_cast<std::size_t>(stat.size + 1));
  bool exact = false;
  try {
    exact = inflate_member(member.get(), stat, read, observed, content);
  } catch (...) {
    if (observed) read.observer.abandoned(std::move(content).take());
    throw;
  }
  if (!exact) {
    if (observed) read.observer.abandoned(std::move(content).take());
    return std::nullopt;
  }
  return MemberBytes{std::move(content).take(), observed};
}

// The whole content of one archive member. Other methods than deflate, and a deflated
// member that inflation_is_exact does not accept, go through libzip, which is read until
// the member ends, so that it checks the CRC-32 against the central directory.
MemberBytes read_member(zip_t* archive, zip_uint64_t index, const MemberRead& read,
                        zip_uint64_t archive_size) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) {
    fail_member(read.member_name, read.zip_path, zip_strerror(archive));
  }
  // Opening the member as libzip reads it checks its encryption, so the faster path below
  // only starts where libzip would read on.
  const Member member(zip_fopen_index(archive, index, 0));
  if (!member) fail_member(read.member_name, read.zip_path, zip_strerror(archive));
  if (is_plain_deflate(stat) && stat.size > 0) {
    if (auto content = read_deflated_member(archive, index, stat, read, archive_size))
      return std::move(*content);
    // What an observer saw is void: libzip's reading below decides.
  }

  const zip_uint64_t claimed = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
  const zip_uint64_t compressed =
      (stat.valid & ZIP_STAT_COMP_SIZE) ? std::min(stat.comp_size, archive_size) : archive_size;
  MemberBuffer content(claimed, compressed, read);
  for (;;) {
    if (content.full()) {
      // Only a member that ends here is within the limit; libzip compares the CRC-32 at
      // the end.
      char probe[READ_CHUNK];
      const zip_int64_t count = zip_fread(member.get(), probe, sizeof probe);
      if (count < 0) fail_member(read.member_name, read.zip_path, zip_file_strerror(member.get()));
      if (count > 0) content.fail_too_large();
      break;
    }
    char* const room = content.room();
    const zip_int64_t count = zip_fread(member.get(), room, content.room_size());
    if (count < 0) fail_member(read.member_name, read.zip_path, zip_file_strerror(member.get()));
    if (count == 0) break;  // the end, where libzip has compared the CRC-32
    content.add(static_cast<std::size_t>(count));
  }
  return MemberBytes{std::move(content).take(), false};
}

// How a read of a member in pieces ended.
enum class PieceRead {
  exact,    // every piece handed over, every check passed
  refused,  // the faster inflation's result is not taken: libzip reads again
  again,    // the consumer asked for the content from its first byte again
};

// inflate_member's inflation handed over in pieces instead: the same reading of the
// compressed data and the same rule, the last piece only once inflation_is_exact accepts.
// Each piece's history lies right before the room it inflates into (LinePieces).
PieceRead inflate_member_pieces(zip_file_t* member, const zip_stat_t& stat, LinePieces& pieces) {
  std::vector<char> input(
      static_cast<std::size_t>(std::min<zip_uint64_t>(stat.comp_size, COMPRESSED_PIECE)));
  const auto state = std::make_unique<inflate_state>();
  isal_inflate_init(state.get());
  state->crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate, with the CRC-32 of the output
  zip_uint64_t fetched = 0;            // compressed bytes read so far
  while (state->block_state != ISAL_BLOCK_FINISH) {
    // With all the data read, ISA-L may still hold output that did not fit the room before.
    if (state->avail_in == 0 && fetched < stat.comp_size) {
      const std::size_t wanted =
          static_cast<std::size_t>(std::min<zip_uint64_t>(input.size(), stat.comp_size - fetched));
      const zip_int64_t count = zip_fread(member, input.data(), wanted);
      if (count <= 0) return PieceRead::refused;
      fetched += static_cast<zip_uint64_t>(count);
      state->next_in = reinterpret_cast<std::uint8_t*>(input.data());
      state->avail_in = static_cast<std::uint32_t>(count);
    }
    if (pieces.size() > stat.size) return PieceRead::refused;  // it runs on
    if (!pieces.make_room()) return PieceRead::again;
    // ISA-L counts in 32 bits: output is handed over in pieces.
    const std::size_t room = std::min<std::size_t>(
        {pieces.room_size(), static_cast<std::size_t>(stat.size + 1 - pieces.size()), UINT32_MAX});
    state->next_out = reinterpret_cast<std::uint8_t*>(pieces.room());
    state->avail_out = static_cast<std::uint32_t>(room);
    const int status = isal_inflate(state.get());
    const std::size_t produced = room - state->avail_out;
    pieces.add(produced);
    if (status < 0) return PieceRead::refused;
    if (produced == 0 && state->avail_in == 0 && fetched == stat.comp_size &&
        state->block_state != ISAL_BLOCK_FINISH)
      return PieceRead::refused;  // the data ends early
  }
  // At the final block ISA-L hands back the input bytes that it had read ahead.
  const std::uint64_t unread = state->avail_in + (stat.comp_size - fetched);
  if (!inflation_is_exact(*state, unread, static_cast<std::size_t>(pieces.size()), stat))
    return PieceRead::refused;
  return pieces.finish() ? PieceRead::exact : PieceRead::again;
}

// read_member's reading through libzip handed over in pieces instead, with its checks: the
// limit, and libzip's CRC-32 at the end.
PieceRead read_member_pieces_with_libzip(zip_file_t* member, const MemberRead& read,
                                         LinePieces& pieces) {
  for (;;) {
    if (pieces.size() >= read.options.max_member_size) {
      char probe[READ_CHUNK];
      const zip_int64_t count = zip_fread(member, probe, sizeof probe);
      if (count < 0) fail_member(read.member_name, read.zip_path, zip_file_strerror(member));
      if (count > 0) {
        fail_member(read.member_name, read.zip_path,
                    "The member holds more than " + std::to_string(read.options.max_member_size) +
                        " bytes, the most that is read");
      }
      break;
    }
    if (!pieces.make_room()) return PieceRead::again;
    const std::size_t room = static_cast<std::size_t>(
        std::min<std::uint64_t>(pieces.room_size(), read.options.max_member_size - pieces.size()));
    const zip_int64_t count = zip_fread(member, pieces.room(), room);
    if (count < 0) fail_member(read.member_name, read.zip_path, zip_file_strerror(member));
    if (count == 0) break;  // the end, where libzip has compared the CRC-32
    pieces.add(static_cast<std::size_t>(count));
  }
  return pieces.finish() ? PieceRead::exact : PieceRead::again;
}

// read_member in pieces: the same ways, in the same order, with the same failures. Each
// way opens the member again for each read from its first byte.
void read_member_pieces(zip_t* archive, zip_uint64_t index, const MemberRead& read,
                        zip_uint64_t archive_size, const PieceSink& sink, LinePieces& pieces) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) {
    fail_member(read.member_name, read.zip_path, zip_strerror(archive));
  }
  const auto open = [&](zip_flags_t flags) {
    Member member(zip_fopen_index(archive, index, flags));
    if (!member && flags == 0) fail_member(read.member_name, read.zip_path, zip_strerror(archive));
    return member;
  };
  Member member = open(0);  // checks the encryption, as read_member does
  if (is_plain_deflate(stat) && stat.size > 0 && stat.comp_size <= archive_size &&
      stat.comp_size <= read.options.max_member_size && stat.size <= read.options.max_member_size) {
    // As read_deflated_member decides to show it an observer: large, and reserved whole.
    const bool expands_within_bound = stat.comp_size >= (UINT64_MAX - READ_CHUNK) / MAX_EXPANSION ||
                                      stat.size < stat.comp_size * MAX_EXPANSION + READ_CHUNK;
    const bool observable = stat.size >= MIN_OBSERVED_SIZE && expands_within_bound &&
                            stat.size < read.options.max_member_size;
    PieceRead result = PieceRead::again;
    while (result == PieceRead::again) {
      const Member compressed = open(ZIP_FL_COMPRESSED);
      if (!compressed) {
        result = PieceRead::refused;
        break;
      }
      if (sink.started) sink.started(stat.size, observable);
      result = inflate_member_pieces(compressed.get(), stat, pieces);
    }
    if (result == PieceRead::exact) return;
    pieces.start_over();
    if (sink.start_over) sink.start_over();  // libzip's reading below decides
  }
  const zip_uint64_t claimed = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
  for (;; member = open(0)) {
    if (sink.started) sink.started(claimed, false);
    if (read_member_pieces_with_libzip(member.get(), read, pieces) == PieceRead::exact) return;
  }
}

// The archive at `zip_path` opened with libzip's consistency check: every local header
// must agree with the central directory, and the archive must end where its end record
// says. An archive whose only fault there is two entries of the same full name passed
// every check before that one, and is opened again without it (the first of them is read).
Archive open_checked(const ArchiveFile& file, const std::string& zip_path) {
  int error_code = 0;
  zip_t* archive = file.open_with_libzip(ZIP_RDONLY | ZIP_CHECKCONS, error_code);
  if (archive == nullptr && error_code == ZIP_ER_EXISTS)
    archive = file.open_with_libzip(ZIP_RDONLY, error_code);
  if (archive == nullptr) fail_zip_open(zip_path, zip_error_text(error_code));
  return Archive(archive);
}

// The ARTLEV member read whole, or handed to `sink` through `pieces` where there are
// those (and the result is empty).
MemberBytes read_artlev_member(const std::string& zip_path, const ZipReadOptions& options,
                               const ContentObserver& observer, const PieceSink* sink = nullptr,
                               LinePieces* pieces = nullptr) {
  const ArchiveFile file(zip_path);
  const std::uint64_t archive_size = file.size();
  // The central directory as read on its own, before libzip takes over the file.
  std::uint64_t directory_offset = 0;
  const std::optional<std::vector<EntrySpan>> entries = entry_spans(file, directory_offset);
  const Archive archive = open_checked(file, zip_path);

  const zip_int64_t entry_count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < entry_count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    if (name == nullptr) fail_zip_open(zip_path, zip_strerror(archive.get()));
    if (equals_ignoring_ascii_case(member_base_name(name), TARGET_FILE)) {
      if (!stands_alone(archive.get(), index, entries, directory_offset))
        fail_zip_open(zip_path, zip_error_text(ZIP_ER_INCONS));
      const std::string member_name = name;
      const MemberRead read{member_name, zip_path, options, observer};
      if (sink == nullptr) return read_member(archive.get(), index, read, archive_size);
      read_member_pieces(archive.get(), index, read, archive_size, *sink, *pieces);
      return {};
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

std::string read_artlev_from_zip(const std::string& zip_path, const ZipReadOptions& options) {
  // The archive is closed when read_artlev_member returns, before decoding.
  return decode_trade_text(read_artlev_member(zip_path, options, {}).bytes);
}

MemberBytes read_artlev_bytes_from_zip(const std::string& zip_path, const ContentObserver& observer,
                                       const ZipReadOptions& options) {
  return read_artlev_member(zip_path, options, observer);
}

void read_artlev_pieces_from_zip(const std::string& zip_path, const PieceSink& sink,
                                 const ZipReadOptions& options) {
  LinePieces pieces(options.piece_size, 1, sink.piece);
  read_artlev_member(zip_path, options, {}, &sink, &pieces);
}

void read_artlev_pieces_into(const std::string& zip_path, LinePieces& pieces, const PieceSink& sink,
                             const ZipReadOptions& options) {
  pieces.start_over();
  read_artlev_member(zip_path, options, {}, &sink, &pieces);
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
