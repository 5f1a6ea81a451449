#include "tradefiles/ascii_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace mardevin {
namespace {

// Longer than two strides of the scan, so that a byte sits before, inside and after the
// blocks that are tested whole, and at each of their edges.
constexpr std::size_t MAX_LENGTH = 150;

std::size_t find_byte_by_byte(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return i;
  }
  return text.size();
}

// Both forms of the scan, for texts of every length up to MAX_LENGTH with one or two high
// bytes at every place (or none), searched from every start up to beyond the end.
TEST(FindNonAscii, FindsTheFirstHighByteFromEveryStart) {
  using Scan = std::size_t (*)(std::string_view, std::size_t);
  const Scan scans[] = {find_non_ascii, ascii_scan_internal::find_non_ascii_by_words};
  for (std::size_t length = 0; length <= MAX_LENGTH; ++length) {
    for (std::size_t high = 0; high <= length; ++high) {
      std::string text(length, 'a');
      if (high < length) text[high] = static_cast<char>(0x80 + high % 0x80);
      // A second one, so that a search from beyond the first finds the next.
      if (high + 17 < length) text[high + 17] = '\xFF';
      for (std::size_t from = 0; from <= length + 1; ++from) {
        const std::size_t expected = find_byte_by_byte(text, from);
        for (Scan scan : scans) {
          ASSERT_EQ(scan(text, from), expected)
              << "length " << length << ", high byte at " << high << ", from " << from;
        }
      }
    }
  }
}

}  // namespace
}  // namespace mardevin
