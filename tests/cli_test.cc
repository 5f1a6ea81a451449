// mardevin-cli's contract, checked by running the program as a user would.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures.h"

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace mardevin {
namespace {

using testing::artlev_record;
using testing::icc_record;
using testing::TempDir;
using testing::utf8;

using CliResult = testing::CommandResult;

// The program under test: the one just built, or the one that MARDEVIN_CLI names (the
// Windows installer's check runs these cases against the installed copy).
std::string cli_program() {
  const char* const installed = std::getenv("MARDEVIN_CLI");
  // A variable that is set but empty counts as unset, so clearing it is enough to go back to the
  // program just built.
  return installed != nullptr && *installed != '\0' ? installed : MARDEVIN_CLI_PATH;
}

// GoogleTest makes a new fixture object for each case, so each case starts with a temporary folder
// of its own, and files written by one cannot satisfy or disturb another. The cases put their
// inputs in that folder, run the program as a child process and judge it by its exit code, its two
// output streams and the files it leaves.
class CliTest : public ::testing::Test {
 protected:
  CliResult cli(const std::vector<std::string>& args) {
    return testing::run_program(cli_program(), args, dir.path());
  }

  // Expects a run that fails after its arguments were accepted: exit code 1, where a usage error
  // gives 2. Both streams are compared whole, so a stray log line, a second error line or a
  // missing line break at the end fails the case too.
  void expect_error(const std::vector<std::string>& args, const std::string& message) {
    const CliResult result = cli(args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: " + message + "\n");
  }

  // The arguments of the program are UTF-8, so the path is converted here. The file need not
  // exist, and several cases rely on that to name a missing one.
  std::string path(const char* name) { return utf8(dir / name); }

  TempDir dir;
};

// The price has four implied decimals: 0000000012345600 is 1234.56. The record has no line break
// at its end, so a case that puts more than one record in a file adds "\n" itself.
const std::string ARTICLE = artlev_record({{"Mutatiecode", "N"},
                                           {"Artikelcode_leverancier", "A1"},
                                           {"Artikelomschrijving", "Kraan \"chroom\" caf\xc3\xa9"},
                                           {"Kortingsgroep", "G1"},
                                           {"Bruto_prijs", "0000000012345600"}});
// It meets ARTICLE through the discount group G1, as it names no article number. The field is
// spelled Kortinggroep here but Kortingsgroep in the article record, and the two must not be mixed
// up. Korting_1 has two implied decimals, so 03500 is 35 percent.
const std::string CONDITION =
    icc_record({{"Kortinggroep", "G1"}, {"Korting_1", "03500"}, {"Ingangsdatum", "20250101"}});

TEST_F(CliTest, UsageErrorsAndHelp) {
  // A blank output path is a usage error with exit code 2. Blank input paths are not: they pass
  // the argument check and get a message of their own with exit code 1, as the input check cases
  // below expect.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"json"},
                                             {"json", "xml", "a"},
                                             {"json", "icc"},
                                             {"export", "a", "b"},
                                             {"export", "a", "b", "c", "d"},
                                             {"--version", "a"},
                                             {"export", "a", "b", "  "}}) {
    const CliResult result = cli(args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Usage:"), std::string::npos);
  }
  // Help that was asked for is a result, so it goes to standard output with exit code 0. The same
  // kind of text after a wrong call goes to standard error.
  const CliResult help = cli({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("mardevin-cli export <archive> <icc-file> <output.xlsx>"),
            std::string::npos);
  EXPECT_EQ(help.err, "");
}

TEST_F(CliTest, VersionIsOneLineWithTheProjectVersion) {
  const CliResult result = cli({"--version"});
  EXPECT_EQ(result.exit_code, 0);
  // The version macro is a string literal that the compiler joins with its neighbours, so the
  // build must define it with its quotes.
  EXPECT_EQ(result.out, "mardevin-cli " MARDEVIN_PROJECT_VERSION "\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(CliTest, JsonInputChecks) {
  // A path of blanks only counts as no choice at all, not as a file that is missing.
  expect_error({"json", "artlev", " \t"}, "Please select a ZIP/PAB file.");
  expect_error({"json", "artlev", path("missing.zip")}, "The selected file does not exist.");
  // A folder does exist, but it is no file to read, so it gets the same message as a missing one.
  expect_error({"json", "artlev", utf8(dir.path())}, "The selected file does not exist.");
  expect_error({"json", "icc", ""}, "Please select an ICC file.");
  expect_error({"json", "icc", path("missing.txt")}, "The selected ICC file does not exist.");
}

TEST_F(CliTest, JsonReadFailures) {
  // Neither entry may pass for the price list: the first is a folder because its name ends in a
  // slash, the second only starts with the wanted name.
  testing::write_zip(path("other.zip"), {{"ARTLEV.txt/", ""}, {"ARTLEV.txt.bak", ARTICLE}});
  expect_error({"json", "artlev", path("other.zip")}, "ARTLEV.txt was not found in the ZIP file.");
  // Lines that are empty or hold only blanks are no data rows, so this member is found and still
  // yields nothing.
  testing::write_zip(path("blank.zip"), {{"ARTLEV.txt", "\r\n \r\n"}});
  expect_error({"json", "artlev", path("blank.zip")}, "No data rows were found in ARTLEV.txt.");
  testing::write_file(path("blank.txt"), "");
  expect_error({"json", "icc", path("blank.txt")}, "No data rows were found in ICC file.");

  // Not an archive: the reader's own one-line message, naming the file.
  testing::write_file(path("cond.zip"), CONDITION);
  const CliResult result = cli({"json", "artlev", path("cond.zip")});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  // rfind with position 0 can match only at the very start, which makes it a test for the prefix.
  // The rest of the wording belongs to the archive reader, so only the file name and the single
  // line break are checked.
  EXPECT_EQ(result.err.rfind("Error: ", 0), 0u);
  EXPECT_NE(result.err.find("cond.zip"), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
}

TEST_F(CliTest, JsonPrintsTheTableAndOneLineBreak) {
  // Windows-1252 bytes: the e-acute and the euro sign arrive as UTF-8.
  testing::write_file(path("cond.icc"),
                      "G1                  A\\1                 Tape \xe9\x80\n\n");
  // The blanks around the path must be trimmed away, or the file would not be found.
  const CliResult result = cli({"json", "icc", "  " + path("cond.icc") + " "});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "[\n  {\n"
            "    \"Kortinggroep\": \"G1\",\n"
            "    \"Artikelnummer\": \"A\\\\1\",\n"
            "    \"Omschrijving\": \"Tape \xc3\xa9\xe2\x82\xac\",\n"
            "    \"Korting_1\": \"\",\n    \"Korting_2\": \"\",\n    \"Korting_3\": \"\",\n"
            "    \"Netto_prijs\": \"\",\n    \"Ingangsdatum\": \"\",\n    \"Einddatum\": \"\"\n"
            "  }\n]\n");

  // The member is found although it lies in a folder, is separated by a backslash and differs in
  // case. The article is there twice on purpose: this command prints every row, where the export
  // merges repeats.
  testing::write_zip(path("prices.zip"), {{"sub\\artlev.TXT", ARTICLE + "\n" + ARTICLE}});
  const CliResult artlev = cli({"json", "artlev", path("prices.zip")});
  EXPECT_EQ(artlev.exit_code, 0) << artlev.err;
  // The outer brackets take 2 lines. Each of the two records takes 48: its two braces and one line
  // for each of 46 fields. A field added to the record changes this number.
  EXPECT_EQ(std::count(artlev.out.begin(), artlev.out.end(), '\n'), 2 + 2 * 48);
  EXPECT_NE(artlev.out.find("\"Artikelomschrijving\": \"Kraan \\\"chroom\\\" caf\xc3\xa9\",\n"),
            std::string::npos);
}

TEST_F(CliTest, ExportInputChecksInOrder) {
  // One byte that is no archive is enough here, because these checks only ask whether a path names
  // a file. The contents are not read until later.
  testing::write_file(path("file"), "x");
  // Both inputs are blank, and the archive is reported. The order is archive chosen, archive
  // present, ICC file chosen, ICC file present, and the first failure ends the run.
  expect_error({"export", "", "", path("o.xlsx")}, "Please select a ZIP/PAB file.");
  expect_error({"export", path("missing"), "", path("o.xlsx")},
               "The selected ZIP/PAB file does not exist.");
  expect_error({"export", path("file"), " ", path("o.xlsx")}, "Please select an ICC file.");
  expect_error({"export", path("file"), utf8(dir.path()), path("o.xlsx")},
               "The selected ICC file does not exist.");
  EXPECT_FALSE(std::filesystem::exists(path("o.xlsx")));
}

// The workbook never takes an input's place, whatever name the output gives the input.
TEST_F(CliTest, ExportRefusesAnInputAsTheOutput) {
  const std::string prices = testing::artlev_record({}) + "\n" + ARTICLE + "\n";
  testing::write_zip(path("p.zip"), {{"ARTLEV.txt", prices}});
  testing::write_file(path("icc.txt"), CONDITION + "\n");
  const std::string zip_bytes = testing::read_file(path("p.zip"));
  std::filesystem::create_directory(path("sub"));
  // A hard link is a second name for the same file, with nothing in the path to show it. Comparing
  // path texts, even normalized ones, would miss it, so this case needs a comparison of the files
  // themselves.
  std::filesystem::create_hard_link(path("p.zip"), path("hard.zip"));
  struct Case {
    std::string output;
    const char* input;
  };
  // Each output names one of the two inputs in a different way. The folder "sub" was made above so
  // that the way through ".." resolves, and the Windows names differ from the inputs only in case
  // and separators.
  std::vector<Case> cases = {
      {path("p.zip"), "ZIP/PAB file"},
      {path("icc.txt"), "ICC file"},
      {utf8(dir / "sub") + "/../p.zip", "ZIP/PAB file"},
      {path("hard.zip"), "ZIP/PAB file"},
#ifdef _WIN32
      {path("P.ZIP"), "ZIP/PAB file"},
      {utf8(dir / "sub") + "\\..\\ICC.TXT", "ICC file"},
#endif
  };
#ifndef _WIN32
  // A save writes through a symbolic link, so this link would lead straight to the archive.
  std::filesystem::create_symlink(path("p.zip"), path("link.zip"));
  cases.push_back({path("link.zip"), "ZIP/PAB file"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    // The message repeats the output as it was given, not the input it resolves to, so users
    // recognize what they typed.
    expect_error(
        {"export", path("p.zip"), path("icc.txt"), c.output},
        "The workbook cannot replace the selected " + std::string(c.input) + ": " + c.output);
    // Comparing inside EXPECT_TRUE keeps a failure from printing the binary archive to the log.
    EXPECT_TRUE(testing::read_file(path("p.zip")) == zip_bytes);
    EXPECT_EQ(testing::read_file(path("icc.txt")), CONDITION + "\n");
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(utf8(entry.path().filename()).find(".tmp-"), std::string::npos);
}

TEST_F(CliTest, ExportLogsEachStepAndTheResult) {
  // The same article twice: both count as parsed, but they give a single matched row, hence 2 and
  // 1 in the log below.
  testing::write_zip(path("prices.zip"), {{"ARTLEV.txt", ARTICLE + "\n" + ARTICLE + "\n"}});
  testing::write_file(path("cond.txt"), CONDITION + "\n");
  const CliResult result = cli({"export", path("prices.zip"), path("cond.txt"), path("out.xlsx")});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "Reading ARTLEV.txt from ZIP...\n"
            "Reading ICC file...\n"
            "Parsed ARTLEV rows: 2\n"
            "Parsed ICC rows: 1\n"
            "Matched rows: 1\n"
            "Writing XLSX file...\n"
            "Exported 1 matched rows to: " +
                path("out.xlsx") + "\n");
  const std::string workbook = testing::read_file(path("out.xlsx"));
  // An .xlsx file is a ZIP archive, and those begin with the letters PK.
  EXPECT_EQ(workbook.rfind("PK", 0), 0u);
}

TEST_F(CliTest, ExportFailureKeepsTheEarlierLines) {
  testing::write_zip(path("prices.zip"), {{"ARTLEV.txt", ARTICLE}});
  // The condition names only article ZZ and no group, so it fits neither the code A1 nor the group
  // G1. The export fails after parsing, before a line about matched rows or writing is printed.
  testing::write_file(path("cond.txt"), icc_record({{"Artikelnummer", "ZZ"}}));
  const CliResult result = cli({"export", path("prices.zip"), path("cond.txt"), path("out.xlsx")});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out,
            "Reading ARTLEV.txt from ZIP...\nReading ICC file...\n"
            "Parsed ARTLEV rows: 1\nParsed ICC rows: 1\n");
  EXPECT_EQ(result.err, "Error: No matches found between ARTLEV and ICC data.\n");
  EXPECT_FALSE(std::filesystem::exists(path("out.xlsx")));
}

// The writer's own complaints never reach the terminal: stderr holds one line.
TEST_F(CliTest, ExportSaveFailureIsOneLine) {
  testing::write_zip(path("prices.zip"), {{"ARTLEV.txt", ARTICLE}});
  testing::write_file(path("cond.txt"), CONDITION);
  // A folder at the output path lets reading and matching succeed, so the failure comes from the
  // saving step itself.
  std::filesystem::create_directory(path("out.xlsx"));
  const CliResult result = cli({"export", path("prices.zip"), path("cond.txt"), path("out.xlsx")});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.out.find("Writing XLSX file...\n"), std::string::npos);
  EXPECT_EQ(result.err.rfind("Error: ", 0), 0u) << result.err;
  EXPECT_NE(result.err.find("out.xlsx"), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// A path may hold any character but the line break of the message that names it: control
// characters show as "?", so no second line (such as a forged "Error:") can appear.
TEST_F(CliTest, ExportSaveFailureNamesAnyPathOnOneLine) {
  testing::write_zip(path("prices.zip"), {{"ARTLEV.txt", ARTICLE}});
  testing::write_file(path("cond.txt"), CONDITION);
  for (const std::string name : {"a\nError: forged", "a\r\x1b[2Kb", "tab\there"}) {
    const std::string output = utf8(dir / name) + "/book.xlsx";  // in a folder that is missing
    const CliResult result = cli({"export", path("prices.zip"), path("cond.txt"), output});
    EXPECT_EQ(result.exit_code, 1);
    std::string shown = output;
    // Builds the expected text: "a\nError: forged" must show as "a?Error: forged". The cast
    // matters because char may be signed, and then the bytes of UTF-8 letters, being negative,
    // would count as control characters as well.
    std::replace_if(
        shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; },
        '?');
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.err.rfind("Error: Could not save the workbook to \"" + shown + "\": ", 0), 0u)
        << result.err;
#ifndef _WIN32
    EXPECT_EQ(result.err, "Error: Could not save the workbook to \"" + shown +
                              "\": No such file or directory\n");
#endif
  }
}

#ifndef _WIN32
// The two input paths are trimmed like the window's entries; the workbook goes exactly where
// it was asked for, blanks and all, and nothing else is touched.
TEST_F(CliTest, ExportWritesToTheOutputPathExactlyAsGiven) {
  testing::write_zip(path("prices.zip"), {{"ARTLEV.txt", ARTICLE}});
  testing::write_file(path("cond.txt"), CONDITION);
  const std::string folder = utf8(dir.path());
  for (const std::string name : {" book.xlsx", "book.xlsx ", "\tbook.xlsx"}) {
    SCOPED_TRACE("[" + name + "]");
    // A decoy under the trimmed name: a program that trimmed the output path would overwrite this
    // file.
    testing::write_file(path("book.xlsx"), "the workbook that must stay");
    // The paths must be relative. An absolute path starts with a slash, so a blank in front of the
    // file name would no longer be at the front of the argument, and trimming it would go
    // unnoticed.
    const testing::StartedProgram started = testing::start_program(
        cli_program(), {"export", " prices.zip", "cond.txt ", name}, dir.path(), [&folder] {
          // This runs in the child before the program starts, so the test process keeps its own
          // working folder. _exit ends the child at once, without running the exit handlers and
          // stream flushes it copied from the test, and 127 then shows up as an exit code the
          // program is not expected to give.
          if (chdir(folder.c_str()) != 0) _exit(127);
        });
    const CliResult result = testing::wait_for_program(started);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The line breaks on both sides pin the name down to its last blank.
    EXPECT_NE(result.out.find("\nExported 1 matched rows to: " + name + "\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(testing::read_file(path("book.xlsx")), "the workbook that must stay");
    EXPECT_EQ(testing::read_file(dir / name).rfind("PK", 0), 0u);
    std::filesystem::remove(dir / name);
  }
}

// Output that standard output cannot take is a failure, not a silent success.
TEST_F(CliTest, WriteErrorOnStandardOutput) {
  testing::write_zip(path("prices.zip"), {{"ARTLEV.txt", ARTICLE}});
  const testing::StartedProgram started =
      testing::start_program(cli_program(), {"json", "artlev", path("prices.zip")}, dir.path(), [] {
        // Linux lets /dev/full be opened for writing but fails each write with "no space left".
        // Putting it on descriptor 1 makes the program's standard output fail while its standard
        // error still works.
        const int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, 1) < 0) _exit(127);
      });
  const CliResult result = testing::wait_for_program(started);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Error: Could not write to standard output.\n");
}

// Started with standard streams closed, as a service may start it, the export writes its
// lines nowhere and a sound workbook, never its lines into the workbook or the archive.
TEST_F(CliTest, ExportWithClosedStandardStreams) {
  testing::write_zip(path("prices.zip"), {{"ARTLEV.txt", testing::varied_articles(3000)}});
  testing::write_file(path("cond.txt"), CONDITION + "\n");
  const std::string archive = testing::read_file(path("prices.zip"));
  // POSIX gives a newly opened file the lowest free descriptor. With 1 closed, the first file the
  // program opens could become its standard output, and with 0 closed too, the second one could.
  // The log lines would then land in that file, so the sets vary which file is at risk.
  for (const std::vector<int>& closed : std::vector<std::vector<int>>{{1}, {0, 1}, {0, 1, 2}}) {
    SCOPED_TRACE(closed.size());
    // The old content is put back for each round, so a workbook from the round before cannot pass
    // for a new one.
    testing::write_file(path("out.xlsx"), "old");
    const testing::StartedProgram started = testing::start_program(
        cli_program(), {"export", path("prices.zip"), path("cond.txt"), path("out.xlsx")},
        dir.path(), [&closed] {
          for (const int descriptor : closed) close(descriptor);
        });
    const CliResult result = testing::wait_for_program(started);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string sheet =
        testing::read_zip_member(path("out.xlsx"), "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("A2999"), std::string::npos);
    EXPECT_TRUE(testing::read_file(path("prices.zip")) == archive);
  }
}
#else
// Started detached, without standard handles, as a service or a scheduled task may start
// it, the export never writes its lines into the workbook or the archive: the C runtime
// keeps the standard descriptors taken. (The export reports a failure that no one sees:
// standard output takes nothing.)
TEST_F(CliTest, ExportWithoutStandardHandles) {
  testing::write_zip(path("prices.zip"), {{"ARTLEV.txt", testing::varied_articles(3000)}});
  testing::write_file(path("cond.txt"), CONDITION + "\n");
  const std::string archive = testing::read_file(path("prices.zip"));
  testing::write_file(path("out.xlsx"), "old");
  const std::string line = testing::windows_command_line(
      {cli_program(), "export", path("prices.zip"), path("cond.txt"), path("out.xlsx")});
  // The first call, with no buffer, only returns the length in UTF-16 units. Since the length of
  // the input is passed explicitly, no closing zero is counted; the string supplies its own, which
  // CreateProcessW needs.
  std::wstring command(static_cast<std::size_t>(MultiByteToWideChar(
                           CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0)),
                       L'\0');
  MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), command.data(),
                      static_cast<int>(command.size()));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Without this flag Windows ignores the three handles set below.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION process{};
  // With no program name given, Windows takes the program from the command line, so its path must
  // be quoted correctly. CreateProcessW may write into that buffer, which is why it is a string of
  // our own. DETACHED_PROCESS keeps the child from getting the console of the test.
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                             nullptr, nullptr, &startup, &process));
  CloseHandle(process.hThread);
  // The exit code is only final once the process has ended; asked earlier, Windows reports it as
  // still active.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hProcess);
  EXPECT_EQ(exit_code, 0u) << "the log had nowhere to go, which is no failure";
  const std::string sheet = testing::read_zip_member(path("out.xlsx"), "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("A2999"), std::string::npos);
  EXPECT_TRUE(testing::read_file(path("prices.zip")) == archive);
}
#endif

// The worked examples, end to end: the workbook holds the exact numbers and the texts.
TEST_F(CliTest, ExportWritesTheWorkedExamples) {
  const auto article = [](const std::string& code, const std::string& group,
                          const std::string& gross, const std::string& description) {
    return artlev_record({{"Mutatiecode", "N"},
                          {"Artikelcode_leverancier", code},
                          {"Artikelomschrijving", description},
                          {"Productcode_fabrikant", "00123"},
                          {"Minimum_afname", "0000000000000012"},
                          {"Kortingsgroep", group},
                          {"Bruto_prijs", gross}}) +
           "\n";
  };
  // The description looks like a formula but must arrive as plain text. The record is used as the
  // first and the last article below, so four articles give three matched rows.
  const std::string a1 = article("A1", "G1", "0000000001000000", "=SUM(1)");
  testing::write_zip(path("prices.zip"),
                     {{"ARTLEV.txt", a1 + article("A2", "G1", "0000000012345600", "Kraan") +
                                         article("A3", "G1", "0000000001000000", "Buis") + a1}});
  // A1 has only the group's condition: 100 × 0.90 × 0.95 = 85.5. The third discount must not
  // count, as it would give 82.935. A2 is in the same group but has a condition of its own, which
  // wins: 1234.56 less 35 percent. A3 also has its own, with a net price of all zeros.
  testing::write_file(
      path("cond.txt"),
      icc_record({{"Kortinggroep", "G1"},
                  {"Korting_1", "01000"},
                  {"Korting_2", "00500"},
                  {"Korting_3", "00300"}}) +
          "\n" + icc_record({{"Artikelnummer", "A2"}, {"Korting_1", "03500"}}) + "\n" +
          icc_record({{"Artikelnummer", "A3"}, {"Netto_prijs", "000000000"}}) + "\n");

  const CliResult result = cli({"export", path("prices.zip"), path("cond.txt"), path("out.xlsx")});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("Matched rows: 3\n"), std::string::npos) << result.out;

  const std::string sheet = testing::read_zip_member(path("out.xlsx"), "xl/worksheets/sheet1.xml");
  // 802.4639999999999 is what the double calculation gives for 1234.56 × 0.65; a rounded 802.464
  // would fail. The product code must keep its leading zeros, so it is searched as text, while the
  // minimum quantity loses them and becomes the number 12.
  for (const char* expected :
       {"<v>85.5</v>", "<v>802.4639999999999</v>", "<v>0</v>", "<v>10</v>", "<v>12</v>",
        ">=SUM(1)<", ">00123<", ">Artikelcode_leverancier<", ">Netto_prijs<"})
    EXPECT_NE(sheet.find(expected), std::string::npos) << expected;
  // An <f> element is how a worksheet stores a formula, so there may be none, whatever the texts
  // look like.
  EXPECT_EQ(sheet.find("<f>"), std::string::npos);
  EXPECT_EQ(sheet.find("Korting_3"), std::string::npos);
  const std::string workbook = testing::read_zip_member(path("out.xlsx"), "xl/workbook.xml");
  EXPECT_NE(workbook.find("name=\"ARTLEV_ICC\""), std::string::npos);
}

// Names as Windows users give them, with spaces and letters beyond ASCII, in the folder, the
// archive, the ICC file and the workbook: each must reach the program and the file system
// unchanged (on Windows through a UTF-16 command line), and no other name may appear.
TEST_F(CliTest, PathsWithSpacesAndAccentedLetters) {
  const std::filesystem::path folder = dir / "Map met spaties é€";
  std::filesystem::create_directory(folder);
  // On Windows a path made from a plain char string is read in the system's code page, which would
  // garble these letters, so the UTF-8 text is converted explicitly.
  const std::filesystem::path archive = folder / testing::path_from_utf8("Prijslijst é€ 2026.zip");
  const std::filesystem::path icc = folder / testing::path_from_utf8("Voorwaarden één.icc");
  const std::filesystem::path workbook = folder / testing::path_from_utf8("Kortingen é€.xlsx");
  testing::write_zip(archive, {{"ARTLEV.txt", ARTICLE}});
  testing::write_file(icc, CONDITION);

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"json", "artlev", utf8(archive)}, {"json", "icc", utf8(icc)}}) {
    const CliResult result = cli(args);
    EXPECT_EQ(result.exit_code, 0) << args[1] << ": " << result.err;
    EXPECT_NE(result.out.find("\"G1\""), std::string::npos) << args[1] << ": " << result.out;
  }

  const CliResult result = cli({"export", utf8(archive), utf8(icc), utf8(workbook)});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("\nExported 1 matched rows to: " + utf8(workbook) + "\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(testing::read_zip_member(workbook, "xl/worksheets/sheet1.xml").find(">A1<"),
            std::string::npos);
  // The whole folder is compared, so a garbled second name or a leftover file shows up as well.
  // The sort is needed because a directory is listed in no fixed order.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Kortingen é€.xlsx", "Prijslijst é€ 2026.zip",
                                             "Voorwaarden één.icc"}));
}

// run_program hands Windows programs one command line; it must split back into exactly the
// arguments given, whatever quotes, backslashes and blanks they hold.
TEST(WindowsCommandLineTest, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  // Backslashes are special only in a run that ends at a quote. "C:\dir\" has no blank and stays
  // bare, but with a blank the last backslash stands before the closing quote and is doubled. In
  // a\"b the one backslash becomes two and a third escapes the quote. Two backslashes before an
  // ordinary letter stay two.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "\"line\nbreak\""},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\b c)", R"("a\\b c")"},
      {"é€ \\", R"("é€ \\")"},
  };
  for (const Case& c : cases) {
    // The argument under test comes second because Windows reads the program name by simpler
    // rules, without backslash escapes. The text itself is compared on every platform, so the
    // quoting is also checked where no Windows call can confirm it.
    const std::string line = testing::windows_command_line({R"(C:\p q\prog.exe)", c.arg});
    EXPECT_EQ(line, R"("C:\p q\prog.exe" )" + c.quoted) << c.arg;
#ifdef _WIN32
    // Windows' own reading of the line (in UTF-16), as mardevin-cli reads its arguments.
    const std::wstring wide = testing::path_from_utf8(line).wstring();
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(wide.c_str(), &count);
    ASSERT_EQ(count, 2) << c.arg;
    EXPECT_EQ(utf8(argv[0]), R"(C:\p q\prog.exe)");
    EXPECT_EQ(utf8(argv[1]), c.arg);
    // CommandLineToArgvW returns the pointers and the texts in one block, so this single call
    // frees both.
    LocalFree(argv);
#endif
  }
}

}  // namespace
}  // namespace mardevin
