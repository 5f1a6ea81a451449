#include "core/piece_export.h"

#include <exception>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/export_log.h"
#include "core/export_steps.h"
#include "core/inputs.h"
#include "core/workbook_thread.h"
#include "matching/export_rows.h"
#include "matching/workbook.h"
#include "tradefiles/decode.h"
#include "tradefiles/fixed_width.h"
#include "tradefiles/layouts.h"
#include "tradefiles/piece_reader.h"
#include "tradefiles/readers.h"

namespace mardevin {
namespace {

// How often the archive is read again at most, beyond the ways of decoding, so that the
// workbook is made with the bound of the texts that the whole-text export gives it.
constexpr int MAX_READS_FOR_THE_BOUND = 3;

enum class Way { utf8, windows_1252, iso_8859_1 };

const std::vector<std::string>& artlev_headers() {
  static const std::vector<std::string> headers = [] {
    std::vector<std::string> names;
    for (const LayoutField& field : ARTLEV_LAYOUT) names.emplace_back(field.name);
    return names;
  }();
  return headers;
}

// One export over the pieces of the ARTLEV text as they come: each piece decoded the way
// taken for the whole text, cut, matched and its rows handed to the workbook. Each read of
// the text from its first byte starts a pass of its own; a pass keeps each step's first
// failure for its turn, as the steps report failures in their order.
class PieceExport {
 public:
  PieceExport(const TextTable* icc, std::string output_path)
      : icc_(icc), output_path_(std::move(output_path)) {}

  PieceSink sink() {
    return {[this](std::uint64_t claimed, bool observable) { start_pass(claimed, observable); },
            [this](std::string_view piece) { return take(piece); }, [this] { way_ = Way::utf8; }};
  }

  std::size_t artlev_rows() const { return artlev_rows_; }

  // Whether the workbook was made as the whole-text export makes it; else the bound it
  // takes for the next read.
  bool bound_holds() {
    if (!icc_ || match_failure_ || matched_ == 0 || matched_ > MAX_WORKBOOK_DATA_ROWS) return true;
    const std::uint64_t wanted = whole_text_bound();
    if (same_workbook_bytes(bound_, wanted)) return true;
    next_bound_ = wanted;
    return false;
  }

  // The steps after the tables' lines, in their order.
  std::int64_t end(const ExportEventSink& send) {
    if (match_failure_) std::rethrow_exception(match_failure_);
    export_steps::report_matches(matched_, send);
    check_fits_one_worksheet(matched_);
    workbook_->finish();
    workbook_->commit();
    return static_cast<std::int64_t>(matched_);
  }

 private:
  // A new pass: nothing of the last one is kept, its workbook removed unfinished.
  void start_pass(std::uint64_t claimed_size, bool observable) {
    claimed_size_ = claimed_size;
    observable_ = observable;
    first_piece_ = true;
    begins_with_mark_ = false;
    decoded_bytes_ = artlev_rows_ = matched_ = 0;
    text_bytes_ = 0;
    match_failure_ = nullptr;
    workbook_.reset();  // first: its thread may still read rows that view the matcher's copies
    matcher_.reset();
    if (!icc_) return;  // the ICC file failed: that ends the export anyway
    try {
      matcher_.emplace(artlev_headers(), *icc_, ExportRowMatcher::Earlier::copied);
    } catch (...) {
      match_failure_ = std::current_exception();
    }
  }

  // Decodes, cuts and matches one piece; false to read the text again another way.
  bool take(std::string_view piece) {
    if (!icc_) return true;
    std::string_view text = piece;
    if (first_piece_) begins_with_mark_ = piece.starts_with(UTF8_BYTE_ORDER_MARK);
    if (way_ == Way::utf8) {
      if (begins_with_mark_ && first_piece_) text.remove_prefix(UTF8_BYTE_ORDER_MARK.size());
    } else if (decode_single_byte_piece(piece, way_ == Way::windows_1252, decoded_)) {
      text = decoded_;
    } else {
      way_ = Way::iso_8859_1;  // a byte that Windows-1252 leaves undefined
      return false;
    }
    first_piece_ = false;

    FixedWidthCutter cutter(ARTLEV_LAYOUT, text.size());
    if (cutter.cut(text, true)) {
      match(cutter.table());
    } else if (way_ == Way::utf8 && !is_well_formed_utf8(text)) {
      way_ = Way::windows_1252;
      return false;
    } else {
      // Well-formed, but beginning with U+FEFF, which the cutter leaves to decoding.
      match(parse_fixed_width(ARTLEV_LAYOUT, std::string(text)));
    }
    decoded_bytes_ += text.size();
    return true;
  }

  void match(const TextTable& artlev) {
    artlev_rows_ += artlev.row_count();
    if (!matcher_ || match_failure_) return;
    for (std::size_t row = 0; row < artlev.row_count(); ++row) {
      const ExportRow* export_row = nullptr;
      try {
        export_row = matcher_->match(artlev, row);
      } catch (...) {
        match_failure_ = std::current_exception();
        return;
      }
      if (!export_row) continue;
      text_bytes_ += workbook_text_bytes(*export_row);
      // The workbook is made with the first row, so that an export without one touches no
      // file, and once the first piece has shown how the text is read.
      if (++matched_ > MAX_WORKBOOK_DATA_ROWS) continue;
      if (!workbook_) {
        bound_ = next_bound_.value_or(streamed_bound().value_or(0));
        workbook_.emplace(output_path_, bound_);
      }
      workbook_->add(*export_row);  // it views the matcher's copy, which outlives the workbook
    }
  }

  // The bound of the texts that the export with the whole text takes where it streams
  // the text as it arrives: the size the archive claims for a large member that ISA-L
  // inflates in place, as UTF-8 (without a byte order mark) or as Windows-1252.
  std::optional<std::uint64_t> streamed_bound() const {
    if (!observable_ || begins_with_mark_ || way_ == Way::iso_8859_1) return std::nullopt;
    if (way_ == Way::utf8) return export_steps::text_bytes_bound(claimed_size_);
    return export_steps::text_bytes_bound(
        Windows1252Decoder::capacity_for(static_cast<std::size_t>(claimed_size_)));
  }

  // The bound that export gives the workbook for the text as it turned out: the one it
  // streams with, unless the text did not stream, or outgrew its room; else its texts'
  // own bytes.
  std::uint64_t whole_text_bound() const {
    const std::optional<std::uint64_t> streamed = streamed_bound();
    const bool streams =
        streamed && (way_ == Way::utf8 ||
                     decoded_bytes_ <=
                         Windows1252Decoder::capacity_for(static_cast<std::size_t>(claimed_size_)));
    return streams ? *streamed : text_bytes_;
  }

  const TextTable* const icc_;
  const std::string output_path_;
  Way way_ = Way::utf8;
  std::optional<std::uint64_t> next_bound_;

  // The pass's own.
  std::uint64_t claimed_size_ = 0;
  bool observable_ = false;
  bool first_piece_ = true;
  bool begins_with_mark_ = false;
  std::string decoded_;  // the last piece decoded, its memory reused
  std::uint64_t decoded_bytes_ = 0;
  std::size_t artlev_rows_ = 0;
  std::size_t matched_ = 0;
  std::uint64_t text_bytes_ = 0;  // of the rows exported
  std::uint64_t bound_ = 0;
  std::optional<ExportRowMatcher> matcher_;
  std::exception_ptr match_failure_;
  std::optional<WorkbookThread> workbook_;  // after matcher_: destroyed, and so joined, first
};

}  // namespace

std::int64_t export_in_pieces(const std::string& zip_path, const std::string& icc_path,
                              const std::string& output_path, const ExportEventSink& send,
                              const ZipReadOptions& options) {
  check_output_is_no_input(zip_path, icc_path, output_path);  // before anything is written
  send(ExportEvent::log(export_log::reading_artlev()));
  // Matching needs the conditions from the first article on.
  const export_steps::IccTable icc = export_steps::read_icc_table(icc_path);
  PieceExport artlev(icc.table.get(), output_path);
  read_artlev_pieces_beside(zip_path, artlev.sink(), options);
  for (int read = 1; read < MAX_READS_FOR_THE_BOUND && !artlev.bound_holds(); ++read)
    read_artlev_pieces_beside(zip_path, artlev.sink(), options);
  send(ExportEvent::log(export_log::reading_icc()));
  if (icc.failure) std::rethrow_exception(icc.failure);
  export_steps::report_tables(artlev.artlev_rows(), icc.table->row_count(), send);
  return artlev.end(send);
}

}  // namespace mardevin
