#include "tradefiles/whitespace.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace mardevin {
namespace {

// The whitespace characters above U+007F, as their UTF-8 byte sequences.
constexpr std::string_view WIDE_WHITESPACE[] =
    {
        "\xC2\x85",      // U+0085 NEXT LINE
        "\xC2\xA0",      // U+00A0 NO-BREAK SPACE
        "\xE1\x9A\x80",  // U+1680 OGHAM SPACE MARK
        "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
        "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",  // U+2000..U+200A
        "\xE2\x80\xA8",                                  // U+2028 LINE SEPARATOR
        "\xE2\x80\xA9",                                  // U+2029 PARAGRAPH SEPARATOR
        "\xE2\x80\xAF",                                  // U+202F NARROW NO-BREAK SPACE
        "\xE2\x81\x9F",                                  // U+205F MEDIUM MATHEMATICAL SPACE
        "\xE3\x80\x80",                                  // U+3000 IDEOGRAPHIC SPACE
};

constexpr std::uint64_t EIGHT_SPACES = 0x2020202020202020ULL;
#ifdef __SSE2__
constexpr std::size_t SSE_BLOCK = 16;
#endif

constexpr bool is_ascii_whitespace(unsigned char c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
}

// For each byte, whether a whitespace character may begin with it (MAY_BEGIN) and whether
// one may end with it (MAY_END): most values begin and end with a byte that is neither,
// ASCII or not, and are told so by a look in this table.
constexpr std::uint8_t MAY_BEGIN = 1;
constexpr std::uint8_t MAY_END = 2;
constexpr std::array<std::uint8_t, 256> WHITESPACE_ENDS = [] {
  std::array<std::uint8_t, 256> ends{};
  for (unsigned c = 0; c < 0x80; ++c) {
    if (is_ascii_whitespace(static_cast<unsigned char>(c))) ends[c] = MAY_BEGIN | MAY_END;
  }
  for (std::string_view sequence : WIDE_WHITESPACE) {
    ends[static_cast<unsigned char>(sequence.front())] |= MAY_BEGIN;
    ends[static_cast<unsigned char>(sequence.back())] |= MAY_END;
  }
  return ends;
}();

bool may_begin_whitespace(char c) {
  return (WHITESPACE_ENDS[static_cast<unsigned char>(c)] & MAY_BEGIN) != 0;
}
bool may_end_whitespace(char c) {
  return (WHITESPACE_ENDS[static_cast<unsigned char>(c)] & MAY_END) != 0;
}

// The byte length of the whitespace character that `text` starts with, or 0.
std::size_t leading_whitespace_length(std::string_view text) {
  const auto first = static_cast<unsigned char>(text.front());
  if (!may_begin_whitespace(text.front())) return 0;
  if (first < 0x80) return 1;
  for (std::string_view sequence : WIDE_WHITESPACE) {
    if (text.starts_with(sequence)) return sequence.size();
  }
  return 0;
}

// The byte length of the whitespace character that `text` ends with, or 0. Each wide
// sequence begins with a lead byte, so a match at the end is always a whole character.
std::size_t trailing_whitespace_length(std::string_view text) {
  const auto last = static_cast<unsigned char>(text.back());
  if (!may_end_whitespace(text.back())) return 0;
  if (last < 0x80) return 1;
  for (std::string_view sequence : WIDE_WHITESPACE) {
    if (text.ends_with(sequence)) return sequence.size();
  }
  return 0;
}

// `text` without the spaces it ends in. Fixed-width fields are padded with them, so they
// are passed sixteen (with SSE2) or eight at a time, and the spaces that end the block before
// them are counted from its last byte that is not one, without a test per byte. A text of a
// block or more has no test per byte at all: its first block overlaps the one after it.
std::string_view drop_trailing_spaces(std::string_view text) {
  const char* const data = text.data();
  std::size_t size = text.size();
#ifdef __SSE2__
  if (size >= SSE_BLOCK) {
    const __m128i spaces = _mm_set1_epi8(' ');
    for (;; size -= SSE_BLOCK) {
      // The first block of the text may reach over bytes already known to be spaces.
      const std::size_t at = size >= SSE_BLOCK ? size - SSE_BLOCK : 0;
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      // A bit per byte that is not a space, the block's last byte the highest (bit 15).
      const auto others =
          static_cast<std::uint32_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(block, spaces))) & 0xFFFF;
      if (others != 0) {
        return text.substr(
            0, at + SSE_BLOCK - static_cast<std::size_t>(std::countl_zero(others) - 16));
      }
      if (at == 0) return text.substr(0, 0);
    }
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    // The last byte of a word is its highest: each space that ends it is a zero byte on top.
    const auto others_end = [&](std::size_t at) -> std::size_t {
      std::uint64_t word;
      std::memcpy(&word, data + at, sizeof word);
      const std::uint64_t others = word ^ EIGHT_SPACES;
      return others == 0
                 ? 0
                 : at + sizeof word - static_cast<std::size_t>(std::countl_zero(others)) / 8;
    };
    if (size >= sizeof EIGHT_SPACES) {
      for (;; size -= sizeof EIGHT_SPACES) {
        // The first word of the text may reach over bytes already known to be spaces.
        const std::size_t at = size >= sizeof EIGHT_SPACES ? size - sizeof EIGHT_SPACES : 0;
        if (const std::size_t end = others_end(at); end > 0) return text.substr(0, end);
        if (at == 0) return text.substr(0, 0);
      }
    }
  }
  while (size > 0 && data[size - 1] == ' ') --size;
  return text.substr(0, size);
}

}  // namespace

bool is_trade_whitespace(char32_t c) {
  if (c < 0x80) return is_ascii_whitespace(static_cast<unsigned char>(c));
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_trade_whitespace(std::string_view text) {
  // Fixed-width fields are padded with spaces: those go first. Most values then begin and
  // end in a byte that no whitespace character begins or ends with: those need none of the
  // sequence tests below.
  text = drop_trailing_spaces(text);
  if (text.empty() || (!may_begin_whitespace(text.front()) && !may_end_whitespace(text.back())))
    return text;
  while (!text.empty()) {
    const std::size_t length = leading_whitespace_length(text);
    if (length == 0) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    const std::size_t length = trailing_whitespace_length(text);
    if (length == 0) break;
    text.remove_suffix(length);
  }
  return text;
}

}  // namespace mardevin
