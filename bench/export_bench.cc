// The whole export of a PAB archive and an ICC file, stage by stage, as the export worker
// runs it, each stage's CPU beside the least CPU its work needs on this machine:
//   export_bench <archive> <icc-file> <output.xlsx>
//
// The stages, one after another: inflate and decode ARTLEV.txt (and read the ICC file),
// cut both texts, match, the worksheet's XML alone (the rows written as the workbook
// writes them, into a buffer that is emptied as it fills), and the whole workbook (XML,
// parallel deflate, CRC-32, writing). Each gets its wall time and the CPU time (user +
// system) of all the process's threads.
//
// The limits, each on one thread: ISA-L inflating the member into a reused buffer; a memory
// scan of the decoded text (looking for every line feed), the speed that cutting and
// matching could reach at best; and the worksheet's XML, taken back from the workbook,
// deflated by ISA-L at each of its levels, with its CRC-32.
//
// Then the peak memory against ARTLEV.txt, the time `unzip -p` takes (not on Windows,
// which has no unzip), and what the largest structures hold once every stage has run.

#include <isa-l/igzip_lib.h>
#include <zip.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/member_inflate.h"
#include "bench/platform.h"
#include "core/command_line.h"
#include "matching/export_rows.h"
#include "matching/workbook.h"
#include "tradefiles/layouts.h"
#include "tradefiles/readers.h"
#include "xlsx/parallel_deflate.h"
#include "xlsx/sheet_xml.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* SHEET_PART = "xl/worksheets/sheet1.xml";
// The workbook writer hands its XML on in pieces of this size.
constexpr std::size_t DRAIN_SIZE = 64 * 1024;
// ISA-L takes its input in pieces of at most this size here, as the writer does.
constexpr std::size_t DEFLATE_PIECE = std::size_t{1} << 20;

// The wall and CPU seconds of one step.
struct Cost {
  double wall_s = 0;
  double cpu_s = 0;
};

template <typename Step>
Cost measure(const Step& step) {
  const auto start = Clock::now();
  const double cpu_start = mardevin::bench::cpu_seconds();
  step();
  return {std::chrono::duration<double>(Clock::now() - start).count(),
          mardevin::bench::cpu_seconds() - cpu_start};
}

double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / 1e6; }

// The number of line feeds in `text`, found with memchr, which reads at memory speed.
std::size_t count_line_feeds(std::string_view text) {
  std::size_t count = 0;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while ((at = static_cast<const char*>(std::memchr(at, '\n', end - at))) != nullptr) {
    ++count;
    ++at;
  }
  return count;
}

// The worksheet's rows as the workbook writes them (matching/workbook.cc), into a SheetXml
// whose buffer is emptied as it fills. Returns the bytes of XML produced.
std::uint64_t sheet_xml_alone(const std::vector<mardevin::ExportRow>& rows) {
  constexpr double WIDTHS[] = {24, 48, 24, 18, 14, 14, 14, 12, 12, 16, 12, 12, 16};
  constexpr mardevin::xlsx::Style WHOLE = 1, CURRENCY = 2;
  mardevin::xlsx::SheetXml sheet(WIDTHS);
  std::uint64_t produced = 0;
  const auto drain = [&] {
    produced += sheet.buffer().size();
    sheet.buffer().clear();
  };
  const auto number = [&](const std::optional<double>& value, mardevin::xlsx::Style style) {
    if (value && std::isfinite(*value)) {
      sheet.number(*value, style);
    } else {
      sheet.blank(style);
    }
  };
  const auto whole = [&](const std::optional<mardevin::WholeNumber>& value) {
    if (value && std::holds_alternative<std::int64_t>(*value)) {
      sheet.integer(std::get<std::int64_t>(*value), WHOLE);
    } else {
      number(value ? std::optional<double>(std::get<double>(*value)) : std::nullopt, WHOLE);
    }
  };
  sheet.begin_row();
  for (const char* header :
       {"Artikelcode_leverancier", "Artikelomschrijving", "Productcode_fabrikant", "GTIN_product",
        "Eenheid_afname", "Minimum_afname", "Aantal_prijsbasis", "Prijseenheid", "Levertijd",
        "Bruto_prijs", "Korting_1", "Korting_2", "Netto_prijs"})
    sheet.text(header);
  sheet.end_row();
  // As WorkbookExport::add_all, which loads the texts of rows a little ahead.
  constexpr std::size_t PREFETCH_ROWS_AHEAD = 8;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i + PREFETCH_ROWS_AHEAD < rows.size())
      mardevin::prefetch_texts(rows[i + PREFETCH_ROWS_AHEAD]);
    const mardevin::ExportRow& row = rows[i];
    sheet.begin_row();
    sheet.text(row.Artikelcode_leverancier);
    sheet.text(row.Artikelomschrijving);
    sheet.text(row.Productcode_fabrikant);
    sheet.text(row.GTIN_product);
    sheet.text(row.Eenheid_afname);
    whole(row.Minimum_afname);
    whole(row.Aantal_prijsbasis);
    sheet.text(row.Prijseenheid);
    sheet.text(row.Levertijd);
    number(row.Bruto_prijs, CURRENCY);
    number(row.Korting_1, 0);
    number(row.Korting_2, CURRENCY);
    number(row.Netto_prijs, CURRENCY);
    sheet.end_row();
    if (sheet.buffer().size() >= DRAIN_SIZE) drain();
  }
  sheet.end();
  drain();
  return produced;
}

// The worksheet's XML as the workbook holds it.
std::string read_sheet_xml(const std::string& workbook) {
  int error_code = 0;
  zip_t* archive = zip_open(workbook.c_str(), ZIP_RDONLY, &error_code);
  if (!archive) throw std::runtime_error("cannot open " + workbook);
  zip_stat_t stat;
  zip_stat_init(&stat);
  zip_file_t* part = nullptr;
  std::string xml;
  if (zip_stat(archive, SHEET_PART, 0, &stat) == 0 &&
      (part = zip_fopen(archive, SHEET_PART, 0)) != nullptr) {
    xml.resize(stat.size);
    std::size_t filled = 0;
    for (zip_int64_t count = 1; filled < xml.size() && count > 0; filled += count)
      count = zip_fread(part, xml.data() + filled, xml.size() - filled);
    zip_fclose(part);
    xml.resize(filled);
  }
  zip_discard(archive);
  if (xml.size() != stat.size) throw std::runtime_error("cannot read the worksheet back");
  return xml;
}

// `xml` deflated by ISA-L at `level` on this thread, into a reused output buffer; returns
// the compressed size.
std::size_t deflate_size(std::string_view xml, std::uint32_t level) {
  std::vector<std::uint8_t> level_buffer(ISAL_DEF_LVL3_LARGE);
  std::vector<std::uint8_t> output(DEFLATE_PIECE * 2);
  const auto stream = std::make_unique<isal_zstream>();
  isal_deflate_init(stream.get());
  stream->level = level;
  stream->level_buf = level_buffer.data();
  stream->level_buf_size = static_cast<std::uint32_t>(level_buffer.size());
  std::size_t compressed = 0;
  while (stream->internal_state.state != ZSTATE_END) {
    if (stream->avail_in == 0 && !stream->end_of_stream) {
      const std::size_t piece = std::min(DEFLATE_PIECE, xml.size());
      stream->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(xml.data()));
      stream->avail_in = static_cast<std::uint32_t>(piece);
      xml.remove_prefix(piece);
      stream->end_of_stream = xml.empty() ? 1 : 0;
    }
    stream->next_out = output.data();
    stream->avail_out = static_cast<std::uint32_t>(output.size());
    if (isal_deflate(stream.get()) != COMP_OK) throw std::runtime_error("isal_deflate failed");
    compressed += output.size() - stream->avail_out;
  }
  return compressed;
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
    std::string artlev_text, icc_text;
    const Cost read = measure([&] {
      artlev_text = mardevin::read_artlev_from_zip(archive);
      icc_text = mardevin::read_text_file(icc_path);
    });
    const double artlev_mb = megabytes(artlev_text.size());
    const std::size_t artlev_text_bytes = artlev_text.size();
    // The table takes the string over as it is (moved, not copied), capacity and all.
    const std::size_t artlev_text_capacity = artlev_text.capacity();

    std::size_t line_feeds = 0;
    const Cost scan = measure([&] { line_feeds = count_line_feeds(artlev_text); });

    std::unique_ptr<mardevin::TextTable> artlev, icc;
    const Cost cut = measure([&] {
      artlev = std::make_unique<mardevin::TextTable>(
          mardevin::parse_artlev_fixed_width(std::move(artlev_text)));
      icc = std::make_unique<mardevin::TextTable>(
          mardevin::parse_icc_fixed_width(std::move(icc_text)));
    });

    std::vector<mardevin::ExportRow> rows;
    const Cost match = measure([&] { rows = mardevin::build_export_rows(*artlev, *icc); });

    std::uint64_t xml_bytes = 0;
    const Cost xml = measure([&] { xml_bytes = sheet_xml_alone(rows); });

    const Cost write = measure([&] { mardevin::export_to_xlsx(output, rows); });
    const double peak_mb = mardevin::bench::peak_memory_bytes() / 1e6;

    // The limits, on one thread each.
    zip_stat_t member;
    const std::vector<std::uint8_t> compressed =
        mardevin::bench::read_compressed_member(archive, member);
    const Cost inflate = measure([&] { mardevin::bench::time_inflate(compressed, member); });
    const std::string sheet = read_sheet_xml(output);
    if (sheet.size() != xml_bytes)
      std::printf("(the XML alone, %llu bytes, differs in size from the workbook's)\n",
                  static_cast<unsigned long long>(xml_bytes));
    // The least that producing the XML needs: its bytes written once into a reused buffer.
    std::string reused(DRAIN_SIZE, '\0');
    const Cost copy = measure([&] {
      for (std::size_t at = 0; at < sheet.size(); at += DRAIN_SIZE)
        sheet.copy(reused.data(), DRAIN_SIZE, at);
    });
    std::uint32_t crc = 0;
    const Cost crc_cost = measure([&] { crc = mardevin::xlsx::crc32(0, sheet); });
    struct Level {
      std::uint32_t level;
      std::size_t size = 0;
      Cost cost;
    };
    std::vector<Level> levels = {{0, 0, {}}, {1, 0, {}}, {2, 0, {}}, {3, 0, {}}};
    for (Level& level : levels)
      level.cost = measure([&] { level.size = deflate_size(sheet, level.level); });
    const Level& level2 = levels[2];

    std::printf("ARTLEV.txt %.1f MB, %zu rows (%zu line feeds); ICC %zu rows; %zu matched\n",
                artlev_mb, artlev->row_count(), line_feeds, icc->row_count(), rows.size());
    std::printf("worksheet XML %.1f MB (CRC-32 %08x)\n\n", megabytes(sheet.size()), crc);
    std::printf("%-22s %8s %8s   %8s  %s\n", "stage", "wall s", "CPU s", "limit s",
                "the limit, one thread");
    const auto stage = [](const char* name, const Cost& cost, double limit, const char* what) {
      std::printf("%-22s %8.3f %8.3f   %8.3f  %s\n", name, cost.wall_s, cost.cpu_s, limit, what);
    };
    stage("inflate + decode", read, inflate.cpu_s, "ISA-L inflate into a reused 1 MiB buffer");
    stage("cut", cut, scan.cpu_s, "a memory scan of the decoded text (memchr for line feeds)");
    stage("match", match, scan.cpu_s, "the same scan");
    stage("worksheet XML alone", xml, copy.cpu_s, "its bytes copied into a reused 64 KiB buffer");
    const double write_limit = copy.cpu_s + level2.cost.cpu_s + crc_cost.cpu_s;
    stage("write workbook", write, write_limit,
          "that copy + ISA-L level 2 of the XML + its CRC-32 (below)");
    std::printf("%-22s %8.3f %8.3f   %8.3f  (the XML alone not counted)\n", "sum",
                read.wall_s + cut.wall_s + match.wall_s + write.wall_s,
                read.cpu_s + cut.cpu_s + match.cpu_s + write.cpu_s,
                inflate.cpu_s + 2 * scan.cpu_s + write_limit);
    std::printf("\nthe worksheet XML deflated on one thread:\n");
    for (const Level& level : levels)
      std::printf("  ISA-L level %u  %8.3f s CPU  %12zu bytes = %.3f x level 3\n", level.level,
                  level.cost.cpu_s, level.size,
                  static_cast<double>(level.size) / static_cast<double>(levels[3].size));
    std::printf("  CRC-32         %8.3f s CPU\n", crc_cost.cpu_s);
#ifndef _WIN32
    const auto start = Clock::now();
    const std::string unzip = "unzip -p '" + archive + "' ARTLEV.txt > /dev/null";
    const int unzip_status = std::system(unzip.c_str());
    const double unzip_s = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("\nunzip -p             %10.3f s%s\n", unzip_s, unzip_status ? " (failed)" : "");
    std::printf("read+cut+match       %10.2f x unzip -p\n",
                (read.wall_s + cut.wall_s + match.wall_s) / unzip_s);
#endif
    std::printf("peak memory          %10.1f MB = %.2f x ARTLEV.txt (before the limits ran)\n",
                peak_mb, peak_mb / artlev_mb);

    // Each part in MB and as a multiple of ARTLEV.txt's decoded size.
    const auto part = [artlev_mb](const char* name, std::size_t bytes, const char* detail) {
      std::printf("  %-26s %10.1f MB = %.3f x ARTLEV.txt%s\n", name, megabytes(bytes),
                  megabytes(bytes) / artlev_mb, detail);
    };
    // No underflow, should the table ever stop holding the very text it was given.
    if (artlev->memory_bytes() < artlev_text_capacity) {
      throw std::runtime_error("the ARTLEV table holds less than the text it was given");
    }
    const std::size_t row_index_bytes = artlev->memory_bytes() - artlev_text_capacity;
    const std::size_t rows_used = rows.size() * sizeof(mardevin::ExportRow);
    const std::size_t rows_held = rows.capacity() * sizeof(mardevin::ExportRow);
    std::printf("memory at the end of the stages:\n");
    part("ARTLEV text, bytes", artlev_text_bytes, "");
    part("ARTLEV text, capacity", artlev_text_capacity, "");
    part("ARTLEV row index", row_index_bytes, " (memory_bytes() - text capacity)");
    part("ICC table", icc->memory_bytes(), " (text and row index)");
    part("export rows, size", rows_used, "");
    part("export rows, capacity", rows_held, "");
    std::printf("  %-26s %10zu B a row; an ExportRow is %zu B\n", "ARTLEV row index",
                artlev->row_count() ? row_index_bytes / artlev->row_count() : 0,
                sizeof(mardevin::ExportRow));
    // Capacity never written to is reserved, not resident: the sum may exceed the peak.
    part("sum of capacities",
         artlev_text_capacity + row_index_bytes + icc->memory_bytes() + rows_held, "");
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  return 0;
}
