#pragma once
// usable_cpus() is the number of CPUs this process may keep busy at once: the number that
// a pool of threads should be sized to. std::thread::hardware_concurrency() counts every
// CPU of the machine, even those that the process may not run on.
//
// On Linux it is the number of CPUs in the process's affinity mask (taskset, a container's
// cpuset), lowered to the CPU quota of its cgroup and of every cgroup above it (cgroup v2
// cpu.max, cgroup v1 cpu.cfs_quota_us over cpu.cfs_period_us), a quota of 1.5 CPUs counting
// as 2. On Windows it is the number of CPUs in the process's affinity mask (which a job's
// affinity limit sets), lowered to the hard CPU rate cap of the job that holds the process.
//
// Threads: any thread may call it; every call looks again, as the limits may change while
// the process runs. Failures: none; what cannot be read counts as no limit, and the result
// is at least 1.
//
// The parsers below read the limits' own texts. They are pure functions, so that every
// system's forms can be tested on any system.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mardevin {

unsigned usable_cpus();

namespace cpus_internal {

// The CPUs that a cgroup v2 cpu.max text allows ("200000 100000": 2; "max 100000": no
// limit), rounded up; no value for no limit or a text that is not of this form.
std::optional<unsigned> cpus_from_cpu_max(std::string_view cpu_max);

// The same for cgroup v1: cpu.cfs_quota_us ("-1" for no limit) over cpu.cfs_period_us.
std::optional<unsigned> cpus_from_cfs_quota(std::string_view quota_us, std::string_view period_us);

// Where the CPU controller of this process's cgroup lies, read from /proc/self/mountinfo
// and /proc/self/cgroup: `mount_point` is the folder where the hierarchy is mounted, and
// `folder` the process's own cgroup under it. The quota of each folder from `folder` up
// to `mount_point` counts.
struct CpuCgroup {
  bool v2 = true;
  std::string mount_point;
  std::string folder;
};
std::optional<CpuCgroup> find_cpu_cgroup(std::string_view mountinfo, std::string_view self_cgroup);

// The CPUs that a Windows job's CPU rate control allows, out of `system_cpus`: its
// ControlFlags and its CpuRate (a hard cap, in hundredths of a percent of the whole
// system), or the MaxRate of a minimum and maximum rate; no value for no cap.
std::optional<unsigned> cpus_from_job_rate(std::uint32_t control_flags, std::uint32_t rate,
                                           unsigned system_cpus);

}  // namespace cpus_internal
}  // namespace mardevin
