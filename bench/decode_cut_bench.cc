// Speed and memory of decoding and cutting a large ARTLEV text.
//
//   decode_cut_bench [records]     (default 1000000)
//
// Generates a synthetic ARTLEV text (623-character records with padded fields, digits and
// some accented descriptions, CR LF line ends), then times decode_trade_text followed by
// parse_artlev_fixed_width, a pass that cuts every row, and a pass that reads the dozen
// fields the matching reads. The UTF-8 check that decoding and the arriving cut make is
// timed on its own too (wall and CPU seconds, medians of a few passes), beside a plain scan
// that reads every byte once, and on a piece that stays in the cache. Reports MB/s (1 MB = 10^6
// bytes of input text), the table's memory relative to the text, and the peak memory.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/platform.h"
#include "tradefiles/decode.h"
#include "tradefiles/layouts.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t DEFAULT_RECORDS = 1'000'000;
constexpr std::size_t ACCENTED_EVERY = 8;
constexpr int SCAN_ROUNDS = 5;  // passes of the UTF-8 check and of the plain scan
constexpr std::size_t CACHED_PIECE_BYTES = std::size_t{256}
                                           << 10;  // one
                                                   // description in eight has accented letters
constexpr std::array<std::string_view, 8> WORDS = {
    "Kraan", "Buis", "Koppeling", "Bocht", "Kogelkraan", "Afsluiter", "Knelfitting", "Sok"};
constexpr std::array<std::string_view, 4> ACCENTED_WORDS = {"Cr\xC3\xA8me", "Ge\xC3\xABmailleerd",
                                                            "Co\xC3\xB6rdinaat",
                                                            "R\xC3\xA9"
                                                            "duit"};
// The dozen ARTLEV columns that the matching reads.
constexpr std::array<std::size_t, 12> MATCHED_COLUMNS = {1,  3,  15, 16, 18, 21,
                                                         29, 30, 32, 39, 40, 41};

// A small deterministic generator, so that every run sees the same text.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

// `value` in a field of `width` characters (left-aligned, space-padded, cut when longer).
void append_field(std::string& out, std::string_view value, std::size_t characters,
                  std::size_t width) {
  out += value;
  if (characters < width) out.append(width - characters, ' ');
}

void append_number(std::string& out, std::uint64_t number, std::size_t width) {
  std::string digits = std::to_string(number);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  out += std::string_view(digits).substr(digits.size() - width);
}

// Record `i` of the text, with its CR LF.
void append_record(std::string& out, std::size_t i) {
  const std::uint64_t r = mix(i + 1);
  for (const mardevin::LayoutField& field : mardevin::ARTLEV_LAYOUT) {
    const auto width = static_cast<std::size_t>(field.end - field.begin + 1);
    const std::string_view name = field.name;
    if (name == "Mutatiecode") {
      out += (r % 10 == 0) ? 'W' : ' ';
    } else if (name == "Artikelcode_leverancier" || name == "Productcode_fabrikant") {
      const std::string code = "ART-" + std::to_string(i);
      append_field(out, code, code.size(), width);
    } else if (name.starts_with("GTIN") || name.starts_with("GLN")) {
      append_number(out, (r >> 8) % 100'000'000'000'000ULL, width);
    } else if (name == "Artikelomschrijving") {
      std::string text = std::string(WORDS[r % WORDS.size()]) + " " + std::to_string(10 + r % 90) +
                         "mm " + std::string(WORDS[(r >> 4) % WORDS.size()]);
      std::size_t characters = text.size();
      if (i % ACCENTED_EVERY == 0) {
        const std::string_view accented = ACCENTED_WORDS[(r >> 12) % ACCENTED_WORDS.size()];
        text += " ";
        text += accented;
        characters += 1 + accented.size() - 1;  // each word holds one two-byte letter
      }
      append_field(out, text, characters, width);
    } else if (name == "Kortingsgroep") {
      const std::string group = "KG" + std::to_string(r % 400);
      append_field(out, group, group.size(), width);
    } else if (name.starts_with("Ingangsdatum")) {
      append_field(out, "20240101", 8, width);
    } else if (name.starts_with("Eenheid") || name == "Prijseenheid" || name == "Gebruikseenheid") {
      append_field(out, "PCE", 3, width);
    } else if (name == "Valutacode") {
      append_field(out, "EUR", 3, width);
    } else if (width >= 10) {
      append_number(out, (r >> 16) % 1'000'000, width);
    } else {
      append_field(out, "", 0, width);
    }
  }
  out += "\r\n";
}

// The whole text in a buffer sized once, as the readers deliver it.
std::string generate_artlev_bytes(std::size_t records) {
  std::size_t size = 0;
  std::string record;
  for (std::size_t i = 0; i < records; ++i) {
    record.clear();
    append_record(record, i);
    size += record.size();
  }
  std::string bytes;
  bytes.reserve(size);
  for (std::size_t i = 0; i < records; ++i) append_record(bytes, i);
  return bytes;
}

// The same text as Windows-1252: each two-byte letter (all of them are U+00C0..U+00FF)
// becomes its single byte, in place.
void convert_to_windows_1252(std::string& bytes) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\xC3') {
      bytes[out++] = static_cast<char>(static_cast<unsigned char>(bytes[++i]) + 0x40);
    } else {
      bytes[out++] = bytes[i];
    }
  }
  bytes.resize(out);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double peak_memory_mb() { return mardevin::bench::peak_memory_bytes() / 1e6; }

// Reads every byte of `text` once, eight at a time, as fast as a loop can: the floor of
// any scan of the text.
std::uint64_t or_of_all_words(std::string_view text) {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    any |= word;
  }
  for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
  return any;
}

// The median wall and CPU seconds of SCAN_ROUNDS runs of `scan`, printed under `label`.
template <typename Scan>
void time_scan(const char* label, double text_mb, Scan scan) {
  std::array<double, SCAN_ROUNDS> walls{};
  std::array<double, SCAN_ROUNDS> cpus{};
  for (int round = 0; round < SCAN_ROUNDS; ++round) {
    const double cpu_start = mardevin::bench::cpu_seconds();
    const auto start = Clock::now();
    scan();
    walls[round] = seconds_since(start);
    cpus[round] = mardevin::bench::cpu_seconds() - cpu_start;
  }
  std::sort(walls.begin(), walls.end());
  std::sort(cpus.begin(), cpus.end());
  const double wall = walls[SCAN_ROUNDS / 2];
  std::printf("%-26s%7.3f s  %7.0f MB/s  CPU %.3f s  (median of %d)\n", label, wall, text_mb / wall,
              cpus[SCAN_ROUNDS / 2], SCAN_ROUNDS);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t records = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : DEFAULT_RECORDS;

  std::string bytes = generate_artlev_bytes(records);
  const std::size_t bytes_size = bytes.size();
  const double text_mb = static_cast<double>(bytes_size) / 1e6;
  std::printf("text: %zu records, %.1f MB, one record in %zu with accented letters\n", records,
              text_mb, ACCENTED_EVERY);
  std::printf("peak memory after generating: %.1f MB\n", peak_memory_mb());
  {
    bool well_formed = true;
    std::uint64_t any = 0;
    time_scan("is_well_formed_utf8:", text_mb,
              [&] { well_formed = well_formed && mardevin::is_well_formed_utf8(bytes); });
    time_scan("plain scan of every byte:", text_mb, [&] { any |= or_of_all_words(bytes); });
    // As the cut of an arriving text checks it: a piece at a time, just after it came, so
    // from the cache. The same number of bytes, its first piece over and over.
    const std::string_view piece = std::string_view(bytes).substr(0, CACHED_PIECE_BYTES);
    time_scan("the same from the cache:", text_mb, [&] {
      for (std::size_t done = 0; done < bytes.size(); done += piece.size()) {
        well_formed = well_formed && mardevin::is_well_formed_utf8(piece);
      }
    });
    std::printf("(well-formed: %s, bits seen: %llx)\n", well_formed ? "yes" : "no",
                static_cast<unsigned long long>(any));
  }
  {
    const auto decode_start = Clock::now();
    std::string text = mardevin::decode_trade_text(std::move(bytes));
    const double decode_seconds = seconds_since(decode_start);
    const auto cut_start = Clock::now();
    const mardevin::TextTable table = mardevin::parse_artlev_fixed_width(std::move(text));
    const double cut_seconds = seconds_since(cut_start);
    const double both_seconds = decode_seconds + cut_seconds;

    std::printf("decode_trade_text:        %7.3f s  %7.0f MB/s\n", decode_seconds,
                text_mb / decode_seconds);
    std::printf("parse_artlev_fixed_width: %7.3f s  %7.0f MB/s  (%zu rows)\n", cut_seconds,
                text_mb / cut_seconds, table.row_count());
    std::printf("decode + cut:             %7.3f s  %7.0f MB/s\n", both_seconds,
                text_mb / both_seconds);
    std::printf("table memory: %.1f MB = %.3f x text size\n", table.memory_bytes() / 1e6,
                table.memory_bytes() / 1e6 / text_mb);

    std::size_t value_bytes = 0;  // consumed, so that no pass is optimised away
    std::vector<std::string_view> values;
    const auto all_start = Clock::now();
    for (std::size_t row = 0; row < table.row_count(); ++row) {
      table.cut_row(row, values);
      for (std::string_view value : values) value_bytes += value.size();
    }
    const double all_seconds = seconds_since(all_start);
    std::printf("cut_row on every row:     %7.3f s  %7.0f MB/s  %6.0f ns/row\n", all_seconds,
                text_mb / all_seconds, all_seconds * 1e9 / static_cast<double>(records));

    const auto matched_start = Clock::now();
    for (std::size_t row = 0; row < table.row_count(); ++row) {
      for (std::size_t column : MATCHED_COLUMNS) value_bytes += table.value(row, column).size();
    }
    const double matched_seconds = seconds_since(matched_start);
    std::printf("value() of %zu columns:    %7.3f s  %7.0f MB/s  %6.0f ns/row\n",
                MATCHED_COLUMNS.size(), matched_seconds, text_mb / matched_seconds,
                matched_seconds * 1e9 / static_cast<double>(records));
    std::printf("peak memory: %.1f MB  (value bytes seen: %zu)\n", peak_memory_mb(), value_bytes);
  }

  // What this machine charges for the first touch of a new buffer of the text's size,
  // which the Windows-1252 decoding below pays once for its result.
  {
    const auto touch_start = Clock::now();
    const std::string fresh(bytes_size, ' ');
    const double touch_seconds = seconds_since(touch_start);
    std::printf("first touch of %.1f MB:    %7.3f s  %7.0f MB/s\n", text_mb, touch_seconds,
                text_mb / touch_seconds);
  }

  // The same records in Windows-1252: decoding now builds a new buffer.
  std::string cp1252 = generate_artlev_bytes(records);
  convert_to_windows_1252(cp1252);
  const double cp1252_mb = static_cast<double>(cp1252.size()) / 1e6;
  const auto cp1252_start = Clock::now();
  const std::string cp1252_text = mardevin::decode_trade_text(std::move(cp1252));
  const double cp1252_seconds = seconds_since(cp1252_start);
  std::printf("Windows-1252 decode:      %7.3f s  %7.0f MB/s  (%.1f MB in, %.1f MB out)\n",
              cp1252_seconds, cp1252_mb / cp1252_seconds, cp1252_mb, cp1252_text.size() / 1e6);
  std::printf("peak memory with both buffers: %.1f MB\n", peak_memory_mb());
  return 0;
}
