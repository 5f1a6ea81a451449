// Writes the sample PAB archives and ICC files (bench/sample_files.h) into a folder and
// names them, one a line: generate_samples <folder>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/sample_files.h"
#include "core/command_line.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = mardevin::utf8_arguments(argc, argv);
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: generate_samples <folder>\n");
    return 2;
  }
  try {
    const std::filesystem::path folder(std::u8string(args[0].begin(), args[0].end()));
    for (const std::filesystem::path& path : mardevin::bench::write_sample_files(folder)) {
      const std::u8string name = path.u8string();
      std::printf("%s\n", std::string(name.begin(), name.end()).c_str());
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  return 0;
}
