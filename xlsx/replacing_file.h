#pragma once
// ReplacingFile is a new file written beside a target path and then put in the target's
// place in one step, so that the target is only ever the old file or the complete new one.
//
// The new file starts as "<target>.tmp-XXXXXX" (random letters and digits) in the target's
// folder, created exclusively; where that name would pass the file system's 255-character
// limit of a name, the target's name is cut short for it. commit() writes the new file
// through to the disk, moves it over the target and, on POSIX systems, writes the folder
// through as well; until then, and on every failure, the target is untouched, and the
// destructor removes the new file.
//
// What the user had stays. The constructor refuses a target that exists and is not a
// regular file (a folder; on POSIX systems also a FIFO, a device or a loop of symbolic
// links) and a workbook that is read-only (the read-only attribute on Windows; elsewhere no
// one may write it, root included, or this process may not). A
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
  // `target` is a UTF-8 path.
  explicit ReplacingFile(const std::string& target);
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

  std::filesystem::path target_;     // where the new file goes: a symbolic link resolved
  std::filesystem::path temporary_;  // empty once committed or removed
  std::FILE* file_ = nullptr;
  int listed_ = -1;  // the new file's place in the list of unfinished files, or -1
#ifndef _WIN32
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

// Makes SIGINT, SIGTERM and SIGHUP (on Windows Ctrl+C, Ctrl+Break and closing the console)
// first remove the unfinished files, then end the program as they would have. A signal
// that is ignored or already handled stays as it is. Called once, early in main, by each
// program that saves workbooks.
void remove_unfinished_files_on_interrupt();

}  // namespace mardevin::xlsx
