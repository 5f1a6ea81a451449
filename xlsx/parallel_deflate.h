#pragma once
// ParallelDeflate turns one long stream of bytes into one raw deflate stream, compressing
// on several threads while the caller goes on producing.
//
// The input is cut into chunks of CHUNK_SIZE bytes (a little more when written in place). A worker
// compresses each chunk on its own, with the 32 KiB before it as its dictionary, and ends it with a
// sync flush (an empty stored block), so every chunk's output ends on a byte boundary and the
// outputs joined in order form one valid stream; only the last chunk ends the stream. Each worker
// also takes its chunk's CRC-32, and the CRCs are combined in order.
//
// Memory stays bounded: a fixed ring of chunk buffers, two more than there are workers.
// The caller's thread fills them and hands the compressed bytes to the sink in order; when
// every buffer is busy it waits for the oldest. The compressed bytes of a few chunks are
// gathered before they go to the sink, so that they can be written in one go (fewer and
// larger writes cost the system less); only the bytes written take memory.
//
// Threads: one caller thread uses the object; the workers are its own. A thread that the
// system refuses to start (a process or thread limit, say) only leaves fewer workers; with
// none at all, the caller's thread compresses each chunk as it is submitted. Failures: a
// sink that throws, or a compressor error (std::runtime_error), leaves through write() or
// finish(); the object is then unusable, and its destructor stops the workers.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "base/threads.h"

namespace mardevin::xlsx {

// The sizes and CRC-32 of a finished stream, as a ZIP entry records them.
struct DeflateSummary {
  std::uint64_t uncompressed_size = 0;
  std::uint64_t compressed_size = 0;
  std::uint32_t crc32 = 0;
};

// Receives compressed bytes, in order, as pieces that follow one another: about
// ParallelDeflate::SINK_BATCH bytes a call, or fewer at the end. May throw to abort.
using CompressedSink = std::function<void(std::span<const std::string_view> pieces)>;

namespace deflate_internal {
class Compressor;
struct Output;
}  // namespace deflate_internal

// `data` as one complete raw deflate stream, on the calling thread.
std::string deflate_whole(std::string_view data);

// The CRC-32 of ZIP and gzip, continued from `crc` (0 to start).
std::uint32_t crc32(std::uint32_t crc, std::string_view data);

// The CRC-32 of two byte strings joined, from the CRC-32 of each and the second's size
// (which may pass 4 GiB on every platform).
std::uint32_t crc32_joined(std::uint32_t first, std::uint32_t second, std::uint64_t second_size);

class ParallelDeflate {
 public:
  static constexpr std::size_t CHUNK_SIZE = std::size_t{1} << 20;
  // The compressed bytes gathered for one call of the sink, at least; or as many pieces.
  static constexpr std::size_t SINK_BATCH = std::size_t{256} << 10;
  static constexpr std::size_t SINK_BATCH_PIECES = 16;

  // `threads` workers; 0 means one per CPU that the process may use (usable_cpus()).
  // Workers are started with `start`; tests make it refuse.
  explicit ParallelDeflate(CompressedSink sink, unsigned threads = 0,
                           const ThreadStart& start = start_thread);
  ~ParallelDeflate();
  ParallelDeflate(const ParallelDeflate&) = delete;
  ParallelDeflate& operator=(const ParallelDeflate&) = delete;

  // Appends `bytes` to the stream.
  void write(std::string_view bytes);

  // For a producer that writes in place, sparing write()'s copy: it appends the stream's
  // next bytes to input(), then calls wrote(). A wrote() that finds CHUNK_SIZE bytes or more
  // in the chunk submits it, so a chunk may run a little over CHUNK_SIZE; input() is then
  // another buffer. No write() between appending and wrote().
  std::string& input();
  void wrote();

  // Ends the stream, hands the rest to the sink, and returns its sizes and CRC-32.
  DeflateSummary finish();

 private:
  struct Chunk;
  using Compressor = deflate_internal::Compressor;
  using Output = deflate_internal::Output;

  void submit_filling_chunk(bool last);
  void take_next_chunk();
  void emit(Chunk& chunk);
  void hand_gathered_to_sink();
  void run_worker();
  void stop_workers();
  static void compress_chunk(Compressor& compressor, Chunk& chunk);

  CompressedSink sink_;
  std::vector<std::unique_ptr<Chunk>> ring_;
  std::size_t filling_ = 0;  // the ring index the caller fills
  DeflateSummary summary_;
  // Compressed chunks emitted and not yet handed to the sink, their bytes, and emptied
  // outputs to be used again.
  std::vector<std::unique_ptr<Output>> gathered_;
  std::size_t gathered_size_ = 0;
  std::vector<std::unique_ptr<Output>> spare_outputs_;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable chunk_done_;
  std::deque<Chunk*> queue_;  // submitted, not yet taken by a worker
  std::exception_ptr worker_failure_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::unique_ptr<Compressor> own_compressor_;  // only when no worker could be started
};

}  // namespace mardevin::xlsx
