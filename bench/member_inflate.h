#pragma once
// The floor of reading ARTLEV.txt: its deflated bytes inflated by one thread with ISA-L, as
// the archive reader does, with nothing else around it.

#include <zip.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mardevin::bench {

// ARTLEV.txt's stat (sizes, CRC-32) and its deflated bytes, read from the archive at
// `path`. Throws std::runtime_error when the member is missing or not deflated.
std::vector<std::uint8_t> read_compressed_member(const std::string& path, zip_stat_t& stat);

// Inflates `compressed` into one reused 1 MiB buffer, so that nothing but inflation is
// timed, and returns the seconds of the inflate calls. Throws std::runtime_error when the
// output does not match `stat`'s size and CRC-32.
double time_inflate(const std::vector<std::uint8_t>& compressed, const zip_stat_t& stat);

}  // namespace mardevin::bench
