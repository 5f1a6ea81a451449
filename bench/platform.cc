/*
 * Reads the process's own memory and CPU figures from the operating system, with one set of
 * functions built for Windows and another for other systems. In the second set the memory
 * functions try /proc first on Linux and otherwise use getrusage. Nothing is cached here, so each
 * reading is fresh; the only link between calls is the peak mark that the kernel keeps.
 */
#include "bench/platform.h"

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
// psapi.h needs windows.h first.
#include <psapi.h>
#else
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>
#endif

namespace mardevin::bench {

#ifdef _WIN32
double peak_memory_bytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return static_cast<double>(counters.PeakWorkingSetSize);
}

double resident_memory_bytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return static_cast<double>(counters.WorkingSetSize);
}

bool reset_peak_memory() { return false; }

double cpu_seconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  // Joins the two 32-bit halves: high 1 and low 0 make 4294967296 ticks, about 429.5 s.
  const auto ticks = [](const FILETIME& time) {  // 100 ns each
    return static_cast<double>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
  };
  return (ticks(kernel) + ticks(user)) * 1e-7;
}
#else
double peak_memory_bytes() {
#ifdef __linux__
  // The high-water mark that reset_peak_memory resets; getrusage keeps the older peak of
  // threads that have ended.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // stod skips the blanks after the colon and stops at the unit, so "VmHWM:  2048 kB" gives 2048
    // * 1024 = 2097152.
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;  // in kB
  }
#endif
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;  // ru_maxrss is in KiB
}

double resident_memory_bytes() {
#ifdef __linux__
  std::ifstream statm("/proc/self/statm");
  double total_pages = 0, resident_pages = 0;
  statm >> total_pages >> resident_pages;
  // statm counts in pages: 500 resident pages of 4096 bytes are 2048000 bytes.
  if (statm) return resident_pages * static_cast<double>(sysconf(_SC_PAGESIZE));
#endif
  return peak_memory_bytes();
}

bool reset_peak_memory() {
#ifdef __linux__
  std::ofstream clear_refs("/proc/self/clear_refs");
  clear_refs << "5";
  // The stream buffers the "5", so a refusal by the kernel shows only once close() has flushed it.
  clear_refs.close();
  return static_cast<bool>(clear_refs);
#else
  return false;
#endif
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
#endif

}  // namespace mardevin::bench
