#pragma once
// ReplacingFile is a new file written beside a target path and then put in the target's
// place in one step, so that the target is only ever the old file or the complete new one.
//
// On Linux the new file has no name while it is written (O_TMPFILE in the target's folder):
// a program killed at any moment leaves nothing behind. commit() writes it through to the
// disk, names it "<target>.tmp-XXXXXX" (random letters and digits), moves that over the
// target and writes the folder through as well. Where the file system has no unnamed
// files, and on other systems, the new file bears that name from the start, created
// exclusively; on Windows it is marked to be deleted when closed until just before the
// move, so that a program ended there by any means leaves none either. Where the name would
// pass the file system's limit of a name (255 characters), or on Windows turn a path that
// fits MAX_PATH into one that does not, the target's name is cut short for it; the folder
// never is. Until commit() ends, and on every failure, the target is untouched, and the
// destructor removes the new file.
//
// What the user had stays. The constructor refuses a target that exists and is not a
// regular file (a folder; on POSIX systems also a FIFO, a device or a loop of symbolic
// links), a workbook that is read-only (the read-only attribute on Windows; elsewhere no
// one may write it, root included, or this process may not), and on Windows a name that the
// system keeps for a device (CON, NUL, COM1, with any extension). A
// target that is a symbolic link is written through, replacing the file it points to. On
// POSIX systems the new file is private (mode 0600, or the old file's if stricter) while it
// is written; just before the move it gets the old file's owner and group where this
// process may set them, and the old file's mode, or 0666 less the umask when there is no
// old file. On Windows ReplaceFileW keeps the old file's attributes and access rights.
//
// A new file not yet committed is listed where remove_unfinished_files() finds it, so that
// a program ended by a signal, by Ctrl+C or by closing its window leaves none behind.
//
// Threads: one thread uses a ReplacingFile; different ReplacingFiles may live on different
// threads. Failures: std::runtime_error with the platform's own reason (the caller adds
// what was being saved).

#include <cstdio>
#include <filesystem>
#include <string>

namespace mardevin::xlsx {

class ReplacingFile {
 public:
  // What the new file is while it is written.
  enum class NewFile {
    unnamed_where_possible,
    named,  // as where the file system has no unnamed files
  };

  // `target` is a UTF-8 path.
  explicit ReplacingFile(const std::string& target,
                         NewFile new_file = NewFile::unnamed_where_possible);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // The new file, open for binary writing.
  std::FILE* file() const { return file_; }

  // Closes the new file and puts it in the target's place.
  void commit();

 private:
  void remove_temporary();
  // Lets go of the new file's name and its place in the list of unfinished files.
  void forget_temporary();

#ifndef _WIN32
  // Gives the unnamed new file its name beside the target.
  void name_unnamed();
#endif

  std::filesystem::path target_;  // where the new file goes: a symbolic link resolved
  std::FILE* file_ = nullptr;
  int listed_ = -1;  // the new file's place in the list of unfinished files, or -1
#ifdef _WIN32
  std::filesystem::path temporary_;  // empty once committed or removed
#else
  int folder_ = -1;  // the target's folder, which the names below are relative to
  std::string target_name_;
  std::string temporary_;  // the new file's name; empty while unnamed, committed or removed
  bool unnamed_ = false;   // the new file has no name yet
  bool replaces_ = false;  // a file is at the target: the three below are its
  unsigned old_mode_ = 0;
  unsigned old_owner_ = 0;
  unsigned old_group_ = 0;
#endif
};

// Removes the new file of every ReplacingFile that is neither committed nor destroyed. For
// a program about to end without running destructors (std::_Exit with a worker thread still
// saving). Async-signal-safe; the ReplacingFiles may live on other threads.
void remove_unfinished_files();

// Makes every signal that ends a program and can be caught (SIGINT, SIGTERM, SIGHUP,
// SIGPIPE, SIGQUIT, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2; on Windows Ctrl+C, Ctrl+Break and
// closing the console) first remove the unfinished files, then end the program as it would
// have. A signal
// that is ignored or already handled stays as it is. Called once, early in main, by each
// program that saves workbooks.
void remove_unfinished_files_on_interrupt();

}  // namespace mardevin::xlsx
