/*
 * Checks the parsers of CPU limits against tables of literal inputs, then usable_cpus() against
 * limits that the tests really set. The table tests touch no system state, so they are built on
 * every platform. The affinity and job tests narrow what a thread or the process may use and call
 * usable_cpus() again, which works only because it keeps no earlier result. Those limits outlive a
 * single call, so where they are set and whether they are lifted matters to whatever runs next.
 */
#include "base/usable_cpus.h"

#include <gtest/gtest.h>

#include <thread>

#ifdef __linux__
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace mardevin {
namespace {

using cpus_internal::cpus_from_cfs_quota;
using cpus_internal::cpus_from_cpu_max;
using cpus_internal::cpus_from_job_rate;
using cpus_internal::find_cpu_cgroup;

// Typed as the parsers' own result, so a table row can hold it beside plain numbers. It equals
// only an empty result: a parser that returned 0 for "no limit" would fail.
constexpr std::optional<unsigned> NO_LIMIT = std::nullopt;

// The quota is divided by the period and any remainder adds one CPU: 150000 / 100000 is 1 with
// 50000 left, so 2. A zero period must be refused before that division, and a text of one or three
// parts is refused by its count.
TEST(UsableCpus, CgroupV2CpuMax) {
  const struct {
    const char* text;
    std::optional<unsigned> cpus;
  } cases[] = {
      {"max 100000\n", NO_LIMIT},
      {"200000 100000\n", 2},
      {"150000 100000\n", 2},  // a part of a CPU still needs a thread
      {"50000 100000\n", 1},
      {"100000 100000", 1},
      {"1600000 100000\n", 16},
      {"0 100000\n", NO_LIMIT},
      {"", NO_LIMIT},
      {"200000\n", NO_LIMIT},
      {"200000 0\n", NO_LIMIT},
      {"abc 100000\n", NO_LIMIT},
      {"200000 100000 7\n", NO_LIMIT},
  };
  for (const auto& c : cases) EXPECT_EQ(cpus_from_cpu_max(c.text), c.cpus) << c.text;
}

// "-1" parses as a number and is dropped later, because a quota must be above zero. A period of
// only a line break trims to nothing, which is no number. 1000 / 100000 gives 0 with a remainder,
// hence 1.
TEST(UsableCpus, CgroupV1CfsQuota) {
  const struct {
    const char* quota;
    const char* period;
    std::optional<unsigned> cpus;
  } cases[] = {
      {"-1\n", "100000\n", NO_LIMIT}, {"200000\n", "100000\n", 2}, {"250000\n", "100000\n", 3},
      {"1000\n", "100000\n", 1},      {"400000\n", "200000\n", 2}, {"200000\n", "\n", NO_LIMIT},
      {"x\n", "100000\n", NO_LIMIT},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cpus_from_cfs_quota(c.quota, c.period), c.cpus) << c.quota << " / " << c.period;
}

// Each row pairs a mount table with a process's cgroup lines. The mount's root is taken off the
// front of the path and the rest is appended to the mount point: root "/docker" and path
// "/docker/ab12/inner" leave "/ab12/inner".
TEST(UsableCpus, FindsTheCgroupOfTheCpuController) {
  const char* const v2_mounts =
      "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
      "30 22 0:26 / /sys/fs/cgroup rw,nosuid,nodev - cgroup2 cgroup2 rw,nsdelegate\n";
  const char* const hybrid_mounts =
      "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
      "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
      "38 36 0:34 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
      "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
  const struct {
    const char* mountinfo;
    const char* self_cgroup;
    bool v2;
    const char* mount_point;
    const char* folder;
  } cases[] = {
      {v2_mounts, "0::/user.slice/user-1000.slice/session-2.scope\n", true, "/sys/fs/cgroup",
       "/sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope"},
      {v2_mounts, "0::/\n", true, "/sys/fs/cgroup", "/sys/fs/cgroup"},
      // A process outside the cgroup namespace's root sees a path going up.
      {v2_mounts, "0::/../../other.slice\n", true, "/sys/fs/cgroup", "/sys/fs/cgroup"},
      // The v1 cpu controller takes precedence over the v2 hierarchy beside it.
      {hybrid_mounts, "5:cpuset:/\n3:cpu,cpuacct:/docker/ab12\n0::/docker/ab12\n", false,
       "/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu,cpuacct/docker/ab12"},
      // A container that sees its own cgroup mounted as the root of the hierarchy.
      {"50 40 0:33 /docker/ab12 /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpuacct,cpu\n",
       "3:cpu,cpuacct:/docker/ab12\n", false, "/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu"},
      {"50 40 0:33 /docker /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
       "3:cpu:/docker/ab12/inner\n", false, "/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu/ab12/inner"},
      // A root that only begins like the path is not its folder.
      {"50 40 0:33 /dock /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n", "3:cpu:/docker/x\n",
       false, "/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu"},
      {"30 22 0:26 / /sys/fs/my\\040cgroup rw - cgroup2 cgroup2 rw\n", "0::/a b\n", true,
       "/sys/fs/my cgroup", "/sys/fs/my cgroup/a b"},
      // Optional fields stand between the mount options and the separator.
      {"30 22 0:26 / /sys/fs/cgroup rw shared:4 master:1 - cgroup2 cgroup2 rw\n", "0::/a\n", true,
       "/sys/fs/cgroup", "/sys/fs/cgroup/a"},
  };
  for (const auto& c : cases) {
    // The three expectations below don't say which row they belong to; the trace adds its cgroup
    // text to any failure.
    SCOPED_TRACE(c.self_cgroup);
    const auto cgroup = find_cpu_cgroup(c.mountinfo, c.self_cgroup);
    // Must end the test when it fails, as the lines below dereference the optional.
    ASSERT_TRUE(cgroup.has_value());
    EXPECT_EQ(cgroup->v2, c.v2);
    EXPECT_EQ(cgroup->mount_point, c.mount_point);
    EXPECT_EQ(cgroup->folder, c.folder);
  }
}

TEST(UsableCpus, NoCgroupWithoutACpuController) {
  // cpuacct alone is not cpu; v2 needs the "0::" line.
  const char* const mounts =
      "38 36 0:34 / /sys/fs/cgroup/cpuacct rw - cgroup cgroup rw,cpuacct\n"
      "46 36 0:42 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n";
  // The v2 mount is present here, but a mount without a matching cgroup line is not enough. The
  // next two cases lack every mount and every cgroup line.
  EXPECT_FALSE(find_cpu_cgroup(mounts, "2:cpuacct:/\n").has_value());
  EXPECT_FALSE(find_cpu_cgroup("", "0::/\n").has_value());
  EXPECT_FALSE(find_cpu_cgroup(mounts, "").has_value());
}

// Shares are in ten-thousandths and round up: 2600 of 8 CPUs is 20800 / 10000, so 3. For the
// minimum and maximum form the upper 16 bits count: 5000 of 16 CPUs gives 8, while a bare 1000
// leaves an upper half of 0, no cap.
TEST(UsableCpus, WindowsJobCpuRate) {
  constexpr std::uint32_t ENABLE = 0x1, WEIGHT = 0x2, HARD_CAP = 0x4, MIN_MAX = 0x10;
  const struct {
    std::uint32_t flags;
    std::uint32_t rate;
    unsigned system_cpus;
    std::optional<unsigned> cpus;
  } cases[] = {
      {ENABLE | HARD_CAP, 2500, 8, 2},  // a quarter of 8
      {ENABLE | HARD_CAP, 2600, 8, 3},
      {ENABLE | HARD_CAP, 1, 64, 1},
      {ENABLE | HARD_CAP, 10000, 8, NO_LIMIT},
      {HARD_CAP, 2500, 8, NO_LIMIT},  // not enabled
      {ENABLE | WEIGHT, 5, 8, NO_LIMIT},
      {ENABLE | MIN_MAX, (5000u << 16) | 1000u, 16, 8},  // MaxRate 50 %, MinRate 10 %
      {ENABLE | MIN_MAX, 1000u, 16, NO_LIMIT},           // a minimum only
  };
  for (const auto& c : cases)
    EXPECT_EQ(cpus_from_job_rate(c.flags, c.rate, c.system_cpus), c.cpus)
        << c.flags << " " << c.rate;
}

TEST(UsableCpus, FollowsTheAffinityMask) {
  const unsigned all = usable_cpus();
  EXPECT_GE(all, 1u);
  // hardware_concurrency() may return 0 when it can't tell, while usable_cpus() never goes below
  // 1.
  EXPECT_LE(all, std::max(1u, std::thread::hardware_concurrency()));
#ifdef __linux__
  // The mask is each thread's own: narrow it on a thread of the test's.
  unsigned narrowed = 0;
  // A failed ASSERT in the lambda leaves only the lambda; `narrowed` then stays 0 and the check
  // after the join fails too. The join also makes reading `narrowed` safe from a race.
  std::thread([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    // Starts from a CPU already in the mask, since CPU 0 may not be allowed to this thread.
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    narrowed = usable_cpus();
  }).join();
  EXPECT_EQ(narrowed, 1u);
#elif defined(_WIN32)
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
  // Keeps the lowest set bit: for 1100 in binary, the complement plus one ends in 0100, and the
  // AND leaves 0100.
  const DWORD_PTR lowest = process_mask & (~process_mask + 1);
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
  const unsigned narrowed = usable_cpus();
  // This mask belongs to the whole process, so it is put back for the check below and for later
  // tests.
  SetProcessAffinityMask(GetCurrentProcess(), process_mask);
  EXPECT_EQ(narrowed, 1u);
  EXPECT_EQ(usable_cpus(), all);
#endif
}

#ifdef _WIN32
TEST(UsableCpus, FollowsTheCpuRateCapOfTheJob) {
  const unsigned system_cpus = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (system_cpus < 2) GTEST_SKIP() << "one CPU: no cap can lower it";
  // A hard cap of half the system, for a job that then holds this test's process.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
  rate.ControlFlags = JOB_OBJECT_CPU_RATE_CONTROL_ENABLE | JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP;
  rate.CpuRate = 5000;
  if (!SetInformationJobObject(job, JobObjectCpuRateControlInformation, &rate, sizeof rate) ||
      !AssignProcessToJobObject(job, GetCurrentProcess())) {
    CloseHandle(job);
    GTEST_SKIP() << "this system sets no CPU rate on a job (Wine)";
  }
  const unsigned capped = usable_cpus();
  // Closing the handle doesn't take the process out of the job, so the cap stays in force for the
  // rest of the run.
  CloseHandle(job);
  // Rounds up as the parser does: 7 CPUs at 5000 give 4.
  const unsigned half = (system_cpus + 1) / 2;
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
  // Equal masks mean that affinity removes no CPU, so the cap alone decides the result.
  if (process_mask == system_mask) {
    EXPECT_EQ(capped, half);
  } else {
    EXPECT_LE(capped, half);  // the affinity mask may allow fewer still
  }
}
#endif

}  // namespace
}  // namespace mardevin
