#include "tradefiles/decode.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "tradefiles/ascii_scan.h"
#include "tradefiles/bytes.h"
#include "tradefiles/huge_pages.h"

namespace mardevin {
namespace {

// Room for the decoded text beyond the content's own size: each byte above 7F grows by
// one or two bytes. A text that needs more is decoded whole instead.
constexpr std::size_t GROWTH_ROOM_DIVISOR = 8;
constexpr std::size_t MIN_GROWTH_ROOM = std::size_t{64} << 10;

// Unicode's CP1252 table for bytes 80..9F; 0 marks the five undefined bytes.
constexpr char32_t CP1252_80_TO_9F[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88..8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98..9F
};

bool is_cp1252_undefined(unsigned char b) {
  return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

bool holds_cp1252_undefined_byte(std::string_view bytes) {
  for (std::size_t i = find_non_ascii(bytes, 0); i < bytes.size();
       i = find_non_ascii(bytes, i + 1)) {
    if (is_cp1252_undefined(static_cast<unsigned char>(bytes[i]))) return true;
  }
  return false;
}

std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : 3; }

// `c` (below U+10000) as UTF-8 at the end of `out`.
void append_utf8(std::string& out, char32_t c) {
  char bytes[3];
  std::size_t length = 0;
  if (c < 0x80) {
    bytes[length++] = static_cast<char>(c);
  } else if (c < 0x800) {
    bytes[length++] = static_cast<char>(0xC0 | (c >> 6));
    bytes[length++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    bytes[length++] = static_cast<char>(0xE0 | (c >> 12));
    bytes[length++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[length++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  out.append(bytes, length);
}

char32_t single_byte_code_point(char byte, bool windows_1252) {
  const auto b = static_cast<unsigned char>(byte);
  if (windows_1252 && b >= 0x80 && b <= 0x9F) return CP1252_80_TO_9F[b - 0x80];
  return b;
}

// Every byte of `bytes` through a single-byte code page; ASCII runs are copied whole, and
// the result is sized once. Nothing reads `bytes` afterwards: what has been decoded goes
// back to the system on the way, so that the content and its text are not held whole at
// once.
std::string decode_single_byte(std::string& bytes, bool windows_1252) {
  const auto code_point = [windows_1252](char byte) {
    return single_byte_code_point(byte, windows_1252);
  };
  std::size_t size = bytes.size();
  for (std::size_t i = find_non_ascii(bytes, 0); i < bytes.size();
       i = find_non_ascii(bytes, i + 1)) {
    size += utf8_length(code_point(bytes[i])) - 1;
  }
  std::string text;
  text.reserve(size);
  advise_huge_pages(text.data(), text.capacity());
  std::size_t run_start = 0;
  std::size_t given_back = 0;
  for (std::size_t i = find_non_ascii(bytes, 0); i < bytes.size();
       i = find_non_ascii(bytes, i + 1)) {
    text.append(bytes.data() + run_start, i - run_start);
    append_utf8(text, code_point(bytes[i]));
    run_start = i + 1;
    give_back_behind(bytes.data(), run_start, given_back);
  }
  text.append(bytes.data() + run_start, bytes.size() - run_start);
  return text;
}

// The length of the well-formed character that starts at bytes[i], a byte 0x80 or above,
// by Unicode's Table 3-7; 0 when none starts there.
std::size_t well_formed_character_length(const unsigned char* bytes, std::size_t size,
                                         std::size_t i) {
  const unsigned char lead = bytes[i];
  // The allowed range of the second byte depends on the lead byte; the other continuation
  // bytes are always 80..BF.
  std::size_t length = 0;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_min = 0xA0;  // overlong
    if (lead == 0xED) second_max = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_min = 0x90;  // overlong
    if (lead == 0xF4) second_max = 0x8F;  // above U+10FFFF
  } else {
    return 0;  // 80..C1 or F5..FF where a character should start
  }
  if (size - i < length) return 0;
  if (bytes[i + 1] < second_min || bytes[i + 1] > second_max) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (!is_continuation_byte(static_cast<char>(bytes[i + k]))) return 0;
  }
  return length;
}

}  // namespace

// ASCII needs no test beyond its high bit, so the runs between multi-byte characters are
// passed by the vector scan, and only those characters are taken apart.
bool is_well_formed_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = find_non_ascii(text, 0); i < text.size(); i = find_non_ascii(text, i)) {
    const std::size_t length = well_formed_character_length(bytes, text.size(), i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::size_t well_formed_character_length(std::string_view text, std::size_t at) {
  return well_formed_character_length(reinterpret_cast<const unsigned char*>(text.data()),
                                      text.size(), at);
}

std::string decode_trade_text(std::string bytes) {
  const std::string_view content(bytes);
  const bool has_mark = content.starts_with(UTF8_BYTE_ORDER_MARK);
  if (is_well_formed_utf8(has_mark ? content.substr(UTF8_BYTE_ORDER_MARK.size()) : content)) {
    if (has_mark) bytes.erase(0, UTF8_BYTE_ORDER_MARK.size());  // one move, no new buffer
    return bytes;
  }
  return decode_single_byte(bytes, !holds_cp1252_undefined_byte(content));
}

bool decode_single_byte_piece(std::string_view bytes, bool windows_1252, std::string& text) {
  text.clear();
  std::size_t size = bytes.size();
  for (std::size_t i = find_non_ascii(bytes, 0); i < bytes.size();
       i = find_non_ascii(bytes, i + 1)) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (windows_1252 && is_cp1252_undefined(b)) return false;
    size += utf8_length(single_byte_code_point(bytes[i], windows_1252)) - 1;
  }
  text.reserve(size);
  std::size_t run_start = 0;
  for (std::size_t i = find_non_ascii(bytes, 0); i < bytes.size();
       i = find_non_ascii(bytes, i + 1)) {
    text.append(bytes.data() + run_start, i - run_start);
    append_utf8(text, single_byte_code_point(bytes[i], windows_1252));
    run_start = i + 1;
  }
  text.append(bytes.data() + run_start, bytes.size() - run_start);
  return true;
}

std::size_t Windows1252Decoder::capacity_for(std::size_t expected_size) {
  return expected_size + std::max(expected_size / GROWTH_ROOM_DIVISOR, MIN_GROWTH_ROOM);
}

Windows1252Decoder::Windows1252Decoder(std::size_t expected_size) {
  text_.reserve(capacity_for(expected_size));
  advise_huge_pages(text_.data(), text_.capacity());
}

bool Windows1252Decoder::decode(std::string_view content) {
  if (!valid_) return false;
  std::size_t run_start = decoded_;
  for (std::size_t i = find_non_ascii(content, decoded_); i < content.size();
       i = find_non_ascii(content, i + 1)) {
    const auto b = static_cast<unsigned char>(content[i]);
    const char32_t code_point = single_byte_code_point(content[i], true);
    // Appending within the capacity never moves the text.
    if (is_cp1252_undefined(b) ||
        text_.capacity() - text_.size() < i - run_start + utf8_length(code_point)) {
      valid_ = false;
      return false;
    }
    text_.append(content.data() + run_start, i - run_start);
    append_utf8(text_, code_point);
    run_start = i + 1;
  }
  if (text_.capacity() - text_.size() < content.size() - run_start) {
    valid_ = false;
    return false;
  }
  text_.append(content.data() + run_start, content.size() - run_start);
  decoded_ = content.size();
  return true;
}

}  // namespace mardevin
