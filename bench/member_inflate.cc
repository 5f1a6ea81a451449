/*
 * Times raw inflation of one zip member apart from file reading. The first function finds the
 * member, copies its still-deflated bytes into memory and fills the caller's zip_stat_t; the
 * second inflates those bytes and checks the result against the size and CRC-32 in that same
 * struct, so the two calls must share it, in that order. Failures in both are thrown as
 * std::runtime_error.
 */
#include "bench/member_inflate.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace mardevin::bench {
namespace {

constexpr const char* MEMBER = "ARTLEV.txt";
constexpr std::size_t OUTPUT_BUFFER_BYTES = std::size_t{1} << 20;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
  void operator()(zip_file_t* member) const { zip_fclose(member); }
};

}  // namespace

std::vector<std::uint8_t> read_compressed_member(const std::string& path, zip_stat_t& stat) {
  int error_code = 0;
  const std::unique_ptr<zip_t, ArchiveCloser> archive(
      zip_open(path.c_str(), ZIP_RDONLY, &error_code));
  if (!archive) throw std::runtime_error("cannot open " + path);
  // The flags ignore case and folders, so an entry such as data/artlev.txt matches too.
  const zip_int64_t index = zip_name_locate(archive.get(), MEMBER, ZIP_FL_NOCASE | ZIP_FL_NODIR);
  if (index < 0) throw std::runtime_error(std::string(MEMBER) + " is not in " + path);
  zip_stat_init(&stat);
  if (zip_stat_index(archive.get(), index, 0, &stat) != 0)
    throw std::runtime_error(zip_strerror(archive.get()));
  if (stat.comp_method != ZIP_CM_DEFLATE)
    throw std::runtime_error(std::string(MEMBER) + " is not deflated");

  std::vector<std::uint8_t> compressed(stat.comp_size);
  // ZIP_FL_COMPRESSED delivers the stored bytes undecoded, hence a buffer of comp_size. Being
  // declared after the archive, the member is closed before the archive is discarded.
  const std::unique_ptr<zip_file_t, MemberCloser> member(
      zip_fopen_index(archive.get(), index, ZIP_FL_COMPRESSED));
  if (!member) throw std::runtime_error(zip_strerror(archive.get()));
  std::size_t filled = 0;
  while (filled < compressed.size()) {
    const zip_int64_t count =
        zip_fread(member.get(), compressed.data() + filled, compressed.size() - filled);
    // Zero means the data stopped short of comp_size; accepting it would loop forever.
    if (count <= 0) throw std::runtime_error(std::string(MEMBER) + " ends early");
    filled += static_cast<std::size_t>(count);
  }
  return compressed;
}

double time_inflate(const std::vector<std::uint8_t>& compressed, const zip_stat_t& stat) {
  // Written once before timing, so that no page is first touched inside the loop.
  std::vector<std::uint8_t> output(OUTPUT_BUFFER_BYTES, 0);
  const auto state = std::make_unique<inflate_state>();

  const auto start = std::chrono::steady_clock::now();
  isal_inflate_init(state.get());
  state->crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate, with the CRC-32 of the output
  std::uint64_t produced = 0;
  std::size_t consumed = 0;
  while (state->block_state != ISAL_BLOCK_FINISH) {
    // ISA-L counts in 32 bits: input is handed over in pieces.
    if (state->avail_in == 0) {
      if (consumed == compressed.size()) throw std::runtime_error("the deflate data ends early");
      // For 5,000,000,000 bytes the first piece is 4,294,967,295 and the second 705,032,705.
      const std::size_t piece = std::min<std::size_t>(compressed.size() - consumed, UINT32_MAX);
      state->next_in = const_cast<std::uint8_t*>(compressed.data()) + consumed;
      state->avail_in = static_cast<std::uint32_t>(piece);
      consumed += piece;
    }
    // Each pass overwrites the previous output, so only the count and the running CRC survive: 2.5
    // MiB adds 1 MiB, 1 MiB and 0.5 MiB to produced.
    state->next_out = output.data();
    state->avail_out = static_cast<std::uint32_t>(output.size());
    const int status = isal_inflate(state.get());
    produced += output.size() - state->avail_out;
    if (status < 0) throw std::runtime_error("isal_inflate failed: " + std::to_string(status));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Checked once the clock has been read, so the comparison is not in the time.
  if (produced != stat.size || state->crc != stat.crc)
    throw std::runtime_error("the inflated size or CRC-32 does not match the archive's");
  return seconds;
}

}  // namespace mardevin::bench
