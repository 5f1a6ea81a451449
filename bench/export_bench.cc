// The whole export of a PAB archive and an ICC file, stage by stage, as the export worker
// runs it: export_bench <archive> <icc-file> <output.xlsx>
//
// Prints each stage's wall time, the peak memory against the size of ARTLEV.txt, and (not
// on Windows, which has no unzip) the time `unzip -p` takes to inflate the same member, for
// the ratios that matter. Then what the largest structures hold once every stage has run:
// the decoded ARTLEV text, the ARTLEV table's row index beside that text, the ICC table and
// the export rows. The stages run one after another here, so all of them are alive at the
// end; the lookup maps of the match are freed inside it and do not show.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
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

double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / 1e6; }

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
    const double artlev_mb = megabytes(artlev_text.size());
    const std::size_t artlev_text_bytes = artlev_text.size();
    // The table takes the string over as it is (moved, not copied), capacity and all.
    const std::size_t artlev_text_capacity = artlev_text.capacity();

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

    // Each part in MB and as a multiple of ARTLEV.txt's decoded size.
    const auto part = [artlev_mb](const char* name, std::size_t bytes, const char* detail) {
      std::printf("  %-26s %10.1f MB = %.3f x ARTLEV.txt%s\n", name, megabytes(bytes),
                  megabytes(bytes) / artlev_mb, detail);
    };
    // No underflow, should the table ever stop holding the very text it was given.
    if (artlev.memory_bytes() < artlev_text_capacity) {
      throw std::runtime_error("the ARTLEV table holds less than the text it was given");
    }
    const std::size_t row_index_bytes = artlev.memory_bytes() - artlev_text_capacity;
    const std::size_t rows_used = rows.size() * sizeof(mardevin::ExportRow);
    const std::size_t rows_held = rows.capacity() * sizeof(mardevin::ExportRow);
    std::printf("memory at the end:\n");
    part("ARTLEV text, bytes", artlev_text_bytes, "");
    part("ARTLEV text, capacity", artlev_text_capacity, "");
    part("ARTLEV row index", row_index_bytes, " (memory_bytes() - text capacity)");
    part("ICC table", icc.memory_bytes(), " (text and row index)");
    part("export rows, size", rows_used, "");
    part("export rows, capacity", rows_held, "");
    std::printf("  %-26s %10zu B a row; an ExportRow is %zu B\n", "ARTLEV row index",
                artlev.row_count() ? row_index_bytes / artlev.row_count() : 0,
                sizeof(mardevin::ExportRow));
    // Capacity never written to is reserved, not resident: the sum may exceed the peak.
    part("sum of capacities",
         artlev_text_capacity + row_index_bytes + icc.memory_bytes() + rows_held, "");
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  return 0;
}
