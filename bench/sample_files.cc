#include "bench/sample_files.h"

#include <cstddef>
#include <fstream>
#include <stdexcept>

#include "bench/trade_file_generator.h"

namespace mardevin::bench {

namespace {

// Enough to show matches by code (one article in 20 has a condition of its own) and by
// group, and small enough to read in a viewer.
constexpr std::size_t SAMPLE_ARTICLES = 300;

void write_whole_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    const std::u8string name = path.u8string();
    throw std::runtime_error("cannot write " + std::string(name.begin(), name.end()));
  }
}

}  // namespace

std::string to_windows_1252(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte);
      continue;
    }
    // Two-byte sequences C2 A0 to C3 BF are U+00A0 to U+00FF.
    const bool two_bytes = (byte == 0xC2 || byte == 0xC3) && i + 1 < utf8.size();
    const auto next = two_bytes ? static_cast<unsigned char>(utf8[i + 1]) : 0;
    const unsigned code_point = ((byte & 0x1Fu) << 6) | (next & 0x3Fu);
    if (!two_bytes || (next & 0xC0) != 0x80 || code_point < 0xA0) {
      throw std::invalid_argument("not a Latin-1 text");
    }
    out += static_cast<char>(code_point);
    ++i;
  }
  return out;
}

std::vector<std::filesystem::path> write_sample_files(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const std::vector<std::filesystem::path> paths = {
      folder / "sample-pab.zip", folder / "sample-icc.txt", folder / "sample-pab-cp1252.zip",
      folder / "sample-icc-cp1252.txt"};
  const std::string artlev = generate_artlev_text(SAMPLE_ARTICLES);
  const std::string icc = generate_icc_text(SAMPLE_ARTICLES);
  write_pab_archive(paths[0], artlev);
  write_whole_file(paths[1], icc);
  write_pab_archive(paths[2], to_windows_1252(artlev));
  write_whole_file(paths[3], to_windows_1252(icc));
  return paths;
}

}  // namespace mardevin::bench
