#include "tradefiles/huge_pages.h"

#include <cstdint>
#include <utility>

#include "base/usable_cpus.h"

#ifdef __linux__
#include <sys/mman.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace mardevin {

namespace {

// Below this a buffer gains nothing from huge pages, nor from a second thread.
constexpr std::size_t MIN_ADVISED_SIZE = std::size_t{8} << 20;

constexpr std::uintptr_t PAGE = 4096;  // the system takes advice on whole pages
// What a reader has read goes back to the system this much at a time.
constexpr std::size_t GIVE_BACK_STEP = std::size_t{4} << 20;

// The whole pages inside [data, data + size), as their first address and size (0: none).
std::pair<void*, std::size_t> whole_pages(void* data, std::size_t size) {
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + PAGE - 1) & ~(PAGE - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(PAGE - 1);
  if (end <= begin) return {nullptr, 0};
  return {reinterpret_cast<void*>(begin), end - begin};
}

#ifdef __linux__
// Calls madvise with `advice` on the whole pages inside [data, data + size).
void advise_whole_pages(void* data, std::size_t size, int advice) {
  const auto [pages, pages_size] = whole_pages(data, size);
  if (pages_size > 0) madvise(pages, pages_size, advice);
}
#endif

}  // namespace

void advise_huge_pages(void* data, std::size_t size) {
#ifdef __linux__
  if (size >= MIN_ADVISED_SIZE) advise_whole_pages(data, size, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void give_back_pages(void* data, std::size_t size) {
  const auto [pages, pages_size] = whole_pages(data, size);
  if (pages_size == 0) return;
#ifdef __linux__
  madvise(pages, pages_size, MADV_DONTNEED);
#elif defined(_WIN32)
  // The pages stay committed, but their content need not be kept, and unlocking pages
  // that are not locked takes them out of the working set.
  if (VirtualAlloc(pages, pages_size, MEM_RESET, PAGE_READWRITE) != nullptr) {
    VirtualUnlock(pages, pages_size);
  }
#endif
}

void give_back_behind(const char* data, std::size_t read, std::size_t& given_back) {
  if (read < given_back + GIVE_BACK_STEP) return;
  give_back_pages(const_cast<char*>(data) + given_back, read - given_back);
  given_back = read;
}

BackHalfPrefault::BackHalfPrefault(void* data, std::size_t size, const ThreadStart& start) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  if (size < MIN_ADVISED_SIZE || usable_cpus() < 2) return;
  char* const half = static_cast<char*>(data) + size / 2;
  // MADV_POPULATE_WRITE (Linux 5.14) maps the pages writable without changing a byte;
  // older kernels refuse it, which costs nothing.
  // Where no thread is to spare, the caller faults the pages in itself.
  thread_ = try_start_thread(
      [half, rest = size - size / 2] { advise_whole_pages(half, rest, MADV_POPULATE_WRITE); },
      start);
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
