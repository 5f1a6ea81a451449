#pragma once
// ReplacingFile is a new file written beside a target path and then put in the target's
// place in one step, so that the target is only ever the old file or the complete new one.
//
// The new file starts as "<target>.tmp-XXXXXX" (random letters and digits) in the target's
// folder, created exclusively. commit() closes it and moves it over the target; until
// then, and on every failure, the target is untouched, and the destructor removes the new
// file. What the user had stays: on POSIX systems the old file's permission bits carry
// over, and a target that is a symbolic link is written through, replacing the file it
// points to; on Windows ReplaceFileW keeps the old file's attributes and access rights.
//
// Threads: one thread uses a ReplacingFile. Failures: std::runtime_error with the
// platform's own reason (the caller adds what was being saved).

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
  std::filesystem::path target_;     // where the new file goes: a symbolic link resolved
  std::filesystem::path temporary_;  // empty once committed
  std::FILE* file_ = nullptr;
};

}  // namespace mardevin::xlsx
