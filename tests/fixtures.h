#pragma once
// Small trade files built in code for the tests: records placed by their layouts, PAB
// archives made with libzip, and a temporary folder that cleans up after itself.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace mardevin::testing {

using Fields = std::map<std::string, std::string>;

// A record of the layout's full length: each named field's value at its positions (cut to
// the field's width in code points), spaces elsewhere. Unknown names throw.
std::string artlev_record(const Fields& fields);
std::string icc_record(const Fields& fields);

// An ARTLEV text of `count` articles A0, A1, ... of discount group G1, each with its own
// description of letters and price, so that a workbook of them does not compress to nothing.
std::string varied_articles(int count);

// Writes `bytes` to `path`, replacing what is there.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The whole content of the file at `path`; throws std::runtime_error when it cannot be
// opened or read, so that a missing file never passes for an empty one.
std::string read_file(const std::filesystem::path& path);

// A ZIP archive of (member name, content) pairs, in this order, deflated (or `stored`).
void write_zip(const std::filesystem::path& path,
               const std::vector<std::pair<std::string, std::string>>& members,
               bool stored = false);

// The content of the member `name` of the ZIP archive at `path`; throws when it is missing.
std::string read_zip_member(const std::filesystem::path& path, const std::string& name);

// Paths in the UTF-8 that the program's own functions take, and back. On Windows a narrow
// std::string path would be read in the ANSI code page instead.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8(const std::filesystem::path& path);

// The outcome of a program run by run_program.
struct CommandResult {
  int exit_code;  // -1 when the program was ended by a signal
  std::string out;
  std::string err;
};

// Runs `program` (looked up in PATH when it names no folder) with `args` (UTF-8) and waits
// for it: standard input reads nothing, standard output and error go to the files "stdout"
// and "stderr" in `folder`, and come back in the result. No shell sees the arguments. Throws
// std::runtime_error when the program cannot be started.
CommandResult run_program(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          const std::filesystem::path& folder);

// `argv` as one Windows command line (UTF-8) that CommandLineToArgvW and the C runtime split
// back into exactly `argv`: argv[0] in plain quotes, as the program's path is read, and each
// argument quoted only where it needs to be.
std::string windows_command_line(const std::vector<std::string>& argv);

#ifndef _WIN32
// For tests that need a POSIX shell's own syntax; run_program needs none.

// `arg` quoted for /bin/sh.
std::string shell_quote(const std::string& arg);

// " >{folder}/stdout 2>{folder}/stderr </dev/null", to end a command with.
std::string capture_streams(const std::filesystem::path& folder);

// Runs `command` with /bin/sh and reads the streams that capture_streams(folder) sent to
// files.
CommandResult run_shell(const std::string& command, const std::filesystem::path& folder);

// A program started by start_program and not yet waited for.
struct StartedProgram {
  pid_t pid;
  std::filesystem::path folder;  // holds its "stdout" and "stderr"
};

// Starts `program` as run_program does, without waiting for it; `prepare`, when given, runs
// in the child just before the program replaces it (after the streams are set up), to
// change what the program runs with: its folder, its user, its limits. Only
// async-signal-safe calls belong there; a failing one should _exit(127).
StartedProgram start_program(const std::filesystem::path& program,
                             const std::vector<std::string>& args,
                             const std::filesystem::path& folder,
                             const std::function<void()>& prepare = nullptr);

// Waits for a started program and reads its streams; `signal`, when given, receives the
// signal that ended it, or 0 when it exited.
CommandResult wait_for_program(const StartedProgram& started, int* signal = nullptr);
#endif

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // `name` is UTF-8.
  std::filesystem::path operator/(std::string_view name) const {
    return path_ / path_from_utf8(name);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace mardevin::testing
