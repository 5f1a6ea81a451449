#pragma once
// Byte tests that decoding and cutting share: a byte's place in UTF-8, the line breaks
// that are one ASCII byte, and the masks that test eight bytes at a time. Pure, for any
// thread.

#include <cstddef>
#include <cstdint>

namespace mardevin {

// Eight bytes are tested at a time as one word, with a mask of one bit in every byte.
inline constexpr std::size_t WORD = sizeof(std::uint64_t);
inline constexpr std::uint64_t EVERY_BYTE_ONE = 0x0101010101010101ULL;
inline constexpr std::uint64_t EVERY_BYTE_HIGH_BIT = 0x8080808080808080ULL;

// Whether `c` continues a UTF-8 character (10xxxxxx) rather than starting one.
inline bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// LF, VT, FF, CR, FS, GS and RS: the line breaks that are one ASCII byte.
inline bool is_ascii_line_break(unsigned char c) {
  return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E);
}

}  // namespace mardevin
