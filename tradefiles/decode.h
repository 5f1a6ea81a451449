#pragma once

#include <string>
#include <string_view>

namespace mardevin {

// Decodes the whole content of one trade file to UTF-8: strict UTF-8 (one leading byte
// order mark dropped), else Windows-1252 (bytes 81, 8D, 8F, 90 and 9D undefined), else
// ISO-8859-1. One byte anywhere decides for the whole file. Never fails. Takes the bytes
// by value so that valid UTF-8 is returned without a copy.
std::string decode_trade_text(std::string bytes);

// Whether `text` is well-formed UTF-8, as decode_trade_text tests it.
bool is_well_formed_utf8(std::string_view text);

}  // namespace mardevin
