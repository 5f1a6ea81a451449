#include "tradefiles/ascii_scan.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "tradefiles/bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mardevin {
namespace {

// Bytes tested per step of the long loop: four loads in flight keep up with memory, where
// one at a time would wait for each.
constexpr std::size_t STRIDE = 64;

// The byte-wise end of a search, from `i` on.
std::size_t find_non_ascii_bytewise(std::string_view text, std::size_t i) {
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i < text.size() ? i : text.size();
}

std::uint64_t load_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, WORD);
  return word;
}

#if defined(__SSE2__)
constexpr std::size_t VECTOR = 16;

__m128i load_vector(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Whether any of the STRIDE bytes at `p` is 0x80 or above.
bool stride_has_non_ascii(const char* p) {
  const __m128i any = _mm_or_si128(_mm_or_si128(load_vector(p), load_vector(p + 16)),
                                   _mm_or_si128(load_vector(p + 32), load_vector(p + 48)));
  return _mm_movemask_epi8(any) != 0;
}
#endif

}  // namespace

std::size_t find_non_ascii(std::string_view text, std::size_t from) {
#if defined(__SSE2__)
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t i = from;
  while (i + STRIDE <= size && !stride_has_non_ascii(data + i)) i += STRIDE;
  for (; i + VECTOR <= size; i += VECTOR) {
    // A bit for each byte whose high bit is set.
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(load_vector(data + i)));
    if (bits != 0) return i + static_cast<std::size_t>(std::countr_zero(bits));
  }
  return find_non_ascii_bytewise(text, i);
#else
  return ascii_scan_internal::find_non_ascii_by_words(text, from);
#endif
}

namespace ascii_scan_internal {

std::size_t find_non_ascii_by_words(std::string_view text, std::size_t from) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t i = from;
  while (i + STRIDE <= size) {
    std::uint64_t any = 0;
    for (std::size_t at = 0; at < STRIDE; at += WORD) any |= load_word(data + i + at);
    if ((any & EVERY_BYTE_HIGH_BIT) != 0) break;
    i += STRIDE;
  }
  for (; i + WORD <= size; i += WORD) {
    const std::uint64_t high = load_word(data + i) & EVERY_BYTE_HIGH_BIT;
    if (high == 0) continue;
    if constexpr (std::endian::native == std::endian::little) {
      return i + static_cast<std::size_t>(std::countr_zero(high)) / 8;
    }
    break;  // the byte-wise search finds it within this word
  }
  return find_non_ascii_bytewise(text, i);
}

}  // namespace ascii_scan_internal
}  // namespace mardevin
