/*
 * Builds the package around one worksheet and steers the rows into it. The constructors write the
 * small fixed XML parts whole, then open the worksheet part and point the sheet's output at the
 * compressor's input. Each finished row is reported to the ZIP writer, and the output is pointed
 * again at whatever input it then offers. finish() closes the sheet, detaches it from the
 * compressor and writes the ZIP directory, so it must come last.
 */
#include "xlsx/workbook_writer.h"

#include <utility>

namespace mardevin::xlsx {
namespace {

// The ZIP entry and the content type override both use this path, but workbook_relationships()
// spells it out again relative to xl/, so the two must change together.
constexpr std::string_view SHEET_PART = "xl/worksheets/sheet1.xml";
// Custom number formats are numbered from here; lower numbers are built in.
constexpr int FIRST_CUSTOM_FORMAT_ID = 164;

constexpr std::string_view XML_DECLARATION =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view MAIN_NAMESPACE =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view RELATIONSHIP_TYPES =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Escapes byte by byte. Multi-byte UTF-8 passes through intact, since none of its bytes is in the
// ASCII range. Apostrophes stay as they are, so the result fits only attributes in double quotes.
std::string attribute_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string content_types() {
  return std::string(XML_DECLARATION) +
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" "
         "ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
         "<Override PartName=\"/" +
         std::string(SHEET_PART) +
         "\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
         "<Override PartName=\"/xl/styles.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
         "</Types>";
}

std::string package_relationships() {
  return std::string(XML_DECLARATION) +
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" +
         std::string(RELATIONSHIP_TYPES) +
         "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
}

// The r:id here must equal the Id that workbook_relationships() gives the worksheet, since that is
// how the sheet entry finds its part.
std::string workbook(const WorkbookLayout& layout) {
  return std::string(XML_DECLARATION) + "<workbook xmlns=\"" + std::string(MAIN_NAMESPACE) +
         "\" xmlns:r=\"" + std::string(RELATIONSHIP_TYPES) +
         "\"><bookViews><workbookView/></bookViews><sheets><sheet name=\"" +
         attribute_value(layout.sheet_title) +
         "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
}

// Targets are resolved against xl/, the folder of the workbook part, and so carry no xl/ prefix.
std::string workbook_relationships() {
  const std::string types(RELATIONSHIP_TYPES);
  return std::string(XML_DECLARATION) +
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" +
         types + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>" +
         "<Relationship Id=\"rId2\" Type=\"" + types +
         "/styles\" Target=\"styles.xml\"/></Relationships>";
}

// The default font, the two fills every style sheet starts with, no borders, and one cell
// format per number format after the General one.
std::string styles(const WorkbookLayout& layout) {
  const std::size_t formats = layout.number_formats.size();
  std::string xml =
      std::string(XML_DECLARATION) + "<styleSheet xmlns=\"" + std::string(MAIN_NAMESPACE) + "\">";
  // Without custom formats the whole element is left out rather than written with a count of 0.
  if (formats > 0) {
    xml += "<numFmts count=\"" + std::to_string(formats) + "\">";
    for (std::size_t i = 0; i < formats; ++i)
      xml += "<numFmt numFmtId=\"" + std::to_string(FIRST_CUSTOM_FORMAT_ID + i) +
             "\" formatCode=\"" + attribute_value(layout.number_formats[i]) + "\"/>";
    xml += "</numFmts>";
  }
  xml +=
      "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/>"
      "</font></fonts>"
      "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
      "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
      "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border>"
      "</borders>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
      "</cellStyleXfs>";
  // Cells refer to these entries by position, so their order must follow number_formats. With two
  // formats the count is 3: style 0 is General, style 1 uses id 164 and style 2 uses id 165, which
  // is number_formats[1].
  xml += "<cellXfs count=\"" + std::to_string(formats + 1) + "\">";
  xml += "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
  for (std::size_t i = 0; i < formats; ++i)
    xml += "<xf numFmtId=\"" + std::to_string(FIRST_CUSTOM_FORMAT_ID + i) +
           "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>";
  xml +=
      "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
      "builtinId=\"0\"/></cellStyles></styleSheet>";
  return xml;
}

}  // namespace

// begin() adds the parts in this order, so it is also their order in the file.
std::vector<std::pair<std::string, std::string>> fixed_parts(const WorkbookLayout& layout) {
  return {{"[Content_Types].xml", content_types()},
          {"_rels/.rels", package_relationships()},
          {"xl/workbook.xml", workbook(layout)},
          {"xl/_rels/workbook.xml.rels", workbook_relationships()},
          {"xl/styles.xml", styles(layout)}};
}

WorkbookWriter::WorkbookWriter(std::FILE* file, const WorkbookLayout& layout,
                               std::uint32_t row_count, std::uint64_t text_bytes,
                               const PackageOptions& options)
    : zip_(file, options.zip64_threshold, options.threads),
      sheet_(row_count, layout.column_widths),
      open_ended_(false) {
  // Runs in the body because it needs both members built and open_ended_ set.
  begin(layout, text_bytes);
}

WorkbookWriter::WorkbookWriter(std::FILE* file, const WorkbookLayout& layout,
                               std::uint64_t text_bytes, const PackageOptions& options)
    : zip_(file, options.zip64_threshold, options.threads),
      sheet_(layout.column_widths),
      open_ended_(true) {
  begin(layout, text_bytes);
}

void WorkbookWriter::begin(const WorkbookLayout& layout, std::uint64_t text_bytes) {
  // These must be complete before the worksheet opens: the ZIP writer appends to one file, and a
  // part added during streaming would land among the worksheet's bytes.
  for (const auto& [name, content] : fixed_parts(layout)) zip_.add_part(name, content);
  if (open_ended_) {
    // The prologue, which holds the row count, is the part's replaceable head.
    zip_.begin_part(SHEET_PART, sheet_.size_bound(text_bytes), sheet_.buffer());
  } else {
    // With the row count known up front the prologue is already final, so it is compressed like
    // the rows and no head is kept.
    zip_.begin_part(SHEET_PART, sheet_.size_bound(text_bytes));
    zip_.write(sheet_.buffer());
  }
  sheet_.buffer().clear();
  // The rows go straight into the compressor's chunks.
  sheet_.write_to(zip_.part_input());
}

// The row's closing XML has to be in the chunk before part_written() reports it.
void WorkbookWriter::end_row() {
  sheet_.end_row();
  // A full chunk goes to compression, and the rows continue in another.
  zip_.part_written();
  sheet_.write_to(zip_.part_input());
}

void WorkbookWriter::finish() {
  sheet_.end();
  zip_.part_written();
  sheet_.write_to(sheet_buffer_);  // the chunks end with the part
  // A final prologue must be exactly as long as the one begin() wrote, or end_part() throws. The
  // empty string means there is no head to replace.
  zip_.end_part(open_ended_ ? sheet_.final_prologue() : std::string());
  // Comes after end_part(), which fills in the sizes and checksum that the central directory
  // repeats.
  zip_.finish();
}

}  // namespace mardevin::xlsx
