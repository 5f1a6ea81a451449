#pragma once
// Reading the two trade files into decoded text. Paths are UTF-8. Failures throw
// std::runtime_error with one line that names the file and the reason; nothing is retried
// and every file or archive is closed before its content is decoded.
//
// The ZIP reader believes no header. An archive whose local headers contradict its central
// directory (name, method, CRC-32, sizes), or whose ARTLEV.txt shares bytes with another
// entry or with the central directory, is refused as inconsistent: it is damaged, and
// reading it either way could lose or garble values. A member's content is returned only
// when its CRC-32 matches all of it. Memory is taken as the content really arrives, never
// for a size that a header merely claims, and a member of more than MAX_MEMBER_SIZE
// decoded bytes fails with one line rather than exhausting the machine's memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tradefiles/huge_pages.h"
#include "tradefiles/line_pieces.h"

namespace mardevin {

// The archive member that holds the supplier's article file.
inline constexpr std::string_view TARGET_FILE = "ARTLEV.txt";

// The largest member read: 2 GiB, about 3.4 million ARTLEV records, over three times the
// largest price lists known (a million articles make some 600 MiB). Turning such a text
// into tables takes several times its size in memory again, so a larger member is far more
// likely a damaged or hostile archive than a price list this program could handle.
inline constexpr std::uint64_t MAX_MEMBER_SIZE = std::uint64_t{2} << 30;

// How read_artlev_from_zip reads; the defaults serve the program, tests change them.
struct ZipReadOptions {
  std::uint64_t max_member_size = MAX_MEMBER_SIZE;
  // Starts the helper thread that faults in a large buffer ahead of its use.
  ThreadStart start_thread = mardevin::start_thread;
  // The size of the pieces that read_artlev_pieces_from_zip hands over. Larger pieces cost
  // fresh pages to zero and peak memory, and save nothing measurable.
  std::size_t piece_size = std::size_t{2} << 20;
};

// The decoded content of the first member of the ZIP archive at `zip_path`, in central
// directory order, whose base name is ARTLEV.txt in any ASCII letter case.
std::string read_artlev_from_zip(const std::string& zip_path,
                                 const ZipReadOptions& options = ZipReadOptions());

// Sees a member's content while it is read. Both are called on the reading thread. From
// the first view on, the buffer is its observer's as much as the reader's: the reader only
// writes beyond the content shown, leaves it in place, and reads back no more of it than
// deflate's history (the last 32 KiB written). So the observer may read the content shown
// from another thread meanwhile, and give back the pages of what it has read before that
// history (ArrivingText does both).
struct ContentObserver {
  // Each time more has arrived: all the content so far, and the size it is to reach (as
  // the archive claims it; the read fails otherwise).
  std::function<void(std::string_view content, std::size_t final_size)> arrived;
  // When the content shown will not be the result after all (it is read again another
  // way, or the read fails): the observer is handed its buffer, so that whatever was made
  // from the views stays valid until the observer lets go of it.
  std::function<void(std::string content)> abandoned;

  explicit operator bool() const { return static_cast<bool>(arrived); }
};

// A member's content as stored, not yet decoded.
struct MemberBytes {
  std::string bytes;
  // Whether `bytes` is exactly the content last shown to the observer, in the same place:
  // only then may what was made from those views be kept.
  bool observed = false;
};

// As read_artlev_from_zip, but undecoded, and shown to `observer` while it arrives where
// the content is inflated straight into its final place (a large deflated member).
MemberBytes read_artlev_bytes_from_zip(const std::string& zip_path, const ContentObserver& observer,
                                       const ZipReadOptions& options = ZipReadOptions());

// Takes the content of a member in pieces (read_artlev_pieces_from_zip). Each is called on
// the reading thread (read_artlev_pieces_beside brings them to the caller's).
struct PieceSink {
  // Before the first piece of each read from the first byte: the size the archive claims
  // (0 where it claims none), and whether this read is the one that
  // read_artlev_bytes_from_zip shows its observer (a large member inflated by ISA-L).
  std::function<void(std::uint64_t claimed_size, bool observable)> started;
  // The next piece of the content: it ends right after an ASCII line break, or where the
  // content ends. The view is valid during the call only. False to have the content read
  // again from its first byte (the consumer has dropped what it made of the pieces).
  std::function<bool(std::string_view piece)> piece;
  // The pieces so far are not the content: it is read again another way, from its first
  // byte.
  std::function<void()> start_over;
};

// As read_artlev_bytes_from_zip, but handed to `sink` in pieces of about
// `options.piece_size` bytes, in one reused buffer: the content never lies in memory
// whole. One after another the pieces are exactly the bytes read_artlev_bytes_from_zip
// gives; the last one is handed over only once every check of the content has passed, and
// a failure throws the same one line. Where the faster inflation's result is refused (see
// inflation_is_exact), the sink is told to start over and libzip reads the member again.
void read_artlev_pieces_from_zip(const std::string& zip_path, const PieceSink& sink,
                                 const ZipReadOptions& options = ZipReadOptions());

// As read_artlev_pieces_from_zip, but the pieces go through `pieces` to its own consumer
// (sink.piece is not called): its caller keeps the buffers, so that pieces may still be in
// use when this returns.
void read_artlev_pieces_into(const std::string& zip_path, LinePieces& pieces, const PieceSink& sink,
                             const ZipReadOptions& options = ZipReadOptions());

// The decoded content of the file at `path`.
std::string read_text_file(const std::string& path);

// The base name of an archive member name; "/" and "\" both separate, and a drive or
// network prefix is set aside first.
std::string_view member_base_name(std::string_view name);

}  // namespace mardevin
