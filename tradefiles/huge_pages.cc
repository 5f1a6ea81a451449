#include "tradefiles/huge_pages.h"

#include <cstdint>
#include <system_error>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace mardevin {

namespace {

// Below this a buffer gains nothing from huge pages, nor from a second thread.
constexpr std::size_t MIN_ADVISED_SIZE = std::size_t{8} << 20;

#ifdef __linux__
constexpr std::uintptr_t PAGE = 4096;  // madvise takes whole pages

// Calls madvise with `advice` on the whole pages inside [data, data + size).
void advise_whole_pages(void* data, std::size_t size, int advice) {
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + PAGE - 1) & ~(PAGE - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(PAGE - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}
#endif

}  // namespace

std::thread start_thread(std::function<void()> work) { return std::thread(std::move(work)); }

void advise_huge_pages(void* data, std::size_t size) {
#ifdef __linux__
  if (size >= MIN_ADVISED_SIZE) advise_whole_pages(data, size, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

BackHalfPrefault::BackHalfPrefault(void* data, std::size_t size, ThreadStart start) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  if (size < MIN_ADVISED_SIZE || std::thread::hardware_concurrency() < 2) return;
  char* const half = static_cast<char*>(data) + size / 2;
  // MADV_POPULATE_WRITE (Linux 5.14) maps the pages writable without changing a byte;
  // older kernels refuse it, which costs nothing.
  try {
    thread_ = start(
        [half, rest = size - size / 2] { advise_whole_pages(half, rest, MADV_POPULATE_WRITE); });
  } catch (const std::system_error&) {
    // No thread to spare (a process or memory limit): the caller faults the pages in itself.
  }
#else
  (void)data;
  (void)size;
  (void)start;
#endif
}

BackHalfPrefault::~BackHalfPrefault() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace mardevin
