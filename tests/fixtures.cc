/*
 * Makes the input files that tests feed to a program, runs that program and collects what came of
 * it. Records are laid out from the tables in tradefiles/layouts.h and can then be written as
 * plain files or as members of a ZIP archive. A run sends the program's output to the files
 * "stdout" and "stderr" in a folder the caller names and reads them back once the program has
 * ended, so runs that overlap in time need a folder each. On POSIX systems starting and waiting
 * are also separate steps, for a test that acts on the running program.
 */
#include "tests/fixtures.h"

#include <zip.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <stdexcept>

#include "tradefiles/layouts.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;
#endif

namespace mardevin::testing {

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which is one per code point
// in valid UTF-8: "é" is C3 A9 and counts as 1.
std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// The first `count` code points of `text`.
std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cut falls on the first byte of the code point after the last one wanted, so no character
    // is split. For "aéb" and a count of 2, `seen` is 2 on reaching "b", and the first three bytes
    // are returned.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count)
      return text.substr(0, i);
  }
  return text;
}

// One fixed-width record without a line ending. Values are joined in layout order, so columns land
// at their `begin` only if the layout leaves no gaps. A field that `fields` does not name becomes
// blanks, and a value that is too long is cut.
std::string record(std::span<const LayoutField> layout, const Fields& fields) {
  std::string line;
  std::size_t used = 0;
  for (const LayoutField& field : layout) {
    // `end` is inclusive: a field from 3 to 5 is 3 wide.
    const std::size_t width = static_cast<std::size_t>(field.end - field.begin + 1);
    const auto found = fields.find(std::string(field.name));
    std::string_view value = found == fields.end() ? std::string_view() : found->second;
    value = first_code_points(value, width);
    line += value;
    // Widths count code points, not bytes: "é" in a field of 3 gets two blanks and takes 4 bytes.
    // The cut above keeps this subtraction from wrapping below zero.
    line.append(width - code_point_count(value), ' ');
    used += found != fields.end();
  }
  // A name that the layout lacks was not counted in `used`, so a misspelled field stops the test
  // here instead of turning into blanks.
  if (used != fields.size()) throw std::invalid_argument("unknown field name in a test record");
  return line;
}

#ifdef _WIN32
std::wstring wide(const std::string& text) {
  // The first call only measures. The length is passed explicitly, so no terminating null is
  // counted or converted.
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring converted(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                      size);
  return converted;
}

// A handle that the child inherits, closed when the parent is done with it.
class InheritedHandle {
 public:
  InheritedHandle(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    // Handles are not inheritable by default; TRUE here makes this one so, and CreateProcessW must
    // be told to pass such handles on as well.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    handle_ = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    // When the constructor throws, the destructor does not run, so CloseHandle is not called on an
    // invalid handle.
    if (handle_ == INVALID_HANDLE_VALUE)
      throw std::runtime_error("cannot open " + utf8(path) + " for a child process");
  }
  ~InheritedHandle() { CloseHandle(handle_); }
  InheritedHandle(const InheritedHandle&) = delete;
  InheritedHandle& operator=(const InheritedHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

int run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& folder) {
  std::vector<std::string> argv{utf8(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  // Not const, because CreateProcessW may write into the command line it is given.
  std::wstring command_line = wide(windows_command_line(argv));

  const InheritedHandle in(L"NUL", GENERIC_READ, OPEN_EXISTING);
  const InheritedHandle out(folder / "stdout", GENERIC_WRITE, CREATE_ALWAYS);
  const InheritedHandle err(folder / "stderr", GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.get();
  startup.hStdOutput = out.get();
  startup.hStdError = err.get();
  PROCESS_INFORMATION process{};
  // With no application name, Windows takes the program from the first token of the command line,
  // which windows_command_line puts in quotes so that a path with spaces stays whole.
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process))
    throw std::runtime_error("cannot start " + utf8(program) + ": Windows error " +
                             std::to_string(GetLastError()));
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hProcess);
  // Codes above the range of int come out negative: an access violation, 0xC0000005, reads as
  // -1073741819.
  return static_cast<int>(exit_code);
}
#else
int run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& folder) {
  const std::string out = (folder / "stdout").string();
  const std::string err = (folder / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns its error number instead of setting errno, hence the message made from
  // `error` below.
  const int error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0)
    throw std::runtime_error("cannot start " + program.string() + ": " +
                             std::generic_category().message(error));
  int status = 0;
  // A signal that arrives in the parent can interrupt the wait; the child is still running then,
  // so the wait is repeated.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      throw std::runtime_error("cannot wait for " + program.string() + ": " +
                               std::generic_category().message(errno));
  }
  // A program ended by a signal has no exit code and gives -1, which no normal exit can give.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace

// Going through u8string makes the path read the bytes as UTF-8 on Windows too, where a plain
// string would be read in the active code page.
std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string artlev_record(const Fields& fields) { return record(ARTLEV_LAYOUT, fields); }
std::string icc_record(const Fields& fields) { return record(ICC_LAYOUT, fields); }

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // Binary mode keeps line endings as given; text mode on Windows would turn "\n" into "\r\n".
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write test file " + utf8(path));
}

// The same count gives the same text on each run. Descriptions look random, so they compress far
// less than repeated text would, and the output grows with the number of articles.
std::string varied_articles(int count) {
  std::string artlev;
  for (int i = 0; i < count; ++i) {
    std::string description;
    unsigned state = static_cast<unsigned>(i) * 2654435761u + 1;
    for (int letter = 0; letter < 60; ++letter) {
      // Unsigned arithmetic wraps, as this generator needs. Its low bits repeat after short
      // periods, so the letter is taken from the high ones: article 0 starts at state 1, goes to
      // 1103527590, and 16838 % 26 = 16 gives "q".
      state = state * 1103515245u + 12345u;
      description += static_cast<char>('a' + (state >> 16) % 26);
    }
    std::string code = "A";  // not "A" + ...: GCC 12 warns falsely about that
    code += std::to_string(i);
    // Prices rise by 7919 per article, from 1000000 for the first to 1007919 for the second. The
    // sum fits a 32-bit int for counts up to 271055.
    artlev += artlev_record({{"Mutatiecode", "N"},
                             {"Artikelcode_leverancier", code},
                             {"Artikelomschrijving", description},
                             {"Kortingsgroep", "G1"},
                             {"Bruto_prijs", std::to_string(1000000 + i * 7919)}});
    artlev += "\r\n";
  }
  return artlev;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open test file " + utf8(path));
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error("cannot read test file " + utf8(path));
  return content;
}

void write_zip(const std::filesystem::path& path,
               const std::vector<std::pair<std::string, std::string>>& members, bool stored) {
  int error = 0;
  zip_t* archive = zip_open(utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("cannot create test archive " + utf8(path));
  for (const auto& [name, content] : members) {
    // libzip reads the buffer at zip_close: hand it a copy that it frees itself (libzip
    // frees no buffer of an empty member, so that one gets none).
    void* copy = content.empty() ? nullptr : std::malloc(content.size());
    if (copy) std::memcpy(copy, content.data(), content.size());
    zip_source_t* source = zip_source_buffer(archive, copy, content.size(), copy != nullptr);
    const zip_int64_t index =
        source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0 || (stored && zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                                         ZIP_CM_STORE, 0) != 0)) {
      // A source belongs to the archive once it has been added; until then it must be freed here.
      if (index < 0) zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("cannot add test archive member " + name);
    }
  }
  if (zip_close(archive) != 0) {
    // A failed zip_close leaves the archive open, so it still has to be discarded.
    zip_discard(archive);
    throw std::runtime_error("cannot write test archive " + utf8(path));
  }
}

std::string read_zip_member(const std::filesystem::path& path, const std::string& name) {
  int error = 0;
  zip_t* archive = zip_open(utf8(path).c_str(), ZIP_RDONLY, &error);
  if (!archive) throw std::runtime_error("cannot open test archive " + utf8(path));
  zip_stat_t stat;
  zip_file_t* member = nullptr;
  std::string content;
  if (zip_stat(archive, name.c_str(), 0, &stat) == 0 &&
      (member = zip_fopen(archive, name.c_str(), 0)) != nullptr) {
    content.resize(stat.size);
    const zip_int64_t read = zip_fread(member, content.data(), stat.size);
    zip_fclose(member);
    // From here on `member` only tells whether the read succeeded. A short read clears it, and the
    // exception waits until the archive is closed.
    if (read != static_cast<zip_int64_t>(stat.size)) member = nullptr;
  }
  zip_discard(archive);
  if (!member) throw std::runtime_error("cannot read " + name + " from " + utf8(path));
  return content;
}

std::string windows_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (i == 0) {
      // The program's own path ends at the next quote, without escapes; a path holds none.
      line += '"' + arg + '"';
      continue;
    }
    line += ' ';
    // An empty argument needs quotes too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += arg;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then they are read in pairs, one
    // backslash each, and an odd one left over makes that quote literal. So the backslashes
    // before a quote of the argument double and gain one; those before the closing quote
    // double.
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // One backslash before a quote becomes 2 * 1 + 1 = 3, then the quote; one before any other
      // character stays one.
      line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(2 * backslashes, '\\');
    line += '"';
  }
  return line;
}

// Blocks until the program ends. `folder` only receives the two output files; the program keeps
// the caller's working directory.
CommandResult run_program(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          const std::filesystem::path& folder) {
  const int exit_code = run_and_wait(program, args, folder);
  return {exit_code, read_file(folder / "stdout"), read_file(folder / "stderr")};
}

#ifndef _WIN32
// Nothing is special to the shell inside single quotes except the quote itself, which is written
// by closing, adding an escaped quote and reopening: it's becomes 'it'\''s'. An empty argument
// becomes '' and so stays an argument.
std::string shell_quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

// Text to append to a command for run_shell, which reads the two files but adds no redirection
// itself. In a list such as "a; b" it applies to b alone.
std::string capture_streams(const std::filesystem::path& folder) {
  std::string redirections = " >";
  redirections += shell_quote((folder / "stdout").string());
  redirections += " 2>";
  redirections += shell_quote((folder / "stderr").string());
  redirections += " </dev/null";
  return redirections;
}

CommandResult run_shell(const std::string& command, const std::filesystem::path& folder) {
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(folder / "stdout"),
          read_file(folder / "stderr")};
}

StartedProgram start_program(const std::filesystem::path& program,
                             const std::vector<std::string>& args,
                             const std::filesystem::path& folder,
                             const std::function<void()>& prepare) {
  // Everything the child needs is made before fork: it may only make async-signal-safe
  // calls.
  const std::string out = (folder / "stdout").string();
  const std::string err = (folder / "stderr").string();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("cannot start " + program.string() + ": " +
                             std::generic_category().message(errno));
  if (pid == 0) {
    const int in_fd = open("/dev/null", O_RDONLY);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 ||
        dup2(err_fd, 2) < 0)
      _exit(127);
    // Runs after the streams are open, so a `prepare` that gives up rights or limits file sizes
    // does not stop them from being opened. It too may only make async-signal-safe calls.
    if (prepare) prepare();
    execvp(program.c_str(), argv.data());
    // Reached only if execvp failed. The caller sees exit code 127 from wait_for_program, not an
    // exception. _exit leaves alone the exit handlers and unwritten stdio buffers copied from the
    // parent.
    _exit(127);
  }
  return {pid, folder};
}

// Call it once per started program, since a child can be reaped only once. `signal` may be null;
// otherwise it gets the number of the signal that ended the program, with exit code -1, or 0 after
// a normal exit.
CommandResult wait_for_program(const StartedProgram& started, int* signal) {
  int status = 0;
  while (waitpid(started.pid, &status, 0) < 0) {
    if (errno != EINTR)
      throw std::runtime_error("cannot wait for a program: " +
                               std::generic_category().message(errno));
  }
  if (signal) *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(started.folder / "stdout"),
          read_file(started.folder / "stderr")};
}
#endif

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  // The random number keeps test processes that run side by side apart, the counter the folders
  // within one process.
  path_ = std::filesystem::temp_directory_path() /
          ("mardevin-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The overload with an error code does not throw for a folder that cannot be removed; an
  // exception leaving a destructor would end the test program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace mardevin::testing
