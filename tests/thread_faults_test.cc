// Exports on a system that refuses to start threads. The workbook is compressed on threads
// of the program's own; where the system gives fewer, or none, the export must still
// succeed with the very same workbook, and must never end the program abruptly.
//
// The limit is RLIMIT_NPROC, which counts the processes and threads of one user and which
// root ignores: as root the test runs mardevin-cli as an unprivileged user id of its own, so
// that no other process counts against the limit. Without root the test is skipped.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fixtures.h"

extern char** environ;

namespace mardevin {
namespace {

namespace fs = std::filesystem;
using testing::icc_record;
using testing::TempDir;

// A user id that no account and no other process uses.
constexpr uid_t kUnprivilegedId = 64123;
// Enough articles for a worksheet of several compression chunks (1 MiB each), while the
// ARTLEV text stays below the size from which reading starts a thread of its own.
constexpr int kArticles = 6000;

// What a child run ended with.
struct Outcome {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs mardevin-cli with `args` in `folder` as kUnprivilegedId, allowed at most `tasks`
// processes and threads in all (the program's own main thread is one). Standard output and
// error go to files in `folder`.
Outcome run_cli_limited(const std::vector<std::string>& args, const fs::path& folder,
                        rlim_t tasks) {
  // Everything the child needs is made before fork(): after it only system calls.
  std::vector<std::string> arg_texts = {MARDEVIN_CLI_PATH};
  arg_texts.insert(arg_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : arg_texts) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // LeakSanitizer needs a thread of its own at exit, which the limit refuses.
  const char* asan_options = std::getenv("ASAN_OPTIONS");
  std::string asan = "ASAN_OPTIONS=";
  if (asan_options != nullptr) asan += std::string(asan_options) + ":";
  asan += "detect_leaks=0";
  std::vector<char*> envp;
  for (char** variable = environ; *variable != nullptr; ++variable)
    if (std::string(*variable).rfind("ASAN_OPTIONS=", 0) != 0) envp.push_back(*variable);
  envp.push_back(asan.data());
  envp.push_back(nullptr);
  const std::string out_path = (folder / "stdout").string();
  const std::string err_path = (folder / "stderr").string();
  const std::string folder_path = folder.string();
  const rlimit limit{tasks, tasks};

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(folder_path.c_str()) != 0 || setgroups(0, nullptr) != 0 ||
        setgid(kUnprivilegedId) != 0 || setrlimit(RLIMIT_NPROC, &limit) != 0 ||
        setuid(kUnprivilegedId) != 0)
      _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  Outcome outcome;
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  outcome.out = testing::read_file(folder / "stdout");
  outcome.err = testing::read_file(folder / "stderr");
  return outcome;
}

TEST(ThreadFaultsTest, RefusedCompressionThreadsGiveTheSameWorkbook) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  TempDir dir;
  testing::write_zip(dir / "prices.zip", {{"ARTLEV.txt", testing::varied_articles(kArticles)}});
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
  const std::string done = "Exported " + std::to_string(kArticles) + " matched rows to: ";

  // 1: the main thread alone, not one compression thread. 2: the first compression thread
  // starts and the second is refused (on a machine of two cores or more).
  for (const rlim_t tasks : {rlim_t{1}, rlim_t{2}}) {
    SCOPED_TRACE("tasks " + std::to_string(tasks));
    const fs::path folder = dir / ("out" + std::to_string(tasks));
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), kUnprivilegedId, kUnprivilegedId), 0);
    const fs::path output = folder / "book.xlsx";
    const Outcome outcome = run_cli_limited(
        {"export", (dir / "prices.zip").string(), (dir / "cond.txt").string(), output.string()},
        dir.path(), tasks);

    EXPECT_EQ(outcome.signal, 0) << "the program was ended abruptly";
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
