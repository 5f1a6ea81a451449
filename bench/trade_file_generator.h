#pragma once
// Deterministic, realistic trade files for benchmarks: a PAB archive and an ICC file.

#include <cstddef>
#include <filesystem>
#include <string>

namespace mardevin::bench {

struct GeneratedFiles {
  std::filesystem::path archive;  // holds ARTLEV.txt, deflated
  std::filesystem::path icc;
};

// `articles` ARTLEV records over a few hundred discount groups, about 70 % of which have a
// group condition, plus per-article conditions for some articles; some conditions without
// a net price; some descriptions with accented letters. The same `articles` always gives
// the same bytes. An archive already in `folder` is reused.
GeneratedFiles generate_trade_files(const std::filesystem::path& folder, std::size_t articles);

// The ARTLEV text alone, as generate_trade_files puts it in the archive.
std::string generate_artlev_text(std::size_t articles);

// The ICC text alone, as generate_trade_files writes it for `articles` articles.
std::string generate_icc_text(std::size_t articles);

// Writes a PAB archive at `path` that holds `artlev_text` as ARTLEV.txt, deflated.
void write_pab_archive(const std::filesystem::path& path, std::string artlev_text);

}  // namespace mardevin::bench
