#pragma once
// Reading the ARTLEV member in pieces on a thread of its own, so that the member is
// inflated while the caller works on the pieces before: read_artlev_pieces_beside.

#include <string>

#include "base/threads.h"
#include "tradefiles/readers.h"

namespace mardevin {

// The buffers of the ring that the reading thread inflates into: one for the caller's
// piece, one queued for it, one being filled.
inline constexpr std::size_t PIECE_RING = 3;

// As read_artlev_pieces_from_zip, with the same pieces, requests and failures, but the
// member is read on a thread of its own (started with `start`), at most PIECE_RING - 1
// pieces ahead of the sink; every call of the sink comes on the caller's thread, in the
// order of the read, and a piece stays valid until the sink's next call. Where a piece
// asks for the content again, the pieces already read behind it are dropped unseen.
// Where no thread can start, the caller's thread reads. The reading thread has ended when
// this returns or throws: an exception from the sink stops the read and is rethrown.
void read_artlev_pieces_beside(const std::string& zip_path, const PieceSink& sink,
                               const ZipReadOptions& options = ZipReadOptions(),
                               const ThreadStart& start = start_thread);

}  // namespace mardevin
