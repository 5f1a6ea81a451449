// The floor of reading ARTLEV.txt: one thread inflating its deflated bytes with ISA-L, as
// the archive reader does, with nothing else around it. inflate_bench <archive>
//
// Reads the member's compressed bytes into memory first (not timed), then times only the
// calls to isal_inflate: raw deflate with the CRC-32 of the output, which is checked
// against the central directory afterwards. The output goes into one reused 1 MiB buffer,
// so the time is inflation alone, without faulting in or writing back a whole text.
// Prints the seconds on one line; fails with one line on stderr.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bench/member_inflate.h"
#include "core/command_line.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = mardevin::utf8_arguments(argc, argv);
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: inflate_bench <archive>\n");
    return 2;
  }
  try {
    zip_stat_t stat;
    const std::vector<std::uint8_t> compressed =
        mardevin::bench::read_compressed_member(args[0], stat);
    std::printf("%.3f\n", mardevin::bench::time_inflate(compressed, stat));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "inflate_bench: %s\n", failure.what());
    return 1;
  }
  return 0;
}
