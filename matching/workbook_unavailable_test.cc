// Built from workbook.cc without libxlsxwriter: the "writer not available" path.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "matching/workbook.h"

namespace mardevin {
namespace {

// Calls the exporter in a build that has no writer. It must throw a runtime_error whose text
// matches the install hint to the letter, and it must do so before it touches the disk. The output
// folder is new and has a random suffix, so whatever turns up in it came from this call.
TEST(WorkbookUnavailableTest, FailsAtOnceWithAnInstallHintAndCreatesNoFile) {
  EXPECT_FALSE(xlsx_writer_available());

  std::random_device random;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("mardevin_workbook_unavailable_test_" + std::to_string(random()));
  std::filesystem::create_directories(folder);
  const std::string output_path = (folder / "discounts.xlsx").string();

  try {
    export_to_xlsx(output_path, std::vector<ExportRow>(2));
    FAIL() << "export_to_xlsx succeeded without a writer";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(),
                 "The XLSX writer (libxlsxwriter) is not available in this build. Install the "
                 "Debian package libxlsxwriter-dev (on Windows: vcpkg install libxlsxwriter) "
                 "and rebuild Mardevin.");
  }
  // Checking the whole folder, not just discounts.xlsx, also catches a temporary file left under
  // another name.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace mardevin
