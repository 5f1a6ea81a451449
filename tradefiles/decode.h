#pragma once
// Decoding the bytes of a trade file into UTF-8 text: the whole content at once
// (decode_trade_text), or content that arrives in pieces (Windows1252Decoder). Decoding
// never fails; the functions are pure and safe on any thread, a decoder is one thread's.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace mardevin {

// UTF-8's byte order mark, which decoding drops from the start of a text.
inline constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Decodes the whole content of one trade file to UTF-8: strict UTF-8 (one leading byte
// order mark dropped), else Windows-1252 (bytes 81, 8D, 8F, 90 and 9D undefined), else
// ISO-8859-1. One byte anywhere decides for the whole file. Never fails. Takes the bytes
// by value so that valid UTF-8 is returned without a copy, and so that the bytes of any
// other content go back to the system as they are decoded.
std::string decode_trade_text(std::string bytes);

// Whether `text` is well-formed UTF-8, as decode_trade_text tests it.
bool is_well_formed_utf8(std::string_view text);

// The byte length of the well-formed UTF-8 character that starts at text[at], a byte 0x80
// or above; 0 where none does. A text is well-formed exactly where each such byte that no
// character before it holds starts one, so a scan that passes the ASCII runs can test as it
// goes.
std::size_t well_formed_character_length(std::string_view text, std::size_t at);

// Decodes one piece of a content that is not UTF-8 into `text` (replacing what it held, and
// reusing its memory): through Windows-1252 where `windows_1252`, else ISO-8859-1. False,
// and `text` left empty, where Windows-1252 leaves a byte of the piece undefined. Decoded
// piece by piece in the code page that decode_trade_text picks for the whole content, the
// pieces give its text, as these code pages decode byte by byte.
bool decode_single_byte_piece(std::string_view bytes, bool windows_1252, std::string& text);

// Decodes content that arrives in pieces as Windows-1252, into a text that stays in place
// while it grows: for content that is not UTF-8 and holds no byte undefined in
// Windows-1252, the text that decode_trade_text gives for the whole content. It only reads
// the content; its owner may give back what has been decoded. One thread uses a decoder.
class Windows1252Decoder {
 public:
  // Reserves the text for content of about `expected_size` bytes: capacity_for() them.
  explicit Windows1252Decoder(std::size_t expected_size);
  static std::size_t capacity_for(std::size_t expected_size);

  // Decodes what `content` (all the content so far, in the same place at every call) holds
  // beyond what was decoded before. False, and no more decoding, once a byte is undefined
  // in Windows-1252 or the text outgrows its room: this text is not the result then.
  bool decode(std::string_view content);

  // The text decoded so far, and the most it can grow to.
  std::string_view text() const { return text_; }
  std::size_t capacity() const { return text_.capacity(); }
  // The text, moved out in place (the same data pointer).
  std::string take() && { return std::move(text_); }

 private:
  std::string text_;
  std::size_t decoded_ = 0;  // bytes of the content decoded so far
  bool valid_ = true;
};

}  // namespace mardevin
