#pragma once
// Checks of the entered paths, shared by the window's commands and `mardevin-cli`.

#include <optional>
#include <string>
#include <string_view>

namespace mardevin {

// What is wrong with an input: the message box title and its text.
struct InputProblem {
  std::string title;
  std::string text;
  bool about_icc_file = false;  // of the export's two inputs, the ICC file is at fault
};

// The entered path without whitespace at either end.
std::string trimmed_path(std::string_view entered);

// The path that a window's entry names: trimmed, and without one pair of double quotes
// that only wraps the name of a file, as Explorer's "Copy as path" puts them. No Windows
// file name holds a quote; elsewhere a name that exists with its quotes is taken as it is.
std::string entered_path(std::string_view entered);

// True when `path` (UTF-8) names an existing regular file; folders do not count.
bool is_existing_regular_file(const std::string& path);

// The checks before an export, in order: archive empty, archive missing, ICC empty, ICC
// missing. Both paths already trimmed. A path that is missing or names no regular file
// "does not exist"; one that the system cannot follow (no permission to search its folder,
// a loop of links, a name too long) gets "Input not readable" with the system's reason,
// worded as the reader of that file would word it.
std::optional<InputProblem> check_export_inputs(const std::string& zip_path,
                                                const std::string& icc_path);

// Fails, with one line that names the input, when `output_path` is the same file as the
// archive or the ICC file: compared as files, not as names, so that a link, another
// spelling of the path or other letter case is caught (device and inode on POSIX systems,
// volume serial number and file index on Windows). An output that does not exist yet is
// never an input. All three paths UTF-8.
void check_output_is_no_input(const std::string& zip_path, const std::string& icc_path,
                              const std::string& output_path);

// The checks before a test-mode extraction of one file (path already trimmed).
std::optional<InputProblem> check_artlev_extract_input(const std::string& zip_path);
std::optional<InputProblem> check_icc_extract_input(const std::string& icc_path);

// The value of ARTLEV_UI_TEST_MODE switches test mode on when, trimmed and in any letter
// case, it is "1", "true", "yes" or "on". An unset variable is nullptr.
bool test_mode_from(const char* value);

}  // namespace mardevin
