// Writes a benchmark PAB archive and ICC file: generate_trade_files <folder> [articles]
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "bench/trade_file_generator.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: generate_trade_files <folder> [articles, default 1000000]\n");
    return 2;
  }
  const std::size_t articles = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 1'000'000;
  try {
    const auto files = mardevin::bench::generate_trade_files(argv[1], articles);
    std::printf("%s\n%s\n", files.archive.string().c_str(), files.icc.string().c_str());
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  return 0;
}
