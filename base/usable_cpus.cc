#include "base/usable_cpus.h"

#include <algorithm>
#include <charconv>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace mardevin {
namespace cpus_internal {
namespace {

// Windows job CPU rate control flags; MIN_MAX_RATE is missing from older SDK headers.
constexpr std::uint32_t JOB_RATE_ENABLE = 0x1;
constexpr std::uint32_t JOB_RATE_HARD_CAP = 0x4;
constexpr std::uint32_t JOB_RATE_MIN_MAX_RATE = 0x10;
constexpr std::uint64_t JOB_RATE_WHOLE_SYSTEM = 10000;  // hundredths of a percent

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A whole decimal number and nothing else.
std::optional<std::int64_t> whole_number(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<unsigned> quota_cpus(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  const std::int64_t cpus = quota / period + (quota % period != 0 ? 1 : 0);
  return static_cast<unsigned>(std::min<std::int64_t>(cpus, UINT32_MAX));
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool lists(std::string_view comma_list, std::string_view item) {
  const auto items = split(comma_list, ',');
  return std::find(items.begin(), items.end(), item) != items.end();
}

// mountinfo writes a space, a tab, a line break and a backslash in a path as \ooo.
std::string unescaped(std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto octal = [&](std::size_t at) { return path[at] >= '0' && path[at] <= '7'; };
    if (path[i] == '\\' && i + 3 < path.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((path[i + 1] - '0') * 64 + (path[i + 2] - '0') * 8 +
                               (path[i + 3] - '0'));
      i += 3;
    } else {
      out += path[i];
    }
  }
  return out;
}

struct Mount {
  std::string root;         // the part of the hierarchy that is mounted
  std::string mount_point;  // where
};

// The cgroup mount of the given kind: "cgroup2", or "cgroup" with the cpu controller.
std::optional<Mount> find_mount(std::string_view mountinfo, bool v2) {
  for (std::string_view line : split(mountinfo, '\n')) {
    const auto halves = line.find(" - ");
    if (halves == std::string_view::npos) continue;
    const auto fields = split(line.substr(0, halves), ' ');
    const auto tail = split(line.substr(halves + 3), ' ');
    if (fields.size() < 5 || tail.size() < 3) continue;
    const bool found = v2 ? tail[0] == "cgroup2" : tail[0] == "cgroup" && lists(tail[2], "cpu");
    if (found) return Mount{unescaped(fields[3]), unescaped(fields[4])};
  }
  return std::nullopt;
}

// The process's cgroup path in the hierarchy: the "0::" line for v2, the line that lists
// the cpu controller for v1.
std::optional<std::string_view> find_cgroup_path(std::string_view self_cgroup, bool v2) {
  for (std::string_view line : split(self_cgroup, '\n')) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const bool found =
        v2 ? line.substr(0, first) == "0" && controllers.empty() : lists(controllers, "cpu");
    if (found) return line.substr(second + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<unsigned> cpus_from_cpu_max(std::string_view cpu_max) {
  const auto parts = split(trimmed(cpu_max), ' ');
  if (parts.size() != 2 || parts[0] == "max") return std::nullopt;
  const auto quota = whole_number(parts[0]);
  const auto period = whole_number(parts[1]);
  if (!quota || !period) return std::nullopt;
  return quota_cpus(*quota, *period);
}

std::optional<unsigned> cpus_from_cfs_quota(std::string_view quota_us, std::string_view period_us) {
  const auto quota = whole_number(trimmed(quota_us));
  const auto period = whole_number(trimmed(period_us));
  if (!quota || !period) return std::nullopt;
  return quota_cpus(*quota, *period);
}

std::optional<CpuCgroup> find_cpu_cgroup(std::string_view mountinfo, std::string_view self_cgroup) {
  // The cpu controller belongs to one hierarchy at a time; a v1 one takes it from v2.
  for (const bool v2 : {false, true}) {
    const auto mount = find_mount(mountinfo, v2);
    const auto path = find_cgroup_path(self_cgroup, v2);
    if (!mount || !path) continue;
    std::string folder = mount->mount_point;
    // The path counts from the hierarchy's root; the mount shows the part below its own
    // root. A path outside it (another cgroup namespace) leaves the mount's own folder.
    std::string_view below = *path;
    // A view of the mount's own text: "" as the other branch would make a temporary string.
    const std::string_view root =
        mount->root == "/" ? std::string_view() : std::string_view(mount->root);
    if (below.substr(0, root.size()) == root &&
        (below.size() == root.size() || below[root.size()] == '/')) {
      below.remove_prefix(root.size());
      if (below.find("/..") == std::string_view::npos && below != "/") folder += below;
    }
    return CpuCgroup{v2, mount->mount_point, folder};
  }
  return std::nullopt;
}

std::optional<unsigned> cpus_from_job_rate(std::uint32_t control_flags, std::uint32_t rate,
                                           unsigned system_cpus) {
  if (!(control_flags & JOB_RATE_ENABLE)) return std::nullopt;
  std::uint64_t share = 0;
  if (control_flags & JOB_RATE_HARD_CAP) {
    share = rate;
  } else if (control_flags & JOB_RATE_MIN_MAX_RATE) {
    share = rate >> 16;  // MaxRate is the high half; MinRate, the low half, caps nothing
  } else {
    return std::nullopt;  // a weight shares the CPUs but caps none
  }
  if (share == 0 || share >= JOB_RATE_WHOLE_SYSTEM) return std::nullopt;
  const std::uint64_t cpus =
      (share * system_cpus + JOB_RATE_WHOLE_SYSTEM - 1) / JOB_RATE_WHOLE_SYSTEM;
  return static_cast<unsigned>(std::max<std::uint64_t>(cpus, 1));
}

}  // namespace cpus_internal

namespace {

#ifdef __linux__

std::optional<std::string> file_text(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

unsigned affinity_cpus() {
  // The mask may be larger than glibc's default set of 1024 CPUs: grow it until it fits.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    const int status = sched_getaffinity(0, size, set);
    const int count = status == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (status == 0) return static_cast<unsigned>(count);
    if (errno != EINVAL) break;
  }
  return std::thread::hardware_concurrency();
}

std::optional<unsigned> cgroup_cpus() {
  const auto mountinfo = file_text("/proc/self/mountinfo");
  const auto self_cgroup = file_text("/proc/self/cgroup");
  if (!mountinfo || !self_cgroup) return std::nullopt;
  const auto cgroup = cpus_internal::find_cpu_cgroup(*mountinfo, *self_cgroup);
  if (!cgroup) return std::nullopt;
  // Each cgroup's quota holds for all below it, so the smallest on the way up counts.
  std::optional<unsigned> least;
  std::string folder = cgroup->folder;
  for (;;) {
    std::optional<unsigned> cpus;
    if (cgroup->v2) {
      if (const auto cpu_max = file_text(folder + "/cpu.max"))
        cpus = cpus_internal::cpus_from_cpu_max(*cpu_max);
    } else {
      const auto quota = file_text(folder + "/cpu.cfs_quota_us");
      const auto period = file_text(folder + "/cpu.cfs_period_us");
      if (quota && period) cpus = cpus_internal::cpus_from_cfs_quota(*quota, *period);
    }
    if (cpus && (!least || *cpus < *least)) least = cpus;
    if (folder.size() <= cgroup->mount_point.size()) return least;
    folder.erase(folder.rfind('/'));
  }
}

#elif defined(_WIN32)

unsigned affinity_cpus() {
  const WORD groups = GetActiveProcessorGroupCount();
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) ||
      process_mask == 0)
    return GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  // On a machine of several processor groups a process that nothing restricts may use them
  // all (Windows 11), while its mask shows only its first group.
  if (groups > 1 && process_mask == system_mask)
    return GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  unsigned count = 0;
  for (DWORD_PTR mask = process_mask; mask != 0; mask &= mask - 1) ++count;
  return count;
}

std::optional<unsigned> job_cpus() {
  // The layout of JOBOBJECT_CPU_RATE_CONTROL_INFORMATION, with MinRate and MaxRate as one.
  struct {
    DWORD control_flags;
    DWORD rate;
  } info{};
  // A null handle asks about the job that holds this process; outside a job it fails.
  if (!QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &info, sizeof info,
                                 nullptr))
    return std::nullopt;
  return cpus_internal::cpus_from_job_rate(info.control_flags, info.rate,
                                           GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
}

#endif

}  // namespace

unsigned usable_cpus() {
#ifdef __linux__
  unsigned cpus = affinity_cpus();
  if (const auto quota = cgroup_cpus()) cpus = std::min(cpus, *quota);
#elif defined(_WIN32)
  unsigned cpus = affinity_cpus();
  if (const auto cap = job_cpus()) cpus = std::min(cpus, *cap);
#else
  unsigned cpus = std::thread::hardware_concurrency();
#endif
  return std::max(1u, cpus);
}

}  // namespace mardevin
