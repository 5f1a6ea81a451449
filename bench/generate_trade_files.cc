// Writes a benchmark PAB archive and ICC file: generate_trade_files <folder> [articles]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/platform.h"
#include "bench/trade_file_generator.h"
#include "core/command_line.h"

namespace {

// The char8_t text is copied byte by byte into plain char, because printf's %s takes char strings.
std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = mardevin::utf8_arguments(argc, argv);
  if (args.empty() || args.size() > 2) {
    std::fprintf(stderr, "usage: generate_trade_files <folder> [articles, default 1000000]\n");
    return 2;
  }
  // strtoull stops at the first non-digit, so 5000x means 5000 and a plain word means 0 articles.
  const std::size_t articles =
      args.size() == 2 ? std::strtoull(args[1].c_str(), nullptr, 10) : 1'000'000;
  try {
    // Going through char8_t makes the path read the argument as UTF-8, where plain char would be
    // read in the system code page on Windows.
    const std::filesystem::path folder(std::u8string(args[0].begin(), args[0].end()));
    const auto files = mardevin::bench::generate_trade_files(folder, articles);
    std::printf("%s\n%s\n", utf8(files.archive).c_str(), utf8(files.icc).c_str());
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  return 0;
}
