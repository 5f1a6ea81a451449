#include "tradefiles/huge_pages.h"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace mardevin {

namespace {

// Below this a buffer gains nothing from huge pages.
constexpr std::size_t MIN_ADVISED_SIZE = std::size_t{8} << 20;

}  // namespace

void advise_huge_pages(void* data, std::size_t size) {
#ifdef __linux__
  if (size < MIN_ADVISED_SIZE) return;
  constexpr std::uintptr_t PAGE = 4096;  // madvise takes whole pages
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + PAGE - 1) & ~(PAGE - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(PAGE - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace mardevin
