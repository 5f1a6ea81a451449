#include "matching/workbook.h"

#include <stdexcept>
#include <string>
#include <string_view>

#if MARDEVIN_HAVE_XLSXWRITER
#include <locale.h>  // newlocale, uselocale (POSIX), _configthreadlocale (Windows)
#include <xlsxwriter.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <system_error>
#include <variant>
#endif

namespace mardevin {
namespace {

// 1048576 -> "1,048,576".
std::string with_thousands_separators(std::size_t count) {
  std::string digits = std::to_string(count);
  for (std::size_t pos = digits.size(); pos > 3; pos -= 3) digits.insert(pos - 3, ",");
  return digits;
}

}  // namespace

void check_fits_one_worksheet(std::size_t row_count) {
  if (row_count <= MAX_WORKBOOK_DATA_ROWS) return;
  throw std::runtime_error(
      "Too many rows for one worksheet: " + with_thousands_separators(row_count) +
      " matched rows, at most " + with_thousands_separators(MAX_WORKBOOK_DATA_ROWS) + " fit.");
}

#if !MARDEVIN_HAVE_XLSXWRITER

namespace {

constexpr std::string_view WRITER_MISSING_MESSAGE =
    "The XLSX writer (libxlsxwriter) is not available in this build. Install the Debian "
    "package libxlsxwriter-dev (on Windows: vcpkg install libxlsxwriter) and rebuild Mardevin.";

}  // namespace

bool xlsx_writer_available() { return false; }

void require_xlsx_writer() { throw std::runtime_error(std::string(WRITER_MISSING_MESSAGE)); }

void export_to_xlsx(const std::string& /*output_path*/, const std::vector<ExportRow>& /*rows*/) {
  require_xlsx_writer();
}

#else  // MARDEVIN_HAVE_XLSXWRITER

namespace {

constexpr const char* SHEET_TITLE = "ARTLEV_ICC";
constexpr const char* WHOLE_NUMBER_FORMAT = "0";
constexpr const char* CURRENCY_FORMAT = "#,##0.00";

constexpr std::array<const char*, 13> HEADERS = {"Artikelcode_leverancier",
                                                 "Artikelomschrijving",
                                                 "Productcode_fabrikant",
                                                 "GTIN_product",
                                                 "Eenheid_afname",
                                                 "Minimum_afname",
                                                 "Aantal_prijsbasis",
                                                 "Prijseenheid",
                                                 "Levertijd",
                                                 "Bruto_prijs",
                                                 "Korting_1",
                                                 "Korting_2",
                                                 "Netto_prijs"};
constexpr std::array<double, 13> COLUMN_WIDTHS = {24, 48, 24, 18, 14, 14, 14,
                                                  12, 12, 16, 12, 12, 16};

// Texts written in place of the numbers that a numeric cell cannot hold.
constexpr const char* POSITIVE_INFINITY_TEXT = "Infinity";
constexpr const char* NEGATIVE_INFINITY_TEXT = "-Infinity";
constexpr const char* NOT_A_NUMBER_TEXT = "NaN";

// The temporary file is "<target>.tmp-" plus this many random letters and digits.
constexpr int TEMPORARY_SUFFIX_LENGTH = 6;
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;

[[noreturn]] void fail_to_save(const std::string& output_path, std::string_view reason) {
  throw std::runtime_error("Could not save the workbook to \"" + output_path +
                           "\": " + std::string(reason));
}

// The writer's text for a failed save. Where the writer only says that a file operation
// failed, the system's reason (a full disk, say) follows in brackets.
std::string close_failure_reason(lxw_error error, int system_error) {
  std::string reason = lxw_strerror(error);
  const bool file_operation =
      error == LXW_ERROR_ZIP_FILE_OPERATION || error == LXW_ERROR_ZIP_CLOSE ||
      error == LXW_ERROR_CREATING_XLSX_FILE || error == LXW_ERROR_CREATING_TMPFILE;
  if (file_operation && system_error != 0)
    reason += " (" + std::generic_category().message(system_error) + ")";
  return reason;
}

std::filesystem::path path_from_utf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// ---- Cell texts ----

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether `text` starts with "_x" and four hex digits: the beginning of an escape that
// readers decode. The closing underscore is not required, because an escaped character
// right after the digits supplies one.
bool starts_like_escape(std::string_view text) {
  if (text.size() < 6 || text[0] != '_' || text[1] != 'x') return false;
  for (int i = 2; i < 6; ++i) {
    if (!is_hex_digit(text[i])) return false;
  }
  return true;
}

void append_escape(std::string& out, unsigned code_point) {
  char escape[16];
  std::snprintf(escape, sizeof escape, "_x%04X_", code_point);
  out += escape;
}

// `text` (UTF-8) in the form a cell's XML text can carry; readers decode it back to `text`.
// Characters that XML 1.0 forbids, and carriage return (which XML readers turn into a line
// feed), become _xHHHH_; an underscore that begins an escape-like sequence becomes _x005F_.
// libxlsxwriter escapes control characters itself but not the underscore, so everything is
// done here: its own escapes could otherwise close a sequence such as "_x0041" + U+0001.
void escape_cell_text(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n') {
      append_escape(out, byte);
    } else if (byte == '_' && starts_like_escape(text.substr(i))) {
      append_escape(out, '_');
    } else if (byte == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' &&
               (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {  // U+FFFE, U+FFFF
      append_escape(out, text[i + 2] == '\xBE' ? 0xFFFE : 0xFFFF);
      i += 2;
    } else {
      out += text[i];
    }
  }
}

// ---- Numeric locale ----

// libxlsxwriter prints numbers, column widths and margins with printf, which follows the C
// library's numeric locale: under a locale with a decimal comma (the GUI toolkit adopts the
// user's) it would write "802,46", which no reader accepts. This guard switches the calling
// thread alone to the "C" numeric locale while it lives.
class ClassicNumericLocale {
 public:
  ClassicNumericLocale() {
#ifdef _WIN32
    previous_mode_ = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
    previous_locale_ = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, "C");
#else
    locale_t base = duplocale(uselocale(locale_t{}));
    if (base == locale_t{}) return;
    classic_ = newlocale(LC_NUMERIC_MASK, "C", base);
    if (classic_ == locale_t{}) {
      freelocale(base);
      return;
    }
    previous_ = uselocale(classic_);
#endif
  }
  ~ClassicNumericLocale() {
#ifdef _WIN32
    std::setlocale(LC_NUMERIC, previous_locale_.c_str());
    _configthreadlocale(previous_mode_);
#else
    if (classic_ == locale_t{}) return;
    uselocale(previous_);
    freelocale(classic_);
#endif
  }
  ClassicNumericLocale(const ClassicNumericLocale&) = delete;
  ClassicNumericLocale& operator=(const ClassicNumericLocale&) = delete;

 private:
#ifdef _WIN32
  int previous_mode_ = 0;
  std::string previous_locale_;
#else
  locale_t classic_{};
  locale_t previous_{};
#endif
};

// ---- Temporary file ----

std::FILE* open_new_file(const std::filesystem::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"wbx");
#else
  return std::fopen(path.c_str(), "wbx");  // "x": fail if it exists
#endif
}

// A new empty file "<target>.tmp-XXXXXX" beside the target, removed again by the
// destructor unless it was moved over the target. Being in the target's folder, the
// final rename stays within one file system and replaces the target in one step.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) : target_(target) {
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> pick(0, 35);
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
      std::string candidate = target + ".tmp-";
      for (int i = 0; i < TEMPORARY_SUFFIX_LENGTH; ++i)
        candidate += "0123456789abcdefghijklmnopqrstuvwxyz"[pick(random)];
      errno = 0;
      if (std::FILE* file = open_new_file(path_from_utf8(candidate))) {
        std::fclose(file);
        utf8_path_ = candidate;
        return;
      }
      if (errno != EEXIST) break;
    }
    const int error = errno != 0 ? errno : EEXIST;
    fail_to_save(target_, std::generic_category().message(error));
  }
  ~TemporaryFile() {
    if (utf8_path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(path_from_utf8(utf8_path_), ignored);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& utf8_path() const { return utf8_path_; }

  // Renames the file over the target. std::filesystem::rename replaces an existing file
  // on POSIX (rename) and on Windows (MoveFileExW with MOVEFILE_REPLACE_EXISTING in MSVC's
  // library); it fails, leaving the target as it was, where the target is open elsewhere.
  void move_over_target() {
    std::error_code error;
    std::filesystem::rename(path_from_utf8(utf8_path_), path_from_utf8(target_), error);
    if (error) fail_to_save(target_, error.message());
    utf8_path_.clear();
  }

 private:
  std::string target_;
  std::string utf8_path_;
};

// ---- Worksheet ----

// Releases a workbook abandoned after an error. lxw_workbook_free would leave the
// constant-memory scratch file open, so the workbook is closed instead: that writes what
// it holds into the temporary file, which is removed right after.
struct WorkbookDiscard {
  void operator()(lxw_workbook* workbook) const { workbook_close(workbook); }
};
using WorkbookHandle = std::unique_ptr<lxw_workbook, WorkbookDiscard>;

// Writes cells into the worksheet of a constant-memory workbook, which takes rows in
// order only. Every writer error ends the export.
class SheetWriter {
 public:
  SheetWriter(lxw_workbook* workbook, lxw_worksheet* sheet, const std::string& output_path)
      : sheet_(sheet), output_path_(output_path) {
    whole_number_format_ = workbook_add_format(workbook);
    currency_format_ = workbook_add_format(workbook);
    if (whole_number_format_ == nullptr || currency_format_ == nullptr)
      fail_to_save(output_path_, lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));
    format_set_num_format(whole_number_format_, WHOLE_NUMBER_FORMAT);
    format_set_num_format(currency_format_, CURRENCY_FORMAT);
  }

  void set_column_widths() {
    for (lxw_col_t column = 0; column < COLUMN_WIDTHS.size(); ++column)
      check(worksheet_set_column(sheet_, column, column, COLUMN_WIDTHS[column], nullptr));
  }

  void write_header_row() {
    for (lxw_col_t column = 0; column < HEADERS.size(); ++column)
      write_text(0, column, HEADERS[column]);
  }

  void write_data_row(lxw_row_t row, const ExportRow& values) {
    write_text(row, 0, values.Artikelcode_leverancier);
    write_text(row, 1, values.Artikelomschrijving);
    write_text(row, 2, values.Productcode_fabrikant);
    write_text(row, 3, values.GTIN_product);
    write_text(row, 4, values.Eenheid_afname);
    write_number(row, 5, as_double(values.Minimum_afname), whole_number_format_);
    write_number(row, 6, as_double(values.Aantal_prijsbasis), whole_number_format_);
    write_text(row, 7, values.Prijseenheid);
    write_text(row, 8, values.Levertijd);
    write_number(row, 9, values.Bruto_prijs, currency_format_);
    write_number(row, 10, values.Korting_1, nullptr);  // General, unlike its neighbours
    write_number(row, 11, values.Korting_2, currency_format_);
    write_number(row, 12, values.Netto_prijs, currency_format_);
    // Korting_3 is not part of the workbook.
  }

 private:
  static std::optional<double> as_double(const std::optional<WholeNumber>& value) {
    if (!value) return std::nullopt;
    if (const auto* whole = std::get_if<std::int64_t>(&*value)) return static_cast<double>(*whole);
    return std::get<double>(*value);
  }

  void write_text(lxw_row_t row, lxw_col_t column, std::string_view text) {
    if (text.empty()) return;  // a blank cell
    escape_cell_text(text, escaped_);
    check(worksheet_write_string(sheet_, row, column, escaped_.c_str(), nullptr));
  }

  void write_number(lxw_row_t row, lxw_col_t column, std::optional<double> value,
                    lxw_format* format) {
    if (!value) {
      if (format != nullptr) check(worksheet_write_blank(sheet_, row, column, format));
    } else if (std::isfinite(*value)) {
      check(worksheet_write_number(sheet_, row, column, *value, format));
    } else {
      const char* text = std::isnan(*value) ? NOT_A_NUMBER_TEXT
                         : *value > 0       ? POSITIVE_INFINITY_TEXT
                                            : NEGATIVE_INFINITY_TEXT;
      check(worksheet_write_string(sheet_, row, column, text, format));
    }
  }

  void check(lxw_error error) const {
    if (error != LXW_NO_ERROR) fail_to_save(output_path_, lxw_strerror(error));
  }

  lxw_worksheet* sheet_;
  const std::string& output_path_;
  lxw_format* whole_number_format_ = nullptr;
  lxw_format* currency_format_ = nullptr;
  std::string escaped_;  // reused for every text cell
};

}  // namespace

bool xlsx_writer_available() { return true; }

void require_xlsx_writer() {}

void export_to_xlsx(const std::string& output_path, const std::vector<ExportRow>& rows) {
  check_fits_one_worksheet(rows.size());

  const ClassicNumericLocale classic_numbers;
  TemporaryFile temporary(output_path);

  // Constant memory: each row goes to the writer's own scratch file (in the system's
  // temporary folder) as soon as the next one starts, so no row list is held in memory.
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  WorkbookHandle workbook(workbook_new_opt(temporary.utf8_path().c_str(), &options));
  if (!workbook) fail_to_save(output_path, lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));
  lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), SHEET_TITLE);
  if (sheet == nullptr) fail_to_save(output_path, lxw_strerror(LXW_ERROR_CREATING_TMPFILE));

  SheetWriter writer(workbook.get(), sheet, output_path);
  writer.set_column_widths();
  writer.write_header_row();
  lxw_row_t row = 1;
  for (const ExportRow& values : rows) writer.write_data_row(row++, values);

  // workbook_close assembles and writes the file, and frees the workbook either way.
  errno = 0;
  const lxw_error closed = workbook_close(workbook.release());
  if (closed != LXW_NO_ERROR) fail_to_save(output_path, close_failure_reason(closed, errno));
  temporary.move_over_target();
}

#endif  // MARDEVIN_HAVE_XLSXWRITER

}  // namespace mardevin
