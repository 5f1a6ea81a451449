#pragma once
// What the benchmarks ask of the platform: their arguments as UTF-8, and the peak memory.

#include <string>
#include <vector>

namespace mardevin::bench {

// The arguments after the program's name, in UTF-8: on Windows from the UTF-16 command
// line, as mardevin-cli reads it, since argv there is in the ANSI code page.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// The most memory the process has held at once, in bytes: the peak resident set size, or
// on Windows the peak working set.
double peak_memory_bytes();

}  // namespace mardevin::bench
