#pragma once
// ZipWriter writes a ZIP package into an open file: parts compressed with deflate, each
// after its local header, then the central directory. A part is either given whole
// (add_part) or streamed (begin_part, write, end_part); a streamed part is compressed on
// several threads while its bytes arrive, and its local header is completed afterwards by
// seeking back, so the file needs no data descriptors.
//
// ZIP64 records appear only where a size or offset reaches 4 GiB (the threshold can be
// lowered for tests): LibreOffice refuses ZIP64 sizes that are not needed. A streamed
// part's sizes are unknown while its local header is written, so begin_part takes an upper
// bound of its size; when the bound reaches the threshold, the local header keeps room for
// a ZIP64 field as a padding field, which becomes the ZIP64 field only if the final sizes
// need it. So a part's local header and its central directory entry always agree on ZIP64
// and on the version needed to extract, which Excel requires.
//
// A streamed part may begin with a head that is only final once the part ends (a count
// known at the end, say). The head is stored uncompressed, as a stored deflate block, and
// end_part writes its final form, of the same length, in its place.
//
// Threads: one thread uses a ZipWriter. Failures: a file that cannot be written throws
// std::runtime_error with the system's reason; the file is then incomplete.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/parallel_deflate.h"

namespace mardevin::xlsx {

class ZipWriter {
 public:
  // Sizes and offsets from this value on are stored in ZIP64 fields.
  static constexpr std::uint64_t ZIP64_THRESHOLD = 0xFFFFFFFF;

  // Writes to `file`, open for binary writing at its start and seekable; it is not closed
  // here. `threads` as for ParallelDeflate.
  explicit ZipWriter(std::FILE* file, std::uint64_t zip64_threshold = ZIP64_THRESHOLD,
                     unsigned threads = 0);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  void add_part(std::string_view name, std::string_view content);

  // Starts a part whose content arrives through write(); `size_bound` is at least its size.
  // The part begins with `head` (at most MAX_HEAD_SIZE bytes), which end_part may replace.
  void begin_part(std::string_view name, std::uint64_t size_bound, std::string_view head = {});
  void write(std::string_view bytes);
  // The same in place, as ParallelDeflate::input() and wrote(): append the part's next
  // bytes to part_input(), then call part_written().
  std::string& part_input() { return streaming_->input(); }
  void part_written() { streaming_->wrote(); }
  // `final_head`, when not empty, takes the place of the head: it must be as long.
  void end_part(std::string_view final_head = {});

  // The longest head: one stored deflate block.
  static constexpr std::size_t MAX_HEAD_SIZE = 0xFFFF;

  // Writes the central directory and the end records, and flushes the file.
  void finish();

 private:
  struct Entry {
    std::string name;
    std::uint64_t offset = 0;  // of the local header
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint32_t crc32 = 0;
    // The local header has an extra field of room for ZIP64 sizes: the ZIP64 field where
    // the sizes need it, else padding.
    bool local_room = false;
  };

  bool needs_zip64(std::uint64_t value) const { return value >= zip64_threshold_; }
  bool sizes_need_zip64(const Entry& entry) const {
    return needs_zip64(entry.uncompressed_size) || needs_zip64(entry.compressed_size);
  }
  // Whether the entry needs ZIP64 anywhere: its version needed, the same in both headers.
  bool entry_needs_zip64(const Entry& entry) const {
    return sizes_need_zip64(entry) || needs_zip64(entry.offset);
  }
  void write_local_header(const Entry& entry);
  void write_bytes(std::string_view bytes);
  // The pieces one after another, in one system call where the platform has one for that.
  void write_pieces(std::span<const std::string_view> pieces);
  void start_write_back();
  void seek(std::uint64_t offset);

  std::FILE* file_;
  std::uint64_t zip64_threshold_;
  unsigned threads_;
  std::uint64_t offset_ = 0;        // bytes written so far
  std::uint64_t written_back_ = 0;  // bytes before this are on their way to disk
  std::vector<Entry> entries_;
  std::unique_ptr<ParallelDeflate> streaming_;  // the part being streamed
  std::string head_;                            // the streamed part's head, as first written
  std::uint64_t head_offset_ = 0;               // and where it lies
};

}  // namespace mardevin::xlsx
