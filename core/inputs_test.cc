/*
 * These tests pin down how entered paths and the test-mode switch are judged: which values count,
 * which problem is reported first and in which words. The path checks run against real files,
 * folders and links made in a temporary folder, because their answers depend on what the system
 * says about a path. Expected texts are written out in full, except for the system's own reasons,
 * which are taken from the standard error codes.
 */
#include "core/inputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "tests/fixtures.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace mardevin {
namespace {

using testing::TempDir;

TEST(TestModeTest, OnlyTheFourWordsSwitchItOn) {
  // Trimming covers the no-break space (C2 A0) but not the zero-width space (E2 80 8B), so the
  // last value stays off. Its literal is split because a hex escape would otherwise take the
  // following "1" as another digit.
  const std::vector<std::pair<const char*, bool>> cases = {
      {nullptr, false},
      {"", false},
      {"0", false},
      {"y", false},
      {"2", false},
      {"enable", false},
      {"1", true},
      {" on ", true},
      {"Yes", true},
      {"TRUE", true},
      {"\t1\n", true},
      {"\xc2\xa0yes", true},
      {"o n", false},
      {"\xe2\x80\x8b"
       "1",
       false},
  };
  // A null pointer must not be streamed as text, so the unset case prints a placeholder.
  for (const auto& [value, on] : cases)
    EXPECT_EQ(test_mode_from(value), on) << (value ? value : "(unset)");
}

TEST(InputChecksTest, ExportChecksArchiveBeforeIcc) {
  TempDir dir;
  const std::string file = testing::utf8(dir / "in.zip");
  testing::write_file(file, "x");
  const std::string folder = testing::utf8(dir.path());
  const std::string missing = testing::utf8(dir / "missing");

  struct Case {
    std::string zip, icc, title, text;
  };
  // Where both inputs are bad, the archive's problem must win: the first two rows leave the ICC
  // path empty, yet expect the ZIP/PAB text. The ICC rows therefore need a good archive.
  const std::vector<Case> cases = {
      {"", "", "Missing input", "Please select a ZIP/PAB file."},
      {missing, "", "Input not found", "The selected ZIP/PAB file does not exist."},
      {folder, file, "Input not found", "The selected ZIP/PAB file does not exist."},
      {file, "", "Missing input", "Please select an ICC file."},
      {file, missing, "Input not found", "The selected ICC file does not exist."},
      {file, folder, "Input not found", "The selected ICC file does not exist."},
  };
  for (const Case& c : cases) {
    const auto problem = check_export_inputs(c.zip, c.icc);
    ASSERT_TRUE(problem) << c.zip << " | " << c.icc;
    EXPECT_EQ(problem->title, c.title);
    EXPECT_EQ(problem->text, c.text);
  }
  // One file serves as both inputs, and its single byte is neither an archive nor a profile: these
  // checks look at the path, not the content.
  EXPECT_FALSE(check_export_inputs(file, file));
}

TEST(InputChecksTest, ExtractionHasItsOwnMissingArchiveText) {
  TempDir dir;
  EXPECT_EQ(check_artlev_extract_input("")->text, "Please select a ZIP/PAB file.");
  EXPECT_EQ(check_artlev_extract_input(testing::utf8(dir / "no.zip"))->text,
            "The selected file does not exist.");
  EXPECT_EQ(check_icc_extract_input("")->text, "Please select an ICC file.");
  EXPECT_EQ(check_icc_extract_input(testing::utf8(dir.path()))->text,
            "The selected ICC file does not exist.");
}

// Only a missing file or a folder "does not exist"; any other reason is the system's own.
TEST(InputChecksTest, APathTheSystemCannotFollowGetsItsReason) {
  TempDir dir;
  const std::string file = testing::utf8(dir / "in.zip");
  testing::write_file(file, "x");

  struct Case {
    std::string path, reason;
  };
  std::vector<Case> cases = {
      {file + "/inside", ""},  // a file taken for a folder: missing
  };
#ifndef _WIN32  // Windows reports a name too long as a missing file
  // 300 bytes exceed the 255 that common file systems allow for one name.
  const std::string too_long = testing::utf8(dir / std::string(300, 'n'));
  cases.push_back({too_long, std::make_error_code(std::errc::filename_too_long).message()});
  const std::string loop = testing::utf8(dir / "loop");
  // The link's relative target is resolved in its own folder, so it points to itself and can never
  // be followed to a file.
  std::filesystem::create_symlink("loop", loop);
  cases.push_back({loop, std::make_error_code(std::errc::too_many_symbolic_link_levels).message()});
  if (geteuid() != 0) {  // root may search any folder
    std::filesystem::create_directory(dir / "closed");
    testing::write_file(dir / "closed" / "in.txt", "x");
    // Without search permission on the folder, even the status of the file inside it cannot be
    // read.
    std::filesystem::permissions(dir / "closed", std::filesystem::perms::none);
    cases.push_back({testing::utf8(dir / "closed" / "in.txt"),
                     std::make_error_code(std::errc::permission_denied).message()});
  }
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Each bad path is tried in both places beside a good file, so that the other input cannot be
    // the one reported.
    const auto archive = check_export_inputs(c.path, file);
    const auto icc = check_export_inputs(file, c.path);
    ASSERT_TRUE(archive && icc);
    if (c.reason.empty()) {
      EXPECT_EQ(archive->text, "The selected ZIP/PAB file does not exist.");
      EXPECT_EQ(icc->text, "The selected ICC file does not exist.");
      continue;
    }
    EXPECT_EQ(archive->title, "Input not readable");
    EXPECT_EQ(archive->text, "Cannot open ZIP file '" + c.path + "': " + c.reason);
    EXPECT_EQ(icc->title, "Input not readable");
    EXPECT_EQ(icc->text, "Cannot read file '" + c.path + "': " + c.reason);
    // Only for unreadable paths do export and extraction share the archive's text; a missing
    // archive is worded differently, so this comes after the `continue`.
    EXPECT_EQ(check_artlev_extract_input(c.path)->text, archive->text);
    EXPECT_EQ(check_icc_extract_input(c.path)->text, icc->text);
  }
#ifndef _WIN32
  // Permissions are given back so that the folder's content can be deleted. The folder is absent
  // when running as root.
  if (std::filesystem::exists(dir / "closed"))
    std::filesystem::permissions(dir / "closed", std::filesystem::perms::owner_all);
#endif
}

TEST(InputChecksTest, AnOutputBesideTheInputsIsNoInput) {
  TempDir dir;
  const std::string zip = testing::utf8(dir / "p.zip");
  const std::string icc = testing::utf8(dir / "icc.txt");
  // Equal content in all three files shows that identity is compared, not bytes.
  testing::write_file(zip, "same bytes");
  testing::write_file(icc, "same bytes");
  testing::write_file(dir / "old.xlsx", "same bytes");
  // A new name, an existing unrelated file and a name in a folder that does not exist are all
  // accepted.
  for (const char* output : {"new.xlsx", "old.xlsx", "missing/new.xlsx"})
    EXPECT_NO_THROW(check_output_is_no_input(zip, icc, testing::utf8(dir / output))) << output;
  EXPECT_THROW(check_output_is_no_input(zip, icc, icc), std::runtime_error);
}

// Whitespace here includes the ideographic space (E3 80 80) and the no-break space; the blank
// inside "a b" stays.
TEST(InputChecksTest, PathsAreTrimmedByTheTradeWhitespace) {
  EXPECT_EQ(trimmed_path("  /a b/c.zip \t"), "/a b/c.zip");
  EXPECT_EQ(trimmed_path("\xe3\x80\x80/x\xc2\xa0"), "/x");
  EXPECT_EQ(trimmed_path("   "), "");
}

}  // namespace
}  // namespace mardevin
