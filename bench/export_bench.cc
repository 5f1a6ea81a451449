// The whole export of a PAB archive and an ICC file, stage by stage, as the export worker
// runs it: export_bench <archive> <icc-file> <output.xlsx>
//
// Prints each stage's wall time, the peak memory against the size of ARTLEV.txt, and (not
// on Windows, which has no unzip) the time `unzip -p` takes to inflate the same member, for
// the ratios that matter.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "bench/platform.h"
#include "core/command_line.h"
#include "matching/export_rows.h"
#include "matching/workbook.h"
#include "tradefiles/layouts.h"
#include "tradefiles/readers.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = mardevin::utf8_arguments(argc, argv);
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: export_bench <archive> <icc-file> <output.xlsx>\n");
    return 2;
  }
  const std::string &archive = args[0], &icc_path = args[1], &output = args[2];
  try {
    auto start = Clock::now();
    std::string artlev_text = mardevin::read_artlev_from_zip(archive);
    std::string icc_text = mardevin::read_text_file(icc_path);
    const double read_s = seconds_since(start);
    const double artlev_mb = static_cast<double>(artlev_text.size()) / 1e6;

    start = Clock::now();
    const mardevin::TextTable artlev = mardevin::parse_artlev_fixed_width(std::move(artlev_text));
    const mardevin::TextTable icc = mardevin::parse_icc_fixed_width(std::move(icc_text));
    const double cut_s = seconds_since(start);

    start = Clock::now();
    const auto rows = mardevin::build_export_rows(artlev, icc);
    const double match_s = seconds_since(start);

    start = Clock::now();
    mardevin::export_to_xlsx(output, rows);
    const double write_s = seconds_since(start);
    const double peak_mb = mardevin::bench::peak_memory_bytes() / 1e6;

    std::printf("ARTLEV.txt           %10.1f MB, %zu rows; ICC %zu rows; %zu matched\n", artlev_mb,
                artlev.row_count(), icc.row_count(), rows.size());
    std::printf("inflate + decode     %10.3f s\n", read_s);
    std::printf("cut                  %10.3f s\n", cut_s);
    std::printf("match                %10.3f s\n", match_s);
    std::printf("write workbook       %10.3f s\n", write_s);
#ifndef _WIN32
    start = Clock::now();
    const std::string unzip = "unzip -p '" + archive + "' ARTLEV.txt > /dev/null";
    const int unzip_status = std::system(unzip.c_str());
    const double unzip_s = seconds_since(start);
    std::printf("unzip -p             %10.3f s%s\n", unzip_s, unzip_status ? " (failed)" : "");
    std::printf("read+cut+match       %10.2f x unzip -p\n", (read_s + cut_s + match_s) / unzip_s);
#endif
    std::printf("peak memory          %10.1f MB = %.2f x ARTLEV.txt\n", peak_mb,
                peak_mb / artlev_mb);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  return 0;
}
