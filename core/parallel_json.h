#pragma once
// The JSON text of a large table made on several threads, for `mardevin-cli json`: making
// the text costs more CPU than writing it out, so helper threads make pieces of it while
// the calling thread hands the finished ones on, in order.
//
// The text is cut into pieces of whole rows, about `piece_bytes` each (the rows of a piece
// are sized from the first rows' text); the pieces joined are exactly table_json_text().
// Memory stays bounded: at most two pieces per worker are made or waiting at a time, so
// the pieces a worker has made wait for the caller, never the other way round for long.
//
// Threads: the sink runs on the calling thread only; the workers only read the table,
// whose const access is safe from several threads. A thread that the system refuses
// (try_start_thread) only leaves fewer workers; with none at all, the calling thread makes
// each piece itself before handing it on. Failures: whatever the sink or the making of a
// piece throws leaves through the call, after every worker has stopped and been joined.

#include <cstddef>

#include "base/threads.h"
#include "core/json_text.h"
#include "tradefiles/text_table.h"

namespace mardevin {

void write_table_json_in_parallel(const TextTable& table, const JsonSink& sink, unsigned workers,
                                  std::size_t piece_bytes = JSON_PIECE_BYTES,
                                  const ThreadStart& start = start_thread);

}  // namespace mardevin
