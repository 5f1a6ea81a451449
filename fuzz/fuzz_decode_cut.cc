// Fuzz target: arbitrary file bytes, decoded and cut by both record layouts.
//
// Checks: decoding gives well-formed UTF-8 equal to the reference decoding, and leaves
// well-formed UTF-8 (less one leading byte order mark) unchanged; both tables equal the
// reference cut, with one trimmed, break-free value per header in every row.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/reference.h"
#include "tradefiles/decode.h"
#include "tradefiles/layouts.h"

using namespace mardevin;
using namespace mardevin::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string text = decode_trade_text(std::string(bytes));
  const auto code_points = strict_utf8_code_points(text);
  FUZZ_CHECK(code_points.has_value(), "decoded text is well-formed UTF-8");
  FUZZ_CHECK(*code_points == reference_decode(bytes), "decoding equals the reference");

  std::string_view body = bytes;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  if (is_well_formed_utf8(body)) FUZZ_CHECK(text == body, "UTF-8 round-trips unchanged");

  check_table_against_reference(parse_artlev_fixed_width(text), ARTLEV_LAYOUT, *code_points);
  check_table_against_reference(parse_icc_fixed_width(text), ICC_LAYOUT, *code_points);
  return 0;
}
