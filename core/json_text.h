#pragma once
// The JSON text of a stored table, as the viewer shows it and `mardevin-cli json` prints
// it: a list of one object per row, header names as keys, two-space indentation,
// non-ASCII characters as themselves, no line break after the final "]".

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "tradefiles/text_table.h"

namespace mardevin {

std::string table_json_text(const TextTable& table);

// Receives the JSON text in pieces, in order; may throw to stop the writing.
using JsonSink = std::function<void(std::string_view piece)>;

// Pieces of about this many bytes: large writes, little memory.
inline constexpr std::size_t JSON_PIECE_BYTES = std::size_t{1} << 20;

// Hands the JSON text of `table` to `sink` while it walks the rows, in pieces of at least
// `piece_bytes` (the last may be shorter) that together are exactly table_json_text(table).
// Memory stays at about one piece, whatever the size of the table.
void write_table_json(const TextTable& table, const JsonSink& sink,
                      std::size_t piece_bytes = JSON_PIECE_BYTES);

// Appends `text` (UTF-8) as a JSON string: quotes, backslash escapes for '"' and '\',
// \b \f \n \r \t, \u00xx (lowercase) for the other characters below U+0020.
void append_json_string(std::string& out, std::string_view text);

}  // namespace mardevin
