/*
 * Runs default_save_location over a table of paths, under both rule sets on any platform because
 * the rules are an argument. The fixed date makes the file names exact.
 */
#include "core/save_defaults.h"

#include <gtest/gtest.h>

namespace mardevin {
namespace {

struct Case {
  PathRules rules;
  std::string icc_path;
  std::string folder;
  std::string file_name;
};

TEST(SaveDefaultsTest, FolderAndNameFollowThePathRules) {
  // Returned as given when a path has no folder part, so this one value serves the Windows cases
  // too.
  const std::string cwd = "/work/here";
  // "C:\cond.txt" keeps its separator: the drive ends at 2, and trimming the 3-character folder
  // "C:\" down to 2 would leave nothing after the drive, so it is left alone. For "..x" the last
  // dot is at 1 with only a dot before it, so no extension is removed. Under POSIX rules a path
  // with only backslashes is all name.
  const std::vector<Case> cases = {
      {PathRules::windows, "C:/data/cond.txt", "C:/data", "cond_discount_export_20250131.xlsx"},
      {PathRules::windows, "C:\\data\\cond.txt", "C:\\data", "cond_discount_export_20250131.xlsx"},
      {PathRules::windows, "C:\\data/sub\\cond.txt", "C:\\data/sub",
       "cond_discount_export_20250131.xlsx"},
      {PathRules::windows, "C:\\cond.txt", "C:\\", "cond_discount_export_20250131.xlsx"},
      {PathRules::windows, "C:cond.txt", "C:", "cond_discount_export_20250131.xlsx"},
      {PathRules::windows, "\\\\server\\share\\cond.icc", "\\\\server\\share",
       "cond_discount_export_20250131.xlsx"},
      {PathRules::windows, "cond.txt", cwd, "cond_discount_export_20250131.xlsx"},
      {PathRules::windows, "a.b.txt", cwd, "a.b_discount_export_20250131.xlsx"},
      {PathRules::windows, "cond", cwd, "cond_discount_export_20250131.xlsx"},
      {PathRules::windows, ".icc", cwd, ".icc_discount_export_20250131.xlsx"},
      {PathRules::windows, "file.", cwd, "file_discount_export_20250131.xlsx"},
      {PathRules::windows, "D:\\in\\..x", "D:\\in", "..x_discount_export_20250131.xlsx"},
      {PathRules::posix, "/data/cond.txt", "/data", "cond_discount_export_20250131.xlsx"},
      {PathRules::posix, "/cond.txt", "/", "cond_discount_export_20250131.xlsx"},
      {PathRules::posix, "data//cond.txt", "data", "cond_discount_export_20250131.xlsx"},
      {PathRules::posix, "C:\\data\\cond.txt", cwd, "C:\\data\\cond_discount_export_20250131.xlsx"},
      {PathRules::posix, "cond.txt", cwd, "cond_discount_export_20250131.xlsx"},
      {PathRules::posix, "a.b.txt", cwd, "a.b_discount_export_20250131.xlsx"},
      {PathRules::posix, ".icc", cwd, ".icc_discount_export_20250131.xlsx"},
      {PathRules::posix, "in/file.", "in", "file_discount_export_20250131.xlsx"},
  };
  for (const Case& c : cases) {
    const SaveDefaults defaults = default_save_location(c.icc_path, c.rules, cwd, "20250131");
    EXPECT_EQ(defaults.folder, c.folder) << c.icc_path;
    EXPECT_EQ(defaults.file_name, c.file_name) << c.icc_path;
  }
}

}  // namespace
}  // namespace mardevin
