#include "core/save_defaults.h"

namespace mardevin {

namespace {

const char NAME_SUFFIX[] = "_discount_export_";
const char EXTENSION[] = ".xlsx";

bool is_separator(char c, PathRules rules) {
  return c == '/' || (rules == PathRules::windows && c == '\\');
}

// Length of the Windows root prefix that is not part of the folder split: a drive "C:".
std::size_t drive_length(std::string_view path, PathRules rules) {
  if (rules == PathRules::windows && path.size() >= 2 && path[1] == ':' &&
      !is_separator(path[0], rules))
    return 2;
  return 0;
}

// The name without its last extension: the last dot and what follows, provided some
// character other than a dot stands before that dot.
std::string_view stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return name;
  if (name.find_first_not_of('.') >= dot) return name;  // only dots before it
  return name.substr(0, dot);
}

}  // namespace

PathRules native_path_rules() {
#ifdef _WIN32
  return PathRules::windows;
#else
  return PathRules::posix;
#endif
}

SaveDefaults default_save_location(std::string_view icc_path, PathRules rules,
                                   std::string_view current_folder, std::string_view yyyymmdd) {
  const std::size_t root = drive_length(icc_path, rules);
  std::size_t name_start = root;
  for (std::size_t i = root; i < icc_path.size(); ++i)
    if (is_separator(icc_path[i], rules)) name_start = i + 1;

  // The folder drops the separators that end it ("C:/data/x" -> "C:/data") unless they are
  // all it has after the drive ("/x" -> "/", "C:/x" -> "C:/").
  std::string_view folder = icc_path.substr(0, name_start);
  std::size_t folder_end = folder.size();
  while (folder_end > root && is_separator(folder[folder_end - 1], rules)) --folder_end;
  if (folder_end > root) folder = folder.substr(0, folder_end);

  SaveDefaults defaults;
  defaults.folder = folder.empty() ? std::string(current_folder) : std::string(folder);
  defaults.file_name = std::string(stem(icc_path.substr(name_start)));
  defaults.file_name += NAME_SUFFIX;
  defaults.file_name += yyyymmdd;
  defaults.file_name += EXTENSION;
  return defaults;
}

}  // namespace mardevin
