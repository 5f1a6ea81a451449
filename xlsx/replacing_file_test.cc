#include "xlsx/replacing_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace mardevin::xlsx {
namespace {

namespace fs = std::filesystem;

class ReplacingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    folder_ = fs::temp_directory_path() / ("mardevin_replacing_" + std::to_string(random()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static void write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.insert(entry.path().filename().string());
    return names;
  }
  static void save(const fs::path& target, const std::string& content) {
    ReplacingFile file(target.string());
    std::fputs(content.c_str(), file.file());
    file.commit();
  }

  fs::path folder_;
};

TEST_F(ReplacingFileTest, CreatesOrReplacesTheTargetOnlyOnCommit) {
  const fs::path target = folder_ / "book.xlsx";
  save(target, "first");
  EXPECT_EQ(read(target), "first");
  {
    ReplacingFile file(target.string());
    std::fputs("abandoned", file.file());
#ifdef _WIN32
    EXPECT_EQ(entries().size(), 2u) << "the new file stands beside the target";
#else
    EXPECT_EQ(entries(), std::set<std::string>{"book.xlsx"}) << "the new file has no name yet";
#endif
  }  // never committed
  EXPECT_EQ(read(target), "first");
  EXPECT_EQ(entries(), std::set<std::string>{"book.xlsx"});
  save(target, "second");
  EXPECT_EQ(read(target), "second");
  EXPECT_EQ(entries(), std::set<std::string>{"book.xlsx"});
}

// Whatever form the path takes (a bare name, relative, with either slash, on Windows without
// a drive), the first save creates the file and the second replaces it.
TEST_F(ReplacingFileTest, EveryFormOfPathSavesAndReplaces) {
  fs::create_directories(folder_ / "sub");
  std::vector<std::string> forms = {"bare.xlsx", "sub/relative.xlsx", "./dot.xlsx"};
#ifdef _WIN32
  const std::string full = (folder_ / "full.xlsx").string();  // C:\...\full.xlsx
  std::string forward = full;
  std::replace(forward.begin(), forward.end(), '\\', '/');
  const std::string no_drive = (folder_ / "nodrive.xlsx").string().substr(2);
  // Forward slashes after the first: Wine reads a path that starts with "/" as a Unix path
  // (on drive Z:), where Windows takes the current drive.
  std::string no_drive_forward = (folder_ / "nodrive2.xlsx").string().substr(2);
  std::replace(no_drive_forward.begin() + 1, no_drive_forward.end(), '\\', '/');
  forms.insert(forms.end(),
               {"sub\\back.xlsx", ".\\dotback.xlsx", full, forward, no_drive, no_drive_forward});
#endif
  const fs::path before = fs::current_path();
  fs::current_path(folder_);
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    for (const std::string content : {"first", "second"}) {
      try {
        ReplacingFile file(form);
        std::fputs(content.c_str(), file.file());
        file.commit();
      } catch (const std::exception& failure) {
        ADD_FAILURE() << failure.what();
      }
      EXPECT_EQ(read(form), content);
    }
  }
  fs::current_path(before);
  std::set<std::string> expected = {"bare.xlsx", "dot.xlsx", "sub"};
#ifdef _WIN32
  expected.insert({"dotback.xlsx", "full.xlsx", "nodrive.xlsx", "nodrive2.xlsx"});
#endif
  EXPECT_EQ(entries(), expected);  // nothing else, no temporary file
}

TEST_F(ReplacingFileTest, FailuresKeepTheFolderAsItWas) {
  EXPECT_THROW(ReplacingFile((folder_ / "missing" / "book.xlsx").string()), std::runtime_error);
  fs::create_directories(folder_ / "folder.xlsx");
  EXPECT_THROW(save(folder_ / "folder.xlsx", "x"), std::runtime_error);
  EXPECT_EQ(entries(), std::set<std::string>{"folder.xlsx"});
}

#ifdef _WIN32
// The names that Windows keeps for devices in every folder are no workbook; a name that
// only begins like one is.
TEST_F(ReplacingFileTest, RefusesTheNamesOfWindowsDevices) {
  for (const char* name :
       {"CON.xlsx", "nul", "Aux.tmp.xlsx", "com1.xlsx", "LPT9.xlsx", "PRN .xlsx"}) {
    SCOPED_TRACE(name);
    try {
      save(folder_ / name, "new");
      ADD_FAILURE() << "saved";
    } catch (const std::runtime_error& failure) {
      EXPECT_NE(std::string(failure.what()).find("Windows keeps for a device"), std::string::npos)
          << failure.what();
    }
  }
  for (const char* name : {"CONSOLE.xlsx", "com10.xlsx", "lpt.xlsx", "my CON.xlsx"}) {
    SCOPED_TRACE(name);
    save(folder_ / name, "new");
    EXPECT_EQ(read(folder_ / name), "new");
  }
}
#endif

#ifndef _WIN32
TEST_F(ReplacingFileTest, KeepsThePermissionsAndWritesThroughSymbolicLinks) {
  const fs::path target = folder_ / "book.xlsx";
  write(target, "old");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  save(target, "new");
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(fs::status(target).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A link to a link to a file in another folder: the file is replaced, the links stay.
  fs::create_directories(folder_ / "real");
  const fs::path real = folder_ / "real" / "book.xlsx";
  write(real, "old");
  fs::create_symlink("real/book.xlsx", folder_ / "middle.xlsx");
  fs::create_symlink(folder_ / "middle.xlsx", folder_ / "link.xlsx");
  save(folder_ / "link.xlsx", "through the link");
  EXPECT_TRUE(fs::is_symlink(folder_ / "link.xlsx"));
  EXPECT_TRUE(fs::is_symlink(folder_ / "middle.xlsx"));
  EXPECT_EQ(read(real), "through the link");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "real"), fs::directory_iterator()), 1);
}

// Sets the umask while it lives.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(umask(mask)) {}
  ~Umask() { umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

mode_t mode_of(const fs::path& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// No one but the owner may read the workbook while it is written; the finished one gets
// the old file's mode, or what any new file would get.
TEST_F(ReplacingFileTest, PrivateWhileWrittenThenTheModeOfTheOldFileOrTheUmask) {
  struct Case {
    mode_t umask;
    mode_t old_mode;  // 0: no old file
    mode_t while_written;
    mode_t finished;
  };
  const std::vector<Case> cases = {
      {0, 0, 0600, 0666},    {022, 0, 0600, 0644},    {077, 0, 0600, 0600},  {0, 0640, 0600, 0640},
      {0, 0666, 0600, 0666}, {077, 0644, 0600, 0644}, {0, 0200, 0200, 0200},
  };
  const fs::path target = folder_ / "book.xlsx";
  for (const Case& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask) + ", old mode " + std::to_string(c.old_mode));
    fs::remove(target);
    if (c.old_mode != 0) {
      write(target, "old");
      ASSERT_EQ(chmod(target.c_str(), c.old_mode), 0);
    }
    const Umask mask(c.umask);
    ReplacingFile file(target.string());
    struct stat open_file;
    ASSERT_EQ(fstat(fileno(file.file()), &open_file), 0);
    EXPECT_EQ(open_file.st_mode & 07777, c.while_written);
    file.commit();
    EXPECT_EQ(mode_of(target), c.finished);
  }
}

// Root saving over someone else's workbook leaves it theirs.
TEST_F(ReplacingFileTest, KeepsTheOwnerAndGroupOfTheOldFile) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  constexpr uid_t OTHER_USER = 65534;
  constexpr gid_t OTHER_GROUP = 65534;
  const fs::path target = folder_ / "book.xlsx";
  write(target, "old");
  ASSERT_EQ(chown(target.c_str(), OTHER_USER, OTHER_GROUP), 0);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  save(target, "new");
  struct stat status;
  ASSERT_EQ(stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, OTHER_USER);
  EXPECT_EQ(status.st_gid, OTHER_GROUP);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(read(target), "new");
}

// A name near the 255-byte limit still saves: the new file's name is cut to fit, never
// inside a character, in the same folder.
TEST_F(ReplacingFileTest, NamesNearTheLengthLimit) {
  const std::string e_acute = "\xc3\xa9";
  const std::vector<std::string> names = {
      std::string(245, 'a') + ".xlsx",  // 250 bytes
      std::string(250, 'b') + ".xlsx",  // 255 bytes, the limit
      "c" +
          [&] {
            std::string text;
            for (int i = 0; i < 122; ++i) text += e_acute;
            return text;
          }() +
          ".xlsx",  // 250 bytes, two to a letter, cut after an odd count
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    const fs::path target = folder_ / name;
    {
      ReplacingFile file(target.string(), ReplacingFile::NewFile::named);
      std::fputs("new", file.file());
      std::set<std::string> now = entries();
      ASSERT_EQ(now.size(), 1u);
      const std::string temporary = *now.begin();
      EXPECT_LE(temporary.size(), 255u);
      const std::size_t mark = temporary.rfind(".tmp-");
      ASSERT_NE(mark, std::string::npos) << temporary;
      EXPECT_EQ(name.compare(0, mark, temporary, 0, mark), 0) << temporary;
      EXPECT_NE(static_cast<unsigned char>(name[mark]) & 0xC0, 0x80) << "cut inside a letter";
      file.commit();
    }
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(entries(), std::set<std::string>{name});
    fs::remove(target);
  }
}

// A path near the system's limit of a path still saves, the new file named or not: only
// the new file's name counts against a limit, never its folder.
TEST_F(ReplacingFileTest, PathsNearTheLengthLimit) {
  constexpr std::size_t PATH_LENGTH = 4090;  // PATH_MAX is 4096 with its final null
  fs::path folder = folder_;
  while (folder.native().size() < PATH_LENGTH - 250) folder /= std::string(200, 'd');
  fs::create_directories(folder);
  const std::size_t room = PATH_LENGTH - folder.native().size() - 1;
  const fs::path target = folder / (std::string(room - 5, 'b') + ".xlsx");
  ASSERT_EQ(target.native().size(), PATH_LENGTH);
  for (const auto kind :
       {ReplacingFile::NewFile::unnamed_where_possible, ReplacingFile::NewFile::named}) {
    SCOPED_TRACE(static_cast<int>(kind));
    try {
      ReplacingFile file(target.string(), kind);
      std::fputs("new", file.file());
      file.commit();
    } catch (const std::exception& failure) {
      ADD_FAILURE() << failure.what();
    }
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    fs::remove(target);
  }
}

// A FIFO, a device, a loop of links or a folder at the target stays as it is.
TEST_F(ReplacingFileTest, RefusesWhatIsNotARegularFile) {
  const fs::path fifo = folder_ / "fifo.xlsx";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink("loop-b.xlsx", folder_ / "loop-a.xlsx");
  fs::create_symlink("loop-a.xlsx", folder_ / "loop-b.xlsx");
  const fs::path device = folder_ / "null.xlsx";
  const bool has_device = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;

  struct Case {
    fs::path target;
    std::string reason;
  };
  std::vector<Case> cases = {
      {fifo, "Not a regular file"},
      {folder_ / "loop-a.xlsx", "Too many levels of symbolic links"},
  };
  if (has_device) cases.push_back({device, "Not a regular file"});
  const std::set<std::string> before = entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.string());
    try {
      save(c.target, "new");
      ADD_FAILURE() << "saved";
    } catch (const std::runtime_error& failure) {
      EXPECT_EQ(failure.what(), c.reason);
    }
  }
  EXPECT_EQ(entries(), before);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(fs::read_symlink(folder_ / "loop-a.xlsx"), "loop-b.xlsx");
  EXPECT_EQ(fs::read_symlink(folder_ / "loop-b.xlsx"), "loop-a.xlsx");
  if (has_device) {
    EXPECT_TRUE(fs::is_character_file(device));
  }
}

// A workbook that no one may write is refused even to root, whom the file system lets
// through.
TEST_F(ReplacingFileTest, RefusesAReadOnlyWorkbook) {
  const fs::path target = folder_ / "book.xlsx";
  write(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  try {
    save(target, "new");
    ADD_FAILURE() << "saved";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "Permission denied");
  }
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(mode_of(target), 0444u);
  EXPECT_EQ(entries(), std::set<std::string>{"book.xlsx"});
}

// A signal that ends the program while it writes takes the new file with it, and still
// ends the program as that signal does. The file is named here, as where the file system
// has no unnamed files.
TEST_F(ReplacingFileTest, InterruptRemovesTheNewFile) {
  const fs::path target = folder_ / "book.xlsx";
  write(target, "old");
  for (const int signal :
       {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2}) {
    SCOPED_TRACE(signal);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(signal, SIG_DFL);
      remove_unfinished_files_on_interrupt();
      ReplacingFile file(target.string(), ReplacingFile::NewFile::named);
      std::fputs("half a workbook", file.file());
      std::fflush(file.file());
      if (::write(ready[1], "x", 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child could not start writing";
    close(ready[0]);
    EXPECT_EQ(entries().size(), 2u);
    ASSERT_EQ(kill(child, signal), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(entries(), std::set<std::string>{"book.xlsx"});
    EXPECT_EQ(read(target), "old");
  }
}
#endif

// The window ends the program while a worker still saves: what it removes is gone, the old
// workbook stays, and the unfinished save fails if it goes on.
TEST_F(ReplacingFileTest, RemoveUnfinishedFiles) {
  const fs::path target = folder_ / "book.xlsx";
  write(target, "old");
  for (const auto kind :
       {ReplacingFile::NewFile::unnamed_where_possible, ReplacingFile::NewFile::named}) {
    SCOPED_TRACE(static_cast<int>(kind));
    for (int round = 0; round < 20; ++round) {  // more rounds than places in the list
      {
        ReplacingFile first(target.string(), kind);
        ReplacingFile second((folder_ / "other.xlsx").string(), kind);
        remove_unfinished_files();
#ifndef _WIN32  // Windows may show a removed file until it is closed
        EXPECT_EQ(entries(), std::set<std::string>{"book.xlsx"});
#endif
        EXPECT_THROW(first.commit(), std::runtime_error);
      }
      EXPECT_EQ(entries(), std::set<std::string>{"book.xlsx"});
    }
  }
  EXPECT_EQ(read(target), "old");
  save(target, "new");
  EXPECT_EQ(read(target), "new");
}

// A program killed while it writes, with no chance to clean up (kill -9, or the Task
// Manager's End task), leaves no new file: the system takes it away.
TEST_F(ReplacingFileTest, AKilledProgramLeavesNoNewFile) {
  // Where the dying child is a new run of this program (always on Windows), it is told
  // the folder to write in.
  constexpr const char* FOLDER_VARIABLE = "MARDEVIN_TEST_KILLED_FOLDER";
  const char* const inherited = std::getenv(FOLDER_VARIABLE);
  const fs::path folder = inherited != nullptr ? fs::path(inherited) : folder_;
  const fs::path target = folder / "book.xlsx";
  if (inherited == nullptr) {
    write(target, "old");
#ifdef _WIN32
    _putenv_s(FOLDER_VARIABLE, folder.string().c_str());
#else
    setenv(FOLDER_VARIABLE, folder.c_str(), 1);
#endif
  }
  const auto write_and_die = [&] {
    ReplacingFile file(target.string());
    std::fputs("half a workbook", file.file());
    std::fflush(file.file());
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 9);
#else
    raise(SIGKILL);
#endif
  };
#ifdef _WIN32
  EXPECT_EXIT(write_and_die(), ::testing::ExitedWithCode(9), "");
  _putenv_s(FOLDER_VARIABLE, "");
#else
  EXPECT_EXIT(write_and_die(), ::testing::KilledBySignal(SIGKILL), "");
  unsetenv(FOLDER_VARIABLE);
#endif
  EXPECT_EQ(entries(), std::set<std::string>{"book.xlsx"});
  EXPECT_EQ(read(target), "old");
}

}  // namespace
}  // namespace mardevin::xlsx
