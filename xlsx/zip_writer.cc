#include "xlsx/zip_writer.h"

#include <fcntl.h>
#ifndef _WIN32
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace mardevin::xlsx {
namespace {

constexpr std::uint32_t LOCAL_HEADER_SIGNATURE = 0x04034b50;
constexpr std::uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014b50;
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::uint16_t ZIP64_EXTRA_ID = 0x0001;
// The room for ZIP64 sizes in a local header: an extra field of 16 data bytes.
constexpr std::uint16_t LOCAL_ROOM_DATA_SIZE = 16;
// Room that turned out not to be needed is padding in the form that Office itself leaves in
// local headers, the "Microsoft Open Packaging Growth Hint" (registered as 0xA220 in
// PKWARE's APPNOTE): a signature, the padding's length, then zero bytes. Excel writes it
// and reads past it, LibreOffice, libzip and Info-ZIP skip it as an unknown field, and
// unlike a ZIP64 field it claims nothing that the central directory must repeat.
constexpr std::uint16_t PADDING_EXTRA_ID = 0xA220;
constexpr std::uint16_t PADDING_SIGNATURE = 0xA028;
constexpr std::uint16_t PADDING_ZEROS = LOCAL_ROOM_DATA_SIZE - 4;  // after signature and length

constexpr std::uint16_t VERSION_DEFLATE = 20;
constexpr std::uint16_t VERSION_ZIP64 = 45;
constexpr std::uint16_t METHOD_DEFLATE = 8;
// Every part is dated 1980-01-01 00:00, the first MS-DOS date, so equal content gives an
// equal file.
constexpr std::uint16_t DOS_TIME = 0;
constexpr std::uint16_t DOS_DATE = (0 << 9) | (1 << 5) | 1;

// A stored deflate block that is not the last: its 3 header bits are 0, padded to a byte,
// then its length and the length's complement.
constexpr std::size_t STORED_BLOCK_HEADER_SIZE = 5;

// Every this many bytes written, the system is asked to start writing them to disk, so that
// the durable save at the end waits for little more than the last of them.
constexpr std::uint64_t WRITE_BACK_STEP = std::uint64_t{16} << 20;

constexpr std::uint32_t MARKER_32 = 0xFFFFFFFF;  // "see the ZIP64 field"
constexpr std::uint16_t MARKER_16 = 0xFFFF;

void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}
void put64(std::string& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value & 0xFFFFFFFF));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}

[[noreturn]] void fail_to_write(int error) {
  throw std::runtime_error(error != 0 ? std::generic_category().message(error)
                                      : std::string("The file could not be written."));
}

}  // namespace

ZipWriter::ZipWriter(std::FILE* file, std::uint64_t zip64_threshold, unsigned threads)
    : file_(file), zip64_threshold_(zip64_threshold), threads_(threads) {}

ZipWriter::~ZipWriter() = default;

void ZipWriter::add_part(std::string_view name, std::string_view content) {
  Entry entry;
  entry.name = name;
  entry.offset = offset_;
  const std::string compressed = deflate_whole(content);
  entry.compressed_size = compressed.size();
  entry.uncompressed_size = content.size();
  entry.crc32 = crc32(0, content);
  write_local_header(entry);
  write_bytes(compressed);
  entries_.push_back(std::move(entry));
}

void ZipWriter::begin_part(std::string_view name, std::uint64_t size_bound, std::string_view head) {
  if (head.size() > MAX_HEAD_SIZE) throw std::logic_error("ZIP part head too long.");
  Entry entry;
  entry.name = name;
  entry.offset = offset_;
  entry.local_room = needs_zip64(size_bound);
  write_local_header(entry);
  entries_.push_back(std::move(entry));
  head_ = head;
  if (!head.empty()) {
    std::string block(1, '\0');
    put16(block, static_cast<std::uint16_t>(head.size()));
    put16(block, static_cast<std::uint16_t>(~head.size()));
    write_bytes(block);
    head_offset_ = offset_;
    write_bytes(head);
  }
  // The compressed stream that follows continues the deflate stream of the head.
  streaming_ = std::make_unique<ParallelDeflate>(
      [this](std::span<const std::string_view> pieces) { write_pieces(pieces); }, threads_);
}

void ZipWriter::write(std::string_view bytes) { streaming_->write(bytes); }

void ZipWriter::end_part(std::string_view final_head) {
  if (!final_head.empty() && final_head.size() != head_.size())
    throw std::logic_error("ZIP part head changes its length.");
  const DeflateSummary summary = streaming_->finish();
  streaming_.reset();
  Entry& entry = entries_.back();
  entry.compressed_size = summary.compressed_size;
  entry.uncompressed_size = summary.uncompressed_size;
  entry.crc32 = summary.crc32;
  if (head_.size() > 0) {
    if (!final_head.empty()) {
      const std::uint64_t end = offset_;
      seek(head_offset_);
      write_bytes(final_head);
      seek(end);
    }
    const std::uint32_t head_crc = crc32(0, final_head.empty() ? head_ : final_head);
    entry.crc32 = crc32_joined(head_crc, summary.crc32, summary.uncompressed_size);
    entry.compressed_size += STORED_BLOCK_HEADER_SIZE + head_.size();
    entry.uncompressed_size += head_.size();
  }
  if (!entry.local_room && sizes_need_zip64(entry))
    throw std::logic_error("ZIP part " + entry.name + " is larger than its declared bound.");

  // Write the local header again, now complete: it keeps its length, since its room is
  // either the ZIP64 field or padding of the same size.
  const std::uint64_t end = offset_;
  seek(entry.offset);
  write_local_header(entry);
  seek(end);
}

void ZipWriter::write_local_header(const Entry& entry) {
  const bool zip64_sizes = sizes_need_zip64(entry);
  std::string header;
  put32(header, LOCAL_HEADER_SIGNATURE);
  put16(header, entry_needs_zip64(entry) ? VERSION_ZIP64 : VERSION_DEFLATE);
  put16(header, 0);  // flags
  put16(header, METHOD_DEFLATE);
  put16(header, DOS_TIME);
  put16(header, DOS_DATE);
  put32(header, entry.crc32);
  put32(header, zip64_sizes ? MARKER_32 : static_cast<std::uint32_t>(entry.compressed_size));
  put32(header, zip64_sizes ? MARKER_32 : static_cast<std::uint32_t>(entry.uncompressed_size));
  put16(header, static_cast<std::uint16_t>(entry.name.size()));
  put16(header, zip64_sizes || entry.local_room ? 4 + LOCAL_ROOM_DATA_SIZE : 0);
  header += entry.name;
  if (zip64_sizes) {
    // In a local header the ZIP64 field holds both sizes, uncompressed first.
    put16(header, ZIP64_EXTRA_ID);
    put16(header, LOCAL_ROOM_DATA_SIZE);
    put64(header, entry.uncompressed_size);
    put64(header, entry.compressed_size);
  } else if (entry.local_room) {
    put16(header, PADDING_EXTRA_ID);
    put16(header, LOCAL_ROOM_DATA_SIZE);
    put16(header, PADDING_SIGNATURE);
    put16(header, PADDING_ZEROS);
    header.append(PADDING_ZEROS, '\0');
  }
  write_bytes(header);
}

void ZipWriter::finish() {
  const std::uint64_t directory_offset = offset_;
  std::string directory;
  for (const Entry& entry : entries_) {
    // A ZIP64 field holds, in this order, each value whose own field says 0xFFFFFFFF;
    // both sizes go there together, as in the local header.
    const bool large_sizes = sizes_need_zip64(entry);
    const bool large_offset = needs_zip64(entry.offset);
    std::string extra;
    if (large_sizes) {
      put64(extra, entry.uncompressed_size);
      put64(extra, entry.compressed_size);
    }
    if (large_offset) put64(extra, entry.offset);
    const bool zip64 = !extra.empty();
    // The version needed matches the local header's, which readers compare.
    const std::uint16_t version = entry_needs_zip64(entry) ? VERSION_ZIP64 : VERSION_DEFLATE;

    put32(directory, CENTRAL_HEADER_SIGNATURE);
    put16(directory, version);  // made by (MS-DOS)
    put16(directory, version);  // needed
    put16(directory, 0);        // flags
    put16(directory, METHOD_DEFLATE);
    put16(directory, DOS_TIME);
    put16(directory, DOS_DATE);
    put32(directory, entry.crc32);
    put32(directory, large_sizes ? MARKER_32 : static_cast<std::uint32_t>(entry.compressed_size));
    put32(directory, large_sizes ? MARKER_32 : static_cast<std::uint32_t>(entry.uncompressed_size));
    put16(directory, static_cast<std::uint16_t>(entry.name.size()));
    put16(directory, static_cast<std::uint16_t>(zip64 ? 4 + extra.size() : 0));
    put16(directory, 0);  // comment length
    put16(directory, 0);  // disk number
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, large_offset ? MARKER_32 : static_cast<std::uint32_t>(entry.offset));
    directory += entry.name;
    if (zip64) {
      put16(directory, ZIP64_EXTRA_ID);
      put16(directory, static_cast<std::uint16_t>(extra.size()));
      directory += extra;
    }
  }
  write_bytes(directory);

  const std::uint64_t count = entries_.size();
  const std::uint64_t size = directory.size();
  const bool zip64_end = count >= MARKER_16 || needs_zip64(size) || needs_zip64(directory_offset);
  std::string end;
  if (zip64_end) {
    const std::uint64_t zip64_end_offset = offset_;
    put32(end, ZIP64_END_SIGNATURE);
    put64(end, 44);  // the size of the rest of this record
    put16(end, VERSION_ZIP64);
    put16(end, VERSION_ZIP64);
    put32(end, 0);  // this disk
    put32(end, 0);  // the disk of the directory
    put64(end, count);
    put64(end, count);
    put64(end, size);
    put64(end, directory_offset);
    put32(end, ZIP64_LOCATOR_SIGNATURE);
    put32(end, 0);  // the disk of the ZIP64 end record
    put64(end, zip64_end_offset);
    put32(end, 1);  // disks in all
  }
  put32(end, END_SIGNATURE);
  put16(end, 0);
  put16(end, 0);
  put16(end, zip64_end ? MARKER_16 : static_cast<std::uint16_t>(count));
  put16(end, zip64_end ? MARKER_16 : static_cast<std::uint16_t>(count));
  put32(end, zip64_end ? MARKER_32 : static_cast<std::uint32_t>(size));
  put32(end, zip64_end ? MARKER_32 : static_cast<std::uint32_t>(directory_offset));
  put16(end, 0);  // comment length
  write_bytes(end);

  errno = 0;
  if (std::fflush(file_) != 0) fail_to_write(errno);
}

void ZipWriter::write_bytes(std::string_view bytes) {
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail_to_write(errno);
  offset_ += bytes.size();
  if (offset_ >= written_back_ + WRITE_BACK_STEP) start_write_back();
}

void ZipWriter::write_pieces(std::span<const std::string_view> pieces) {
#ifdef _WIN32
  for (const std::string_view piece : pieces) write_bytes(piece);
#else
  // Straight to the file after what the stream holds: one writev() for all pieces, and
  // again for whatever a short write left.
  errno = 0;
  if (std::fflush(file_) != 0) fail_to_write(errno);
  std::vector<iovec> left;
  left.reserve(pieces.size());
  std::uint64_t total = 0;
  for (const std::string_view piece : pieces) {
    if (piece.empty()) continue;
    left.push_back({const_cast<char*>(piece.data()), piece.size()});
    total += piece.size();
  }
  for (std::size_t first = 0; first < left.size();) {
    const int count = static_cast<int>(std::min<std::size_t>(left.size() - first, IOV_MAX));
    const ssize_t written = writev(fileno(file_), left.data() + first, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail_to_write(errno);
    }
    if (written == 0) fail_to_write(0);  // a file that takes nothing would hold us here
    for (auto done = static_cast<std::size_t>(written); done > 0;) {
      iovec& piece = left[first];
      const std::size_t taken = std::min(done, piece.iov_len);
      piece.iov_base = static_cast<char*>(piece.iov_base) + taken;
      piece.iov_len -= taken;
      done -= taken;
      if (piece.iov_len == 0) ++first;
    }
  }
  offset_ += total;
  if (offset_ >= written_back_ + WRITE_BACK_STEP) start_write_back();
#endif
}

void ZipWriter::start_write_back() {
#ifdef __linux__
  // A hint only: where it fails, the save's own flush does all the work.
  if (std::fflush(file_) == 0) {
    sync_file_range(fileno(file_), static_cast<off_t>(written_back_),
                    static_cast<off_t>(offset_ - written_back_), SYNC_FILE_RANGE_WRITE);
  }
#endif
  written_back_ = offset_;
}

void ZipWriter::seek(std::uint64_t offset) {
#ifdef _WIN32
  const int status = _fseeki64(file_, static_cast<__int64>(offset), SEEK_SET);
#else
  const int status = fseeko(file_, static_cast<off_t>(offset), SEEK_SET);
#endif
  if (status != 0) fail_to_write(errno);
  offset_ = offset;
}

}  // namespace mardevin::xlsx
