#pragma once
// Finding the next byte of a text that is not ASCII, the step that decoding repeats over
// every byte of a file: trade files are almost all ASCII, so the runs between two such
// bytes are long. Pure, for any thread.
//
// On x86-64 the bytes are tested sixteen at a time with SSE2, which every such CPU has;
// elsewhere eight at a time as one word. Both give the same answer.

#include <cstddef>
#include <string_view>

namespace mardevin {

// The index of the first byte at or after `from` that is 0x80 or above, or text.size()
// when there is none (also when `from` is at or beyond the end).
std::size_t find_non_ascii(std::string_view text, std::size_t from);

namespace ascii_scan_internal {

// The portable form, eight bytes at a time: find_non_ascii itself where SSE2 is missing,
// and built everywhere so that its tests run everywhere.
std::size_t find_non_ascii_by_words(std::string_view text, std::size_t from);

}  // namespace ascii_scan_internal
}  // namespace mardevin
