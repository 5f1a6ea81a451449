// Exports on a system that refuses to start threads. The workbook is compressed on threads
// of the program's own; where the system gives fewer, or none, the export must still
// succeed with the very same workbook, and must never end the program abruptly.
//
// The limit is RLIMIT_NPROC, which counts the processes and threads of one user and which
// root ignores: as root the test runs mardevin-cli as an unprivileged user id of its own, so
// that no other process counts against the limit. Without root the test is skipped.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures.h"

namespace mardevin {
namespace {

namespace fs = std::filesystem;
using testing::icc_record;
using testing::TempDir;

// A user id that no account and no other process uses.
constexpr uid_t UNPRIVILEGED_ID = 64123;
// Enough articles for a worksheet of several compression chunks (1 MiB each), while the
// ARTLEV text stays below the size from which reading starts a thread of its own.
constexpr int ARTICLES = 6000;

// Runs mardevin-cli with `args` in `folder` as UNPRIVILEGED_ID, allowed at most `tasks`
// processes and threads in all (the program's own main thread is one). `signal` receives
// the signal that ended it, or 0.
testing::CommandResult run_cli_limited(const std::vector<std::string>& args, const fs::path& folder,
                                       rlim_t tasks, int& signal) {
  // LeakSanitizer needs a thread of its own at exit, which the limit refuses. The child
  // takes the environment as it is when it starts.
  const char* const asan_options = std::getenv("ASAN_OPTIONS");
  const std::string saved = asan_options != nullptr ? asan_options : "";
  setenv("ASAN_OPTIONS", ((saved.empty() ? "" : saved + ":") + "detect_leaks=0").c_str(), 1);
  const std::string folder_path = folder.string();
  const rlimit limit{tasks, tasks};
  const testing::StartedProgram started =
      testing::start_program(MARDEVIN_CLI_PATH, args, folder, [&folder_path, &limit] {
        if (chdir(folder_path.c_str()) != 0 || setgroups(0, nullptr) != 0 ||
            setgid(UNPRIVILEGED_ID) != 0 || setrlimit(RLIMIT_NPROC, &limit) != 0 ||
            setuid(UNPRIVILEGED_ID) != 0)
          _exit(127);
      });
  if (asan_options != nullptr) {
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
  return testing::wait_for_program(started, &signal);
}

TEST(ThreadFaultsTest, RefusedCompressionThreadsGiveTheSameWorkbook) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  TempDir dir;
  testing::write_zip(dir / "prices.zip", {{"ARTLEV.txt", testing::varied_articles(ARTICLES)}});
  testing::write_file(dir / "cond.txt",
                      icc_record({{"Kortinggroep", "G1"}, {"Korting_1", "03500"}}));

  // The workbook without a limit: the reference.
  const fs::path reference = dir / "reference.xlsx";
  const testing::CommandResult free_run = testing::run_program(
      MARDEVIN_CLI_PATH,
      {"export", (dir / "prices.zip").string(), (dir / "cond.txt").string(), reference.string()},
      dir.path());
  ASSERT_EQ(free_run.exit_code, 0) << free_run.err;
  const std::string expected = testing::read_file(reference);
  const std::string done = "Exported " + std::to_string(ARTICLES) + " matched rows to: ";

  // 1: the main thread alone, not one compression thread. 2: the first compression thread
  // starts and the second is refused (on a machine of two cores or more).
  for (const rlim_t tasks : {rlim_t{1}, rlim_t{2}}) {
    SCOPED_TRACE("tasks " + std::to_string(tasks));
    const fs::path folder = dir / ("out" + std::to_string(tasks));
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID), 0);
    const fs::path output = folder / "book.xlsx";
    int signal = 0;
    const testing::CommandResult outcome = run_cli_limited(
        {"export", (dir / "prices.zip").string(), (dir / "cond.txt").string(), output.string()},
        dir.path(), tasks, signal);

    EXPECT_EQ(signal, 0) << "the program was ended abruptly";
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_NE(outcome.out.find(done + output.string() + "\n"), std::string::npos) << outcome.out;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"book.xlsx"})
        << "the folder holds the workbook alone";
    // Chunks compress alike whichever thread takes them.
    EXPECT_TRUE(fs::exists(output) && testing::read_file(output) == expected)
        << "the workbook differs from the one made without a limit";
  }
}

}  // namespace
}  // namespace mardevin
