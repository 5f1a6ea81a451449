// Exports that fail at the file system: a missing or unusable output folder, a full disk,
// and inputs that vanish or change after they were checked. Each must end with one error
// that says what went wrong, leave an existing workbook exactly as it was and leave no
// temporary file behind.
//
// On Linux, where private mounts can be had (as root, with `unshare -m`), the program also
// runs with a read-only bind mount or a small tmpfs. Everywhere else too: the read-only
// folder is made with permission bits (as root, the program runs as an unprivileged user,
// since root ignores them), and the full disk is a limit on the size of a file. On Windows a
// folder is made read-only by its access control list, and a workbook that another program
// holds open (as Excel does) must stay as it is.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/export_job.h"
#include "core/inputs.h"
#include "tests/fixtures.h"

#ifdef _WIN32
#include <windows.h>
// aclapi.h needs windows.h first.
#include <aclapi.h>
#else
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#endif

namespace mardevin {
namespace {

namespace fs = std::filesystem;
using testing::icc_record;
using testing::TempDir;

const std::string OLD_WORKBOOK = "PK\x03\x04 the workbook of an earlier export";

using CliResult = testing::CommandResult;
using testing::utf8;

// The names in `folder`, sorted.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

#ifndef _WIN32
// A shell script ends with this code when it could not set up its mounts.
constexpr int SETUP_UNAVAILABLE = 77;
// Articles in the export whose workbook must outgrow the small disk.
constexpr int LARGE_EXPORT_ARTICLES = 3000;
constexpr const char* SMALL_DISK_SIZE = "64k";
// Articles in the export that is interrupted while its workbook is written: enough for the
// writing to take a while.
constexpr int INTERRUPTED_EXPORT_ARTICLES = 40000;

// The size limit of a file for the full-disk case without a small disk: the workbook
// outgrows it, the few log lines do not.
constexpr rlim_t FILE_SIZE_LIMIT = 64 * 1024;
// The unprivileged user and group that root runs the program as, for permission bits to
// apply: "nobody" on Debian.
constexpr uid_t UNPRIVILEGED_USER = 65534;
constexpr gid_t UNPRIVILEGED_GROUP = 65534;

bool running_as_root() { return geteuid() == 0; }
using testing::shell_quote;

// For start_program: the program runs as the unprivileged user.
void become_unprivileged() {
  if (setgroups(0, nullptr) != 0 || setgid(UNPRIVILEGED_GROUP) != 0 ||
      setuid(UNPRIVILEGED_USER) != 0)
    _exit(127);
}

// For start_program: a write past FILE_SIZE_LIMIT fails with EFBIG instead of ending the
// program with SIGXFSZ.
void limit_file_size() {
  const struct rlimit limit = {FILE_SIZE_LIMIT, FILE_SIZE_LIMIT};
  if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
}
#endif

#ifdef _WIN32
bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// While it lives, no one may add a file to `folder` or remove one from it: its access
// control list gets an entry that denies this to everyone, and loses it again at the end.
class WriteDeniedFolder {
 public:
  explicit WriteDeniedFolder(const fs::path& folder) : folder_(folder) {
    PACL old_list = nullptr;
    if (GetNamedSecurityInfoW(folder_.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &old_list, nullptr, &old_security_) != ERROR_SUCCESS)
      throw std::runtime_error("cannot read the access control list of " + utf8(folder_));
    old_list_ = old_list;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    EXPLICIT_ACCESSW deny{};
    deny.grfAccessPermissions = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD;
    deny.grfAccessMode = DENY_ACCESS;
    deny.grfInheritance = NO_INHERITANCE;
    deny.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    deny.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    deny.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    PACL new_list = nullptr;
    const DWORD built = SetEntriesInAclW(1, &deny, old_list_, &new_list);
    const DWORD set = built != ERROR_SUCCESS ? built : set_list(new_list);
    LocalFree(new_list);
    FreeSid(everyone);
    if (set != ERROR_SUCCESS) {
      LocalFree(old_security_);
      throw std::runtime_error("cannot deny writing in " + utf8(folder_) + ": Windows error " +
                               std::to_string(set));
    }
  }
  ~WriteDeniedFolder() {
    set_list(old_list_);
    LocalFree(old_security_);
  }
  WriteDeniedFolder(const WriteDeniedFolder&) = delete;
  WriteDeniedFolder& operator=(const WriteDeniedFolder&) = delete;

  // Whether the entry holds: a new file in the folder is refused.
  bool enforced() const {
    const fs::path probe = folder_ / "probe";
    const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return true;
    CloseHandle(file);
    DeleteFileW(probe.c_str());
    return false;
  }

 private:
  DWORD set_list(PACL list) const {
    return SetNamedSecurityInfoW(const_cast<wchar_t*>(folder_.c_str()), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION, nullptr, nullptr, list, nullptr);
  }

  fs::path folder_;
  PSECURITY_DESCRIPTOR old_security_ = nullptr;  // holds old_list_
  PACL old_list_ = nullptr;
};
#endif

class ExportFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_inputs(1);
    fs::create_directories(dir / "out");
  }

  // An archive of `articles` articles of discount group G1, and one condition for G1.
  void write_inputs(int articles) {
    testing::write_zip(zip_file(), {{"ARTLEV.txt", testing::varied_articles(articles)}});
    testing::write_file(icc_file(), icc_record({{"Kortinggroep", "G1"}, {"Korting_1", "03500"}}));
  }

  fs::path zip_file() const { return dir / "prices.zip"; }
  fs::path icc_file() const { return dir / "cond.txt"; }
  std::string zip_path() const { return utf8(zip_file()); }
  std::string icc_path() const { return utf8(icc_file()); }

  std::vector<std::string> cli_export_args(const fs::path& output) const {
    return {"export", zip_path(), icc_path(), utf8(output)};
  }

  // `mardevin-cli export` to `output`.
  CliResult cli_export(const fs::path& output) const {
    return testing::run_program(MARDEVIN_CLI_PATH, cli_export_args(output), dir.path());
  }

#ifndef _WIN32
  bool private_mounts_available() const {
    if (!running_as_root()) return false;
    try {
      return testing::run_program("unshare", {"-m", "true"}, dir.path()).exit_code == 0;
    } catch (const std::runtime_error&) {  // no unshare at all
      return false;
    }
  }

  // The shell command that runs `mardevin-cli export` to `output`.
  std::string cli_export_command(const fs::path& output) const {
    std::string command = shell_quote(MARDEVIN_CLI_PATH);
    for (const std::string& arg : cli_export_args(output)) {
      command += ' ';
      command += shell_quote(arg);
    }
    return command;
  }

  // A shell script of these lines, run in a mount namespace of its own.
  CliResult run_with_private_mounts(const std::vector<std::string>& lines) const {
    std::string script;
    for (const std::string& line : lines) script += line + "\n";
    return testing::run_program("unshare", {"-m", "sh", "-c", script}, dir.path());
  }

  // `mardevin-cli export` to `output`, after `prepare` has run in the child.
  CliResult cli_export_prepared(const fs::path& output,
                                const std::function<void()>& prepare) const {
    return testing::wait_for_program(
        testing::start_program(MARDEVIN_CLI_PATH, cli_export_args(output), dir.path(), prepare));
  }
#endif

  // The export got as far as writing and failed there: exit code 1 and one line on
  // stderr, "Error: {message}", that names the output path and the reason. Returns that
  // line.
  static std::string expect_save_failure(const CliResult& result, const fs::path& output) {
    EXPECT_EQ(result.exit_code, 1) << result.err;
    const std::vector<std::string> out_lines = lines_of(result.out);
    EXPECT_TRUE(!out_lines.empty() && out_lines.back() == "Writing XLSX file...") << result.out;
    const std::vector<std::string> err_lines = lines_of(result.err);
    EXPECT_EQ(err_lines.size(), 1u) << "stderr holds only the error line:\n" << result.err;
    const std::string message = err_lines.empty() ? "" : err_lines.back();
    EXPECT_EQ(message.rfind("Error: ", 0), 0u) << message;
    EXPECT_NE(message.find(utf8(output)), std::string::npos) << message;
    EXPECT_NE(message.back(), ' ') << "no reason given: " << message;
    return message;
  }

  TempDir dir;
};

TEST_F(ExportFaultsTest, OutputFolderDoesNotExist) {
  const fs::path output = dir / "out" / "missing" / "book.xlsx";
  const std::string message = expect_save_failure(cli_export(output), output);
  EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
  EXPECT_TRUE(listing(dir / "out").empty());
}

TEST_F(ExportFaultsTest, OutputPathIsAFolder) {
  const fs::path output = dir / "out" / "book.xlsx";
  fs::create_directories(output);
  testing::write_file(output / "kept.txt", "kept");
  expect_save_failure(cli_export(output), output);
  EXPECT_TRUE(fs::is_directory(output));
  EXPECT_EQ(listing(output), std::vector<std::string>{"kept.txt"});
  EXPECT_EQ(testing::read_file(output / "kept.txt"), "kept");
  EXPECT_EQ(listing(dir / "out"), std::vector<std::string>{"book.xlsx"});
}

TEST_F(ExportFaultsTest, ReadOnlyFolderKeepsTheWorkbook) {
  const fs::path folder = dir / "out";
  const fs::path output = folder / "book.xlsx";
  testing::write_file(output, OLD_WORKBOOK);

  // Each way of making the folder read-only here, by name, with the result of the export.
  std::vector<std::pair<std::string, CliResult>> results;
#ifdef _WIN32
  // The read-only attribute of a folder stops no one from writing in it; its access control
  // list does.
  const WriteDeniedFolder denied(folder);
  if (!denied.enforced())
    GTEST_SKIP() << "this system does not enforce a folder's access control list (Wine "
                    "keeps it but ignores it), so no folder can be made read-only here";
  results.emplace_back("access control list", cli_export(output));
#else
  if (running_as_root()) {
    // Root ignores permission bits: the folder is mounted read-only for the program alone,
    // where that can be done, and the program runs as a user that may write the workbook
    // but not the folder, which is root's.
    if (private_mounts_available()) {
      const std::string quoted = shell_quote(folder.string());
      CliResult mounted = run_with_private_mounts({
          "mount --bind " + quoted + " " + quoted + " && mount -o remount,bind,ro " + quoted + " " +
              quoted + " || exit " + std::to_string(SETUP_UNAVAILABLE),
          cli_export_command(output),
      });
      if (mounted.exit_code != SETUP_UNAVAILABLE)
        results.emplace_back("read-only bind mount", std::move(mounted));
    }
    for (const fs::path& path : {dir.path(), folder})
      fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    for (const fs::path& path : {zip_file(), icc_file()})
      fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    ASSERT_EQ(chown(output.c_str(), UNPRIVILEGED_USER, UNPRIVILEGED_GROUP), 0);
    results.emplace_back("unprivileged user", cli_export_prepared(output, become_unprivileged));
  } else {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    results.emplace_back("permission bits", cli_export(output));
    fs::permissions(folder, fs::perms::owner_all);
  }
#endif

  for (const auto& [name, result] : results) {
    SCOPED_TRACE(name);
    const std::string message = expect_save_failure(result, output);
#ifndef _WIN32
    EXPECT_NE(message.find(name == "read-only bind mount" ? "Read-only file system"
                                                          : "Permission denied"),
              std::string::npos)
        << message;
#endif
    EXPECT_EQ(testing::read_file(output), OLD_WORKBOOK);
    EXPECT_EQ(listing(folder), std::vector<std::string>{"book.xlsx"});
  }
}

// The disk fills up before the workbook is complete: with no space left at all, and with
// some space that the workbook outgrows part way.
TEST_F(ExportFaultsTest, FullDiskKeepsTheWorkbook) {
#ifdef _WIN32
  GTEST_SKIP() << "a small disk is a tmpfs in a private mount namespace, which only Linux has";
#else
  write_inputs(LARGE_EXPORT_ARTICLES);
  {
    // Everywhere: a limit on the size of a file, which the workbook outgrows part way.
    SCOPED_TRACE("file size limit");
    const fs::path output = dir / "out" / "book.xlsx";
    testing::write_file(output, OLD_WORKBOOK);
    const std::string message =
        expect_save_failure(cli_export_prepared(output, limit_file_size), output);
    EXPECT_NE(message.find("File too large"), std::string::npos)
        << "the platform's own reason: " << message;
    EXPECT_EQ(testing::read_file(output), OLD_WORKBOOK);
    EXPECT_EQ(listing(dir / "out"), std::vector<std::string>{"book.xlsx"});
  }
  if (!private_mounts_available()) GTEST_SKIP() << "a small tmpfs needs root and unshare";
  const fs::path disk = dir / "disk";
  fs::create_directories(disk);
  testing::write_file(dir / "old.xlsx", OLD_WORKBOOK);
  const fs::path output = disk / "book.xlsx";

  struct Case {
    const char* name;
    const char* fill;  // shell commands that take space on the disk
  };
  const std::vector<Case> cases = {
      {"no space left", "dd if=/dev/zero of=\"$DISK/filler\" bs=4k 2>/dev/null"},
      {"space for part of the workbook",
       "dd if=/dev/zero of=\"$DISK/filler\" bs=4k count=8 2>/dev/null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The disk exists only inside the namespace: the script reports its state in files.
    const CliResult result = run_with_private_mounts({
        "DISK=" + shell_quote(disk.string()),
        std::string("mount -t tmpfs -o size=") + SMALL_DISK_SIZE + " none \"$DISK\" || exit " +
            std::to_string(SETUP_UNAVAILABLE),
        "cp " + shell_quote((dir / "old.xlsx").string()) + " \"$DISK/book.xlsx\"",
        c.fill,
        "ls -A \"$DISK\" >" + shell_quote((dir / "before").string()),
        cli_export_command(output),
        "code=$?",
        "ls -A \"$DISK\" >" + shell_quote((dir / "after").string()),
        "cp \"$DISK/book.xlsx\" " + shell_quote((dir / "book-after.xlsx").string()),
        "exit $code",
    });
    if (result.exit_code == SETUP_UNAVAILABLE) GTEST_SKIP() << "no tmpfs mount here";

    const std::string message = expect_save_failure(result, output);
    EXPECT_NE(message.find("No space left on device"), std::string::npos)
        << "the platform's own reason: " << message;
    EXPECT_EQ(testing::read_file(dir / "book-after.xlsx"), OLD_WORKBOOK);
    EXPECT_EQ(testing::read_file(dir / "after"), testing::read_file(dir / "before"));
    EXPECT_EQ(testing::read_file(dir / "before"), "book.xlsx\nfiller\n");
  }
#endif
}

// What stands at the output path and must not be replaced by a workbook: a read-only
// workbook (refused as a shell's redirection refuses it, even to root), and on POSIX
// systems a FIFO, a device and a loop of symbolic links.
TEST_F(ExportFaultsTest, OutputPathThatMustStayAsItIs) {
  const fs::path folder = dir / "out";
  const fs::path read_only = folder / "read-only.xlsx";
  testing::write_file(read_only, OLD_WORKBOOK);
  fs::permissions(read_only,
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  struct Case {
    fs::path output;
    std::string reason;  // empty: the platform's own, not checked here
  };
  std::vector<Case> cases = {
#ifdef _WIN32
      {read_only, ""},
#else
      {read_only, "Permission denied"},
      {folder / "fifo.xlsx", "Not a regular file"},
      {folder / "loop.xlsx", "Too many levels of symbolic links"},
#endif
  };
#ifndef _WIN32
  ASSERT_EQ(mkfifo((folder / "fifo.xlsx").c_str(), 0644), 0);
  fs::create_symlink("looped.xlsx", folder / "loop.xlsx");
  fs::create_symlink("loop.xlsx", folder / "looped.xlsx");
  // Where this may be done (as root), a device like /dev/null.
  if (mknod((folder / "null.xlsx").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
    cases.push_back({folder / "null.xlsx", "Not a regular file"});
#endif
  const std::vector<std::string> before = listing(folder);

  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.output));
    const std::string message = expect_save_failure(cli_export(c.output), c.output);
    if (!c.reason.empty()) {
      EXPECT_EQ(message,
                "Error: Could not save the workbook to \"" + utf8(c.output) + "\": " + c.reason);
    }
  }
  EXPECT_EQ(listing(folder), before);
  EXPECT_EQ(testing::read_file(read_only), OLD_WORKBOOK);
  EXPECT_EQ(fs::status(read_only).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
#ifndef _WIN32
  EXPECT_TRUE(fs::is_fifo(folder / "fifo.xlsx"));
  EXPECT_EQ(fs::read_symlink(folder / "loop.xlsx"), "looped.xlsx");
  EXPECT_EQ(fs::read_symlink(folder / "looped.xlsx"), "loop.xlsx");
  if (fs::exists(fs::symlink_status(folder / "null.xlsx"))) {
    EXPECT_TRUE(fs::is_character_file(folder / "null.xlsx"));
  }
#endif
  // Windows removes no read-only file.
  fs::permissions(read_only, fs::perms::owner_write, fs::perm_options::add);
}

#ifndef _WIN32
// Whether the process `pid` has a file open in `folder`, named or not.
bool has_file_open_in(pid_t pid, const fs::path& folder) {
  std::error_code error;
  const std::string prefix = folder.string() + "/";
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const fs::path file = fs::read_symlink(entry.path(), error);
    if (!error && file.string().starts_with(prefix)) return true;
  }
  return false;
}

// Ctrl+C, a kill or a broken pipe while the workbook is written: the program ends as the
// signal ends it, the old workbook stays, and no part of the new one is left, even after
// kill -9.
TEST_F(ExportFaultsTest, InterruptedExportLeavesNoTemporaryFile) {
  write_inputs(INTERRUPTED_EXPORT_ARTICLES);
  const fs::path output = dir / "out" / "book.xlsx";
  for (const int signal : {SIGTERM, SIGINT, SIGPIPE, SIGALRM, SIGKILL}) {
    SCOPED_TRACE(signal);
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    testing::write_file(output, OLD_WORKBOOK);
    for (const char* stream : {"stdout", "stderr"}) fs::remove(dir / stream);
    // A shell may have started the tests with SIGINT ignored, which the program keeps.
    const testing::StartedProgram started =
        testing::start_program(MARDEVIN_CLI_PATH, cli_export_args(output), dir.path(), [] {
          for (const int caught : {SIGINT, SIGTERM, SIGPIPE, SIGALRM}) std::signal(caught, SIG_DFL);
        });
    // Waits until the new workbook is being written, or the export has ended. The child
    // may not have made its output files yet.
    const auto output_of = [this](const char* stream) {
      return fs::exists(dir / stream) ? testing::read_file(dir / stream) : std::string();
    };
    bool writing = false;
    while (!writing && output_of("stderr").empty() &&
           output_of("stdout").find("Exported") == std::string::npos) {
      writing = has_file_open_in(started.pid, dir / "out");
      if (!writing) std::this_thread::yield();
    }
    if (writing) kill(started.pid, signal);
    int ended_by = 0;
    const CliResult result = testing::wait_for_program(started, &ended_by);
    ASSERT_TRUE(writing) << "the export ended before it could be interrupted: " << result.out
                         << result.err;
    EXPECT_EQ(ended_by, signal) << "exit code " << result.exit_code << ": " << result.err;
    EXPECT_EQ(testing::read_file(output), OLD_WORKBOOK);
    EXPECT_EQ(listing(dir / "out"), std::vector<std::string>{"book.xlsx"});
  }
}
#endif

// The inputs pass the checks and then vanish or change before the worker reads them.
TEST_F(ExportFaultsTest, InputChangedAfterTheCheck) {
  const fs::path output = dir / "out" / "book.xlsx";
  testing::write_file(output, OLD_WORKBOOK);

  struct Case {
    const char* name;
    std::function<void(const fs::path& zip, const fs::path& icc)> change;
    std::string expected_in_message;  // a path, or the whole message
  };
  const std::vector<Case> cases = {
      {"archive removed", [](const fs::path& zip, const fs::path&) { fs::remove(zip); },
       zip_path()},
      {"archive replaced by a text file",
       [](const fs::path& zip, const fs::path&) { testing::write_file(zip, "not an archive"); },
       zip_path()},
      {"archive replaced by a folder",
       [](const fs::path& zip, const fs::path&) {
         fs::remove(zip);
         fs::create_directory(zip);
       },
       zip_path()},
      {"archive cut short",
       [](const fs::path& zip, const fs::path&) {
         const std::string bytes = testing::read_file(zip);
         testing::write_file(zip, bytes.substr(0, bytes.size() / 2));
       },
       zip_path()},
      {"archive replaced by one without ARTLEV.txt",
       [](const fs::path& zip, const fs::path&) {
         testing::write_zip(zip, {{"OTHER.txt", "x"}});
       },
       "ARTLEV.txt was not found in the ZIP file."},
      {"ICC file removed", [](const fs::path&, const fs::path& icc) { fs::remove(icc); },
       icc_path()},
      {"ICC file replaced by a folder",
       [](const fs::path&, const fs::path& icc) {
         fs::remove(icc);
         fs::create_directory(icc);
       },
       icc_path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(zip_file());
    fs::remove_all(icc_file());
    write_inputs(1);
    ASSERT_FALSE(check_export_inputs(zip_path(), icc_path()).has_value());
    c.change(zip_file(), icc_file());

    std::vector<ExportEvent> events;
    export_worker(zip_path(), icc_path(), utf8(output),
                  [&](ExportEvent event) { events.push_back(std::move(event)); });
    ASSERT_FALSE(events.empty());
    const ExportEvent& last = events.back();
    ASSERT_EQ(last.event_type, ExportEvent::Type::error);
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const ExportEvent& e) {
                              return e.event_type == ExportEvent::Type::error ||
                                     e.event_type == ExportEvent::Type::done;
                            }),
              1);
    EXPECT_EQ(last.text.find('\n'), std::string::npos) << last.text;
    EXPECT_NE(last.text.find(c.expected_in_message), std::string::npos) << last.text;
    EXPECT_EQ(testing::read_file(output), OLD_WORKBOOK);
    EXPECT_EQ(listing(dir / "out"), std::vector<std::string>{"book.xlsx"});
  }
}

#ifdef _WIN32
// Excel holds an open workbook with no sharing at all; saving over it must fail at once and
// leave it as it was.
TEST_F(ExportFaultsTest, WorkbookHeldOpenByAnotherProgramStaysUntouched) {
  const fs::path output = dir / "out" / "book.xlsx";
  testing::write_file(output, OLD_WORKBOOK);
  const HANDLE held = CreateFileW(output.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
  const CliResult result = cli_export(output);
  CloseHandle(held);

  expect_save_failure(result, output);
  EXPECT_EQ(testing::read_file(output), OLD_WORKBOOK);
  std::vector<std::string> names = listing(dir / "out");
  if (running_under_wine()) {
    // Wine's ReplaceFileW (8.0) first moves the old file aside to a name that
    // GetTempFileNameW made, "rfXXXX.tmp"; when the move fails, that file stays. Our own
    // temporary file must be gone all the same.
    std::erase_if(names, [](const std::string& name) {
      // "rf", one to four hexadecimal digits, ".tmp"
      return name.size() >= 7 && name.size() <= 10 && name.starts_with("rf") &&
             name.ends_with(".tmp") &&
             name.find_first_not_of("0123456789ABCDEFabcdef", 2) == name.size() - 4;
    });
  }
  EXPECT_EQ(names, std::vector<std::string>{"book.xlsx"});
}
#endif

}  // namespace
}  // namespace mardevin
