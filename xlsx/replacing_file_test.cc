#include "xlsx/replacing_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

namespace mardevin::xlsx {
namespace {

namespace fs = std::filesystem;

class ReplacingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    folder_ = fs::temp_directory_path() / ("mardevin_replacing_" + std::to_string(random()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static void write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.insert(entry.path().filename().string());
    return names;
  }
  static void save(const fs::path& target, const std::string& content) {
    ReplacingFile file(target.string());
    std::fputs(content.c_str(), file.file());
    file.commit();
  }

  fs::path folder_;
};

TEST_F(ReplacingFileTest, CreatesOrReplacesTheTargetOnlyOnCommit) {
  const fs::path target = folder_ / "book.xlsx";
  save(target, "first");
  EXPECT_EQ(read(target), "first");
  {
    ReplacingFile file(target.string());
    std::fputs("abandoned", file.file());
    EXPECT_EQ(entries().size(), 2u) << "the new file stands beside the target";
  }  // never committed
  EXPECT_EQ(read(target), "first");
  EXPECT_EQ(entries(), std::set<std::string>{"book.xlsx"});
  save(target, "second");
  EXPECT_EQ(read(target), "second");
  EXPECT_EQ(entries(), std::set<std::string>{"book.xlsx"});
}

TEST_F(ReplacingFileTest, FailuresKeepTheFolderAsItWas) {
  EXPECT_THROW(ReplacingFile((folder_ / "missing" / "book.xlsx").string()), std::runtime_error);
  fs::create_directories(folder_ / "folder.xlsx");
  EXPECT_THROW(save(folder_ / "folder.xlsx", "x"), std::runtime_error);
  EXPECT_EQ(entries(), std::set<std::string>{"folder.xlsx"});
}

#ifndef _WIN32
TEST_F(ReplacingFileTest, KeepsThePermissionsAndWritesThroughSymbolicLinks) {
  const fs::path target = folder_ / "book.xlsx";
  write(target, "old");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  save(target, "new");
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(fs::status(target).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A link to a link to a file in another folder: the file is replaced, the links stay.
  fs::create_directories(folder_ / "real");
  const fs::path real = folder_ / "real" / "book.xlsx";
  write(real, "old");
  fs::create_symlink("real/book.xlsx", folder_ / "middle.xlsx");
  fs::create_symlink(folder_ / "middle.xlsx", folder_ / "link.xlsx");
  save(folder_ / "link.xlsx", "through the link");
  EXPECT_TRUE(fs::is_symlink(folder_ / "link.xlsx"));
  EXPECT_TRUE(fs::is_symlink(folder_ / "middle.xlsx"));
  EXPECT_EQ(read(real), "through the link");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "real"), fs::directory_iterator()), 1);
}
#endif

}  // namespace
}  // namespace mardevin::xlsx
