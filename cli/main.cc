// mardevin-cli: the headless face of Mardevin, for batch use and for testing the whole
// pipeline without a display.
//
//   mardevin-cli json artlev <archive>      the ARTLEV table as the viewer's JSON text
//   mardevin-cli json icc <icc-file>        the ICC table likewise
//   mardevin-cli export <archive> <icc-file> <output.xlsx>
//   mardevin-cli --version                  "mardevin-cli {version}"
//
// The two input paths are trimmed as the window trims its entries; the output path is used
// exactly as given.
//
// Exit codes: 0 success, 1 failure ("Error: {message}" on stderr), 2 usage error.
// Output is UTF-8 and byte-exact on every platform, except to a Windows console, which is
// given the same text as Unicode.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/usable_cpus.h"
#include "core/command_line.h"
#include "core/export_job.h"
#include "core/export_log.h"
#include "core/extraction.h"
#include "core/inputs.h"
#include "core/json_text.h"
#include "core/parallel_json.h"
#include "core/standard_streams.h"
#include "core/version.h"
#include "xlsx/replacing_file.h"
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace mardevin {
namespace {

constexpr int SUCCESS_EXIT_CODE = 0;
constexpr int FAILURE_EXIT_CODE = 1;
constexpr int USAGE_EXIT_CODE = 2;
// The most threads that make JSON text: beyond them the writing of the text is what
// holds it up, and each would only add the pieces it holds to the peak.
constexpr unsigned MAX_JSON_WORKERS = 4;

constexpr std::string_view USAGE =
    "Usage:\n"
    "  mardevin-cli json artlev <archive>\n"
    "  mardevin-cli json icc <icc-file>\n"
    "  mardevin-cli export <archive> <icc-file> <output.xlsx>\n"
    "  mardevin-cli --help\n"
    "  mardevin-cli --version\n";

#ifdef _WIN32
// A Windows console reads the bytes written to it in its own code page, so that UTF-8 "é"
// shows as "├⌐" under code page 437; its wide API takes Unicode. Files and pipes keep the
// UTF-8 bytes.
class ConsoleOutput {
 public:
  explicit ConsoleOutput(DWORD standard_handle) : handle_(GetStdHandle(standard_handle)) {
    DWORD mode = 0;
    is_console_ = handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE &&
                  GetConsoleMode(handle_, &mode) != 0;
  }

  bool is_console() const { return is_console_; }

  // Writes `utf8` to the console. A character cut off at the end of `utf8` waits for the
  // rest, which the next call brings (JSON text goes out in pieces).
  bool write(std::string_view utf8) {
    pending_.append(utf8);
    const std::size_t complete = complete_prefix(pending_);
    bool written = true;
    if (complete > 0) {
      const int length =
          MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(complete), nullptr, 0);
      std::wstring wide(static_cast<std::size_t>(length), L'\0');
      MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(complete), wide.data(),
                          length);
      for (std::size_t done = 0; written && done < wide.size();) {
        DWORD count = 0;
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
        written = WriteConsoleW(handle_, wide.data() + done, piece, &count, nullptr) != 0;
        done += count;
      }
      pending_.erase(0, complete);
    }
    return written;
  }

 private:
  // The length of `text` without a last character whose bytes are not all there yet.
  static std::size_t complete_prefix(const std::string& text) {
    std::size_t lead = text.size();
    for (std::size_t back = 0; back < 4 && lead > 0; ++back) {
      if ((static_cast<unsigned char>(text[--lead]) & 0xC0) != 0x80) break;
    }
    if (lead == text.size()) return text.size();
    const auto byte = static_cast<unsigned char>(text[lead]);
    const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return lead + needed > text.size() ? lead : text.size();
  }

  HANDLE handle_;
  bool is_console_ = false;
  std::string pending_;
};

// True for a standard stream that the program was started without (detached, or by a
// program that gave it no handle): what it is given goes nowhere, as it goes to the null
// device on POSIX systems (core/standard_streams.h), and the command still succeeds.
bool has_no_handle(std::FILE* stream) {
  const auto missing = [](DWORD standard_handle) {
    const HANDLE handle = GetStdHandle(standard_handle);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE;
  };
  static const bool no_output = missing(STD_OUTPUT_HANDLE);
  static const bool no_error = missing(STD_ERROR_HANDLE);
  return stream == stdout ? no_output : stream == stderr ? no_error : false;
}

// The console behind `stream`, or null when it goes to a file or a pipe.
ConsoleOutput* console_of(std::FILE* stream) {
  static ConsoleOutput out(STD_OUTPUT_HANDLE);
  static ConsoleOutput err(STD_ERROR_HANDLE);
  ConsoleOutput* console = stream == stdout ? &out : stream == stderr ? &err : nullptr;
  return console && console->is_console() ? console : nullptr;
}
#endif

// Writes `text` (UTF-8) to `stream`; false when the stream refused it.
bool write_out(std::FILE* stream, std::string_view text) {
#ifdef _WIN32
  if (has_no_handle(stream)) return true;
  if (ConsoleOutput* console = console_of(stream)) {
    std::fflush(stream);  // whatever went through the C stream first stays first
    return console->write(text);
  }
#endif
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

int fail(std::string_view message) {
  std::fflush(stdout);
  write_out(stderr, "Error: ");
  write_out(stderr, message);
  write_out(stderr, "\n");
  return FAILURE_EXIT_CODE;
}

int usage_error() {
  write_out(stderr, USAGE);
  return USAGE_EXIT_CODE;
}

// Ends a successful command: a stdout that could not take the output is a failure too.
int finish_stdout() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    return fail("Could not write to standard output.");
  return SUCCESS_EXIT_CODE;
}

// Thrown by the standard-output sink when the stream refuses bytes.
struct StandardOutputFailure {};

void write_stdout_piece(std::string_view piece) {
  if (!write_out(stdout, piece)) throw StandardOutputFailure{};
}

int run_json(std::string_view kind, std::string_view entered_path) {
  const TableExtraction* extraction = nullptr;
  if (kind == "artlev") extraction = &ARTLEV_EXTRACTION;
  if (kind == "icc") extraction = &ICC_EXTRACTION;
  if (!extraction) return usage_error();

  const std::string path = trimmed_path(entered_path);
  if (const auto problem = extraction->check_input(path)) return fail(problem->text);
  std::shared_ptr<const TextTable> table;
  try {
    table = extract_table(*extraction, path);
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
  // The text goes out while it is made, a piece at a time: a table of a million rows
  // is gigabytes of JSON, never held whole. Making it costs more than writing it, so a
  // worker per usable CPU (up to a few) makes the pieces while this thread writes them.
  try {
    write_table_json_in_parallel(*table, write_stdout_piece,
                                 std::min(usable_cpus(), MAX_JSON_WORKERS));
    write_stdout_piece("\n");
  } catch (const StandardOutputFailure&) {
    return fail("Could not write to standard output.");
  }
  return finish_stdout();
}

int run_export(std::string_view entered_zip, std::string_view entered_icc,
               std::string_view entered_output) {
  const std::string zip_path = trimmed_path(entered_zip);
  const std::string icc_path = trimmed_path(entered_icc);
  // The workbook goes exactly where it was asked for: " book.xlsx" is not "book.xlsx". A
  // blank argument is a slip, not a name.
  const std::string output_path(entered_output);
  if (trimmed_path(output_path).empty()) return usage_error();
  if (const auto problem = check_export_inputs(zip_path, icc_path)) return fail(problem->text);

  ExportEvent last;
  // Only the window keeps the tables: here the text is never held whole.
  export_worker(
      zip_path, icc_path, output_path,
      [&](ExportEvent event) {
        if (event.event_type == ExportEvent::Type::log) {
          write_out(stdout, event.text + "\n");
          std::fflush(stdout);
        } else {
          last = std::move(event);
        }
      },
      ExportKeeps::nothing);
  if (last.event_type != ExportEvent::Type::done) return fail(last.text);
  write_out(stdout, export_log::exported(last.count, output_path) + "\n");
  return finish_stdout();
}

int run(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    write_out(stdout, USAGE);
    return finish_stdout();
  }
  if (args.size() == 1 && args[0] == "--version") {
    write_out(stdout, "mardevin-cli " + std::string(PROGRAM_VERSION) + "\n");
    return finish_stdout();
  }
  if (args.size() == 3 && args[0] == "json") return run_json(args[1], args[2]);
  if (args.size() == 4 && args[0] == "export") return run_export(args[1], args[2], args[3]);
  return usage_error();
}

}  // namespace
}  // namespace mardevin

int main(int argc, char** argv) {
  // Before anything is opened: no file of ours may become standard output.
  mardevin::open_closed_standard_streams();
#ifdef _WIN32
  // Output is UTF-8 and byte-exact: no newline translation.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  // Ctrl+C or a kill during an export leaves no half-written workbook behind.
  mardevin::xlsx::remove_unfinished_files_on_interrupt();
  return mardevin::run(mardevin::utf8_arguments(argc, argv));
}
