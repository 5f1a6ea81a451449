#pragma once
// The JSON text of a stored table, as the viewer shows it and `mardevin-cli json` prints
// it: a list of one object per row, header names as keys, two-space indentation,
// non-ASCII characters as themselves, no line break after the final "]".

#include <string>
#include <string_view>

#include "tradefiles/text_table.h"

namespace mardevin {

std::string table_json_text(const TextTable& table);

// Appends `text` (UTF-8) as a JSON string: quotes, backslash escapes for '"' and '\',
// \b \f \n \r \t, \u00xx (lowercase) for the other characters below U+0020.
void append_json_string(std::string& out, std::string_view text);

}  // namespace mardevin
