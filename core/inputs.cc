#include "core/inputs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "tradefiles/printable.h"
#include "tradefiles/whitespace.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace mardevin {

namespace {

const char* const MISSING_INPUT = "Missing input";
const char* const INPUT_NOT_FOUND = "Input not found";
const char* const INPUT_NOT_READABLE = "Input not readable";
const char* const SELECT_ARCHIVE = "Please select a ZIP/PAB file.";
const char* const SELECT_ICC = "Please select an ICC file.";
const char* const ICC_NOT_FOUND = "The selected ICC file does not exist.";
// The readers' own words for a path they cannot open.
const char* const ARCHIVE_UNREADABLE = "Cannot open ZIP file";
const char* const FILE_UNREADABLE = "Cannot read file";

std::filesystem::path native_path(const std::string& utf8_path) {
  return std::filesystem::path(std::u8string(utf8_path.begin(), utf8_path.end()));
}

// `unreadable` is how the reader of the file would begin its own failure for the path.
std::optional<InputProblem> check_one(const std::string& path, const char* empty_text,
                                      const char* missing_text, const char* unreadable) {
  if (path.empty()) return InputProblem{MISSING_INPUT, empty_text};
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(native_path(path), error);
  if (std::filesystem::is_regular_file(status)) return std::nullopt;
  // Only a file that is not there, or is no file, "does not exist": a path the system could
  // not follow (no permission to search a folder, a loop of links, a name too long, a
  // failing disk) gets the system's own reason.
  if (error && status.type() != std::filesystem::file_type::not_found &&
      error != std::errc::not_a_directory) {
    return InputProblem{INPUT_NOT_READABLE,
                        std::string(unreadable) + " '" + printable(path) + "': " + error.message()};
  }
  return InputProblem{INPUT_NOT_FOUND, missing_text};
}

// What tells one file from every other: on POSIX systems its device and inode, on Windows
// its volume's serial number and its index there.
struct FileIdentity {
  unsigned long long volume = 0;
  unsigned long long index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file that `path` names, links followed; nothing when there is none
// to be had (no such file, or one that cannot be looked at).
std::optional<FileIdentity> identity_of(const std::string& path) {
  const std::filesystem::path native = native_path(path);
#ifdef _WIN32
  // No access asked for, shared every way: an open that neither disturbs nor is refused by
  // another program's. The backup flag lets a folder be opened too.
  const HANDLE handle =
      CreateFileW(native.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information;
  const BOOL known = GetFileInformationByHandle(handle, &information);
  CloseHandle(handle);
  if (!known) return std::nullopt;
  return FileIdentity{information.dwVolumeSerialNumber,
                      (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                          information.nFileIndexLow};
#else
  struct stat status;
  if (stat(native.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{static_cast<unsigned long long>(status.st_dev),
                      static_cast<unsigned long long>(status.st_ino)};
#endif
}

}  // namespace

std::string trimmed_path(std::string_view entered) {
  return std::string(trim_trade_whitespace(entered));
}

std::string entered_path(std::string_view entered) {
  const std::string path = trimmed_path(entered);
  if (path.size() < 3 || path.front() != '"' || path.back() != '"') return path;
  const std::string inner = path.substr(1, path.size() - 2);
  if (inner.find('"') != std::string::npos) return path;
#ifndef _WIN32
  std::error_code error;
  if (std::filesystem::exists(native_path(path), error)) return path;
#endif
  return is_existing_regular_file(inner) ? inner : path;
}

bool is_existing_regular_file(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(native_path(path), error);
}

std::optional<InputProblem> check_export_inputs(const std::string& zip_path,
                                                const std::string& icc_path) {
  if (auto problem = check_one(zip_path, SELECT_ARCHIVE,
                               "The selected ZIP/PAB file does not exist.", ARCHIVE_UNREADABLE))
    return problem;
  auto problem = check_one(icc_path, SELECT_ICC, ICC_NOT_FOUND, FILE_UNREADABLE);
  if (problem) problem->about_icc_file = true;
  return problem;
}

void check_output_is_no_input(const std::string& zip_path, const std::string& icc_path,
                              const std::string& output_path) {
  const std::optional<FileIdentity> output = identity_of(output_path);
  if (!output) return;  // a new file, or one the save itself will fail on
  const auto refuse = [&](const char* input) {
    throw std::runtime_error("The workbook cannot replace the selected " + std::string(input) +
                             ": " + printable(output_path));
  };
  if (identity_of(zip_path) == output) refuse("ZIP/PAB file");
  if (identity_of(icc_path) == output) refuse("ICC file");
}

std::optional<InputProblem> check_artlev_extract_input(const std::string& zip_path) {
  return check_one(zip_path, SELECT_ARCHIVE, "The selected file does not exist.",
                   ARCHIVE_UNREADABLE);
}

std::optional<InputProblem> check_icc_extract_input(const std::string& icc_path) {
  return check_one(icc_path, SELECT_ICC, ICC_NOT_FOUND, FILE_UNREADABLE);
}

bool test_mode_from(const char* value) {
  // Null must be replaced before the string is built; "0" is none of the accepted words, so unset
  // means off.
  std::string text(trim_trade_whitespace(value ? value : "0"));
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text == "1" || text == "true" || text == "yes" || text == "on";
}

}  // namespace mardevin
