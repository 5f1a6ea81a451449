#pragma once
// The two trade-file record layouts, and the parsers bound to them.

#include <array>
#include <string>

#include "tradefiles/text_table.h"

namespace mardevin {

// The supplier's article record: 46 fields in 623 characters.
extern const std::array<LayoutField, 46> ARTLEV_LAYOUT;
// The buyer's condition record: 9 fields in 130 characters.
extern const std::array<LayoutField, 9> ICC_LAYOUT;

TextTable parse_artlev_fixed_width(std::string text);
TextTable parse_icc_fixed_width(std::string text);

}  // namespace mardevin
