#pragma once
// What the benchmarks ask of the platform besides their arguments: the peak memory.

namespace mardevin::bench {

// The most memory the process has held at once, in bytes: the peak resident set size, or
// on Windows the peak working set.
double peak_memory_bytes();

}  // namespace mardevin::bench
