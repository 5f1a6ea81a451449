#pragma once
// What the benchmarks ask of the platform besides their arguments: the memory held and the
// CPU time used.

namespace mardevin::bench {

// The most memory the process has held at once, in bytes: the peak resident set size, or
// on Windows the peak working set.
double peak_memory_bytes();

// The memory the process holds now, in bytes: the resident set size, or on Windows the
// working set.
double resident_memory_bytes();

// Starts peak_memory_bytes() afresh from the memory held now, where the platform allows it
// (Linux); elsewhere the peak stays the one since the start. Returns whether it did.
bool reset_peak_memory();

// The CPU time that all of the process's threads have used so far, user and system, in
// seconds.
double cpu_seconds();

}  // namespace mardevin::bench
