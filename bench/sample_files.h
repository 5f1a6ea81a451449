#pragma once
// The sample files of Mardevin, for a first try without a supplier's files: a small PAB
// archive and ICC file made by the benchmarks' generator, once in UTF-8 and once in
// Windows-1252.

#include <filesystem>
#include <string>
#include <vector>

namespace mardevin::bench {

// Writes the four sample files into `folder` (created if need be), replacing any there:
// sample-pab.zip and sample-icc.txt, whose articles match their conditions by article code
// and by discount group and whose descriptions hold accented letters, and the same texts
// in Windows-1252 as sample-pab-cp1252.zip and sample-icc-cp1252.txt. Returns their paths
// in that order. Throws std::runtime_error when a file cannot be written.
std::vector<std::filesystem::path> write_sample_files(const std::filesystem::path& folder);

// `utf8` in Windows-1252; every character must be ASCII or from U+00A0 to U+00FF, where the
// two encodings agree (else std::invalid_argument).
std::string to_windows_1252(const std::string& utf8);

}  // namespace mardevin::bench
