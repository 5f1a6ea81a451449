#pragma once
// The export of mardevin-cli (ExportKeeps::nothing), which keeps no tables, so that the
// ARTLEV text never lies in memory whole: the member is read in pieces through one reused
// buffer (read_artlev_pieces_from_zip), and each piece is decoded, cut, matched and its
// rows handed to the workbook thread before the next one is read. What stays is what the
// duplicate test and the workbook need: a compact copy of each exported row, the one copy
// that both read (the rows handed over view it).
//
// The result is the one of the export with the whole text (export_job.h): the same log
// lines, counts, failures in the same order, and the same workbook, byte for byte. The
// text is decoded the way decode_trade_text decides for all its bytes: on the bet that it
// is UTF-8, piece by piece; where a piece is not, the member is read again from its first
// byte as Windows-1252, and where a byte is undefined there, once more as ISO-8859-1.
//
// Threads: the caller's runs the steps and the reading; the workbook thread and the
// compression workers work beside it, and have ended when the function returns. Failures
// leave as exceptions with their one-line message; the workbook is then removed unfinished.

#include <cstdint>
#include <string>

#include "core/export_job.h"
#include "tradefiles/readers.h"

namespace mardevin {

// The export's steps in pieces, the member read with `options`; the number of rows written.
std::int64_t export_in_pieces(const std::string& zip_path, const std::string& icc_path,
                              const std::string& output_path, const ExportEventSink& send,
                              const ZipReadOptions& options = ZipReadOptions());

}  // namespace mardevin
