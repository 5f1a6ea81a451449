#pragma once
// Where the save dialog of an export starts: the ICC file's folder and a name made from it.

#include <string>
#include <string_view>

namespace mardevin {

// The path rules by which a path is split into folder and name.
enum class PathRules {
  windows,  // "/" and "\" separate; a drive such as C: is part of the folder
  posix,    // only "/" separates
};

// The rules of the platform the program was built for.
PathRules native_path_rules();

struct SaveDefaults {
  std::string folder;     // the ICC path's folder part, or `current_folder` when it has none
  std::string file_name;  // "{name}_discount_export_{yyyymmdd}.xlsx"
};

// `yyyymmdd` is today's local date as eight digits.
SaveDefaults default_save_location(std::string_view icc_path, PathRules rules,
                                   std::string_view current_folder, std::string_view yyyymmdd);

}  // namespace mardevin
