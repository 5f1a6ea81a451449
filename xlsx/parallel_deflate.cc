#include "xlsx/parallel_deflate.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "base/usable_cpus.h"

namespace mardevin::xlsx {
namespace {

// Chunks are compressed at ISA-L's level 2. On worksheet XML it gives about 1.28 times the
// size of zlib's level 6 in a quarter of the time of ISA-L's level 3 (1.17 times zlib's
// size), and levels 0 and 1 are no faster; a mix with level 3 costs far more CPU than it
// saves bytes. Whole parts, which are small, take level 3.
constexpr std::uint32_t CHUNK_LEVEL = 2;
constexpr std::uint32_t WHOLE_PART_LEVEL = 3;
constexpr std::uint32_t LEVEL_BUFFER_SIZE = std::max(ISAL_DEF_LVL3_DEFAULT, ISAL_DEF_LVL2_DEFAULT);

// Back-references reach at most this far, so this much history primes each chunk.
constexpr std::size_t DICTIONARY_SIZE = ISAL_DEF_HIST_SIZE;
// Room for what a producer that writes in place may put past a chunk's size before it calls
// wrote() (the workbook writer: one worksheet row); more only costs a larger buffer.
constexpr std::size_t IN_PLACE_OVERRUN = 64 * 1024;

// Room for the compressed form of `size` bytes in one go: deflate falls back to stored
// blocks, which add 5 bytes per 64 KiB, and a few headers.
std::size_t compressed_bound(std::size_t size) { return size + size / 1024 + 1024; }

}  // namespace

namespace deflate_internal {

// A buffer for compressed bytes that is not filled with zeros when made: only the pages
// written take memory, so that outputs sized for the worst case cost what they hold.
struct Output {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t capacity = 0;
  std::size_t size = 0;  // the compressed bytes, at the start

  // Room for `wanted` bytes, keeping the first `kept`.
  void make_room(std::size_t wanted, std::size_t kept) {
    if (wanted <= capacity) return;
    auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
    if (kept > 0) std::memcpy(larger.get(), bytes.get(), kept);
    bytes = std::move(larger);
    capacity = wanted;
  }
  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(bytes.get()), size);
  }
};

// An output with room for the compressed form of the largest chunk, so that no chunk makes
// a new one; its pages take memory only as they are written.
std::unique_ptr<Output> chunk_output() {
  auto output = std::make_unique<Output>();
  output->make_room(compressed_bound(ParallelDeflate::CHUNK_SIZE + IN_PLACE_OVERRUN), 0);
  return output;
}

// One deflate compressor with its working memory, reused for chunk after chunk.
class Compressor {
 public:
  Compressor() : level_buffer_(LEVEL_BUFFER_SIZE), stream_(std::make_unique<isal_zstream>()) {}

  // Puts the compressed form of `data` at `level`, as a continuation of `dictionary`, at
  // the start of `out` and sets its size; `out` only grows. Unless `last`, the output ends
  // with a sync flush, leaving the stream open.
  void compress(std::string_view dictionary, std::string_view data, bool last, std::uint32_t level,
                Output& out) {
    isal_zstream& stream = *stream_;
    isal_deflate_init(&stream);
    stream.level = level;
    stream.level_buf = level_buffer_.data();
    stream.level_buf_size = static_cast<std::uint32_t>(level_buffer_.size());
    stream.gzip_flag = IGZIP_DEFLATE;
    stream.flush = last ? NO_FLUSH : SYNC_FLUSH;
    stream.end_of_stream = last ? 1 : 0;
    if (!dictionary.empty())
      check(isal_deflate_set_dict(&stream, as_bytes(dictionary),
                                  static_cast<std::uint32_t>(dictionary.size())));
    stream.next_in = as_bytes(data);
    stream.avail_in = static_cast<std::uint32_t>(data.size());

    out.make_room(compressed_bound(data.size()), 0);
    std::size_t written = 0;
    for (;;) {
      stream.next_out = out.bytes.get() + written;
      stream.avail_out = static_cast<std::uint32_t>(out.capacity - written);
      check(isal_deflate(&stream));
      written = out.capacity - stream.avail_out;
      // ISA-L stops early only when the output is full.
      const bool complete = stream.avail_in == 0 && stream.avail_out > 0 &&
                            (!last || stream.internal_state.state == ZSTATE_END);
      if (complete) break;
      out.make_room(out.capacity + out.capacity / 2 + 1024, written);
    }
    out.size = written;
  }

 private:
  static std::uint8_t* as_bytes(std::string_view text) {
    return reinterpret_cast<std::uint8_t*>(const_cast<char*>(text.data()));
  }
  static void check(int status) {
    if (status != COMP_OK)
      throw std::runtime_error("The compressor failed (ISA-L status " + std::to_string(status) +
                               ").");
  }

  std::vector<std::uint8_t> level_buffer_;
  std::unique_ptr<isal_zstream> stream_;  // large: keep it off the stack
};

}  // namespace deflate_internal

std::uint32_t crc32_joined(std::uint32_t first, std::uint32_t second, std::uint64_t second_size) {
  // zlib's combination shifts the first CRC over the second's length, then adds the second;
  // the shift is taken in steps that z_off_t holds (32 bits on Windows).
  constexpr std::uint64_t STEP = std::uint64_t{1} << 30;
  uLong shifted = first;
  for (std::uint64_t left = second_size; left > 0;) {
    const std::uint64_t step = std::min(left, STEP);
    shifted = crc32_combine(shifted, 0, static_cast<z_off_t>(step));
    left -= step;
  }
  return static_cast<std::uint32_t>(shifted ^ second);
}

std::uint32_t crc32(std::uint32_t crc, std::string_view data) {
  return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

std::string deflate_whole(std::string_view data) {
  deflate_internal::Output out;
  deflate_internal::Compressor().compress({}, data, /*last=*/true, WHOLE_PART_LEVEL, out);
  return std::string(out.view());
}

// One buffer of the ring. `input` holds the dictionary (the history before the chunk),
// then the chunk's own bytes.
struct ParallelDeflate::Chunk {
  std::string input;
  std::size_t dictionary_size = 0;
  bool last = false;
  bool compressed = true;  // false while queued or being compressed; guarded by the mutex
  std::unique_ptr<Output> output = deflate_internal::chunk_output();
  std::uint32_t crc = 0;

  std::size_t data_size() const { return input.size() - dictionary_size; }
  std::string_view data() const { return std::string_view(input).substr(dictionary_size); }
};

ParallelDeflate::ParallelDeflate(CompressedSink sink, unsigned threads, const ThreadStart& start)
    : sink_(std::move(sink)) {
  if (threads == 0) threads = usable_cpus();
  workers_.reserve(threads);
  // From here on the started workers must be stopped on every way out.
  try {
    for (unsigned i = 0; i < threads; ++i) {
      std::thread worker = try_start_thread([this] { run_worker(); }, start);
      // Refused: go on with the workers started so far, or on the caller's thread.
      if (!worker.joinable()) break;
      workers_.push_back(std::move(worker));
    }
    if (workers_.empty()) own_compressor_ = std::make_unique<Compressor>();
    ring_.resize(workers_.size() + 2);
    for (auto& chunk : ring_) {
      chunk = std::make_unique<Chunk>();
      chunk->input.reserve(DICTIONARY_SIZE + CHUNK_SIZE + IN_PLACE_OVERRUN);
    }
  } catch (...) {
    stop_workers();
    throw;
  }
}

ParallelDeflate::~ParallelDeflate() { stop_workers(); }

void ParallelDeflate::stop_workers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void ParallelDeflate::write(std::string_view bytes) {
  while (!bytes.empty()) {
    Chunk& chunk = *ring_[filling_];
    const std::size_t room = CHUNK_SIZE - chunk.data_size();
    const std::size_t taken = std::min(room, bytes.size());
    chunk.input.append(bytes.data(), taken);
    bytes.remove_prefix(taken);
    if (chunk.data_size() == CHUNK_SIZE) {
      submit_filling_chunk(/*last=*/false);
      take_next_chunk();
    }
  }
}

std::string& ParallelDeflate::input() { return ring_[filling_]->input; }

void ParallelDeflate::wrote() {
  if (ring_[filling_]->data_size() < CHUNK_SIZE) return;
  submit_filling_chunk(/*last=*/false);
  take_next_chunk();
}

DeflateSummary ParallelDeflate::finish() {
  submit_filling_chunk(/*last=*/true);
  // Emit the chunks still in the ring, oldest first: the one after the last is the oldest.
  for (std::size_t i = 1; i <= ring_.size(); ++i) {
    Chunk& chunk = *ring_[(filling_ + i) % ring_.size()];
    if (!chunk.input.empty() || chunk.last) emit(chunk);
  }
  if (!gathered_.empty()) hand_gathered_to_sink();
  return summary_;
}

void ParallelDeflate::submit_filling_chunk(bool last) {
  Chunk& chunk = *ring_[filling_];
  chunk.last = last;
  if (own_compressor_) {
    // No workers: compress here; a failure leaves straight through write() or finish().
    chunk.compressed = false;
    compress_chunk(*own_compressor_, chunk);
    chunk.compressed = true;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    chunk.compressed = false;
    queue_.push_back(&chunk);
  }
  work_ready_.notify_one();
}

// Moves on to the next buffer of the ring: emits the chunk it still holds (a buffer with
// input has been submitted), then primes it with the end of the chunk just submitted.
void ParallelDeflate::take_next_chunk() {
  const Chunk& previous = *ring_[filling_];
  filling_ = (filling_ + 1) % ring_.size();
  Chunk& next = *ring_[filling_];
  if (!next.input.empty()) emit(next);
  // The previous chunk is only read by its worker, so its bytes can be copied meanwhile.
  const std::string_view history = previous.data();
  const std::size_t dictionary_size = std::min(DICTIONARY_SIZE, history.size());
  next.input.assign(history.substr(history.size() - dictionary_size));
  next.dictionary_size = dictionary_size;
}

// Waits until `chunk` is compressed and gathers its output, handing what is gathered to the
// sink once it is enough; the chunk gets an emptied output in its place.
void ParallelDeflate::emit(Chunk& chunk) {
  {
    std::unique_lock lock(mutex_);
    chunk_done_.wait(lock, [&] { return chunk.compressed || worker_failure_; });
    if (worker_failure_) std::rethrow_exception(worker_failure_);
  }
  const std::size_t size = chunk.data_size();
  summary_.crc32 = static_cast<std::uint32_t>(
      crc32_combine(summary_.crc32, chunk.crc, static_cast<z_off_t>(size)));
  summary_.uncompressed_size += size;
  summary_.compressed_size += chunk.output->size;
  gathered_size_ += chunk.output->size;
  gathered_.push_back(std::move(chunk.output));
  if (spare_outputs_.empty()) {
    chunk.output = deflate_internal::chunk_output();
  } else {
    chunk.output = std::move(spare_outputs_.back());
    spare_outputs_.pop_back();
  }
  chunk.input.clear();
  chunk.dictionary_size = 0;
  chunk.last = false;
  if (gathered_size_ >= SINK_BATCH || gathered_.size() >= SINK_BATCH_PIECES)
    hand_gathered_to_sink();
}

void ParallelDeflate::hand_gathered_to_sink() {
  std::vector<std::string_view> pieces;
  pieces.reserve(gathered_.size());
  for (const auto& output : gathered_) pieces.push_back(output->view());
  sink_(pieces);
  for (auto& output : gathered_) spare_outputs_.push_back(std::move(output));
  gathered_.clear();
  gathered_size_ = 0;
}

void ParallelDeflate::compress_chunk(Compressor& compressor, Chunk& chunk) {
  const std::string_view dictionary =
      std::string_view(chunk.input).substr(0, chunk.dictionary_size);
  compressor.compress(dictionary, chunk.data(), chunk.last, CHUNK_LEVEL, *chunk.output);
  chunk.crc = crc32(0, chunk.data());
}

// Nothing may leave a thread's body (that would end the program): every failure goes to
// the caller through emit().
void ParallelDeflate::run_worker() {
  std::unique_ptr<Compressor> compressor;
  for (;;) {
    Chunk* chunk = nullptr;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      chunk = queue_.front();
      queue_.pop_front();
    }
    try {
      if (!compressor) compressor = std::make_unique<Compressor>();
      compress_chunk(*compressor, *chunk);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!worker_failure_) worker_failure_ = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      chunk->compressed = true;
    }
    chunk_done_.notify_all();
  }
}

}  // namespace mardevin::xlsx
