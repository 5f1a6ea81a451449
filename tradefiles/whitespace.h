#pragma once
// The one whitespace set of the trade files: field values, numeric texts, match keys,
// the test-mode variable and entered paths are all trimmed by it.

#include <string_view>

namespace mardevin {

// True for U+0009..U+000D, U+001C..U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000. Not for U+200B, U+FEFF or U+0000.
bool is_trade_whitespace(char32_t c);

// `text` (UTF-8) without whitespace at either end. Invalid UTF-8 is never trimmed into.
std::string_view trim_trade_whitespace(std::string_view text);

}  // namespace mardevin
