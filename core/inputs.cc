/*
 * Turns entered paths into either a problem to show or nothing, and reads the test mode switch.
 * The export and extraction checks all go through check_one, which tests for an empty path before
 * it looks at the disk, so the two cases get different titles. Paths are used exactly as given;
 * trimming has to happen first, or a blank entry would be reported as not found.
 */
#include "core/inputs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "tradefiles/whitespace.h"

namespace mardevin {

namespace {

const char* const kMissingInput = "Missing input";
const char* const kInputNotFound = "Input not found";
const char* const kSelectArchive = "Please select a ZIP/PAB file.";
const char* const kSelectIcc = "Please select an ICC file.";
const char* const kIccNotFound = "The selected ICC file does not exist.";

std::optional<InputProblem> check_one(const std::string& path, const char* empty_text,
                                      const char* missing_text) {
  if (path.empty()) return InputProblem{kMissingInput, empty_text};
  if (!is_existing_regular_file(path)) return InputProblem{kInputNotFound, missing_text};
  return std::nullopt;
}

}  // namespace

std::string trimmed_path(std::string_view entered) {
  return std::string(trim_trade_whitespace(entered));
}

bool is_existing_regular_file(const std::string& path) {
  std::error_code error;
  // Going through u8string makes the path UTF-8 on every platform; a plain std::string would be
  // read in the native narrow encoding.
  const std::filesystem::path native(std::u8string(path.begin(), path.end()));
  // The error_code overload returns false where the other would throw, so a path that cannot be
  // queried counts as not found.
  return std::filesystem::is_regular_file(native, error);
}

std::optional<InputProblem> check_export_inputs(const std::string& zip_path,
                                                const std::string& icc_path) {
  // Stops at the first problem: with both paths empty, only the archive is reported.
  if (auto problem =
          check_one(zip_path, kSelectArchive, "The selected ZIP/PAB file does not exist."))
    return problem;
  return check_one(icc_path, kSelectIcc, kIccNotFound);
}

std::optional<InputProblem> check_artlev_extract_input(const std::string& zip_path) {
  return check_one(zip_path, kSelectArchive, "The selected file does not exist.");
}

std::optional<InputProblem> check_icc_extract_input(const std::string& icc_path) {
  return check_one(icc_path, kSelectIcc, kIccNotFound);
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
