// Fuzz target: arbitrary file bytes, decoded and cut by both record layouts.
//
// Checks: decoding gives well-formed UTF-8 equal to the reference decoding, and leaves
// well-formed UTF-8 (less one leading byte order mark) unchanged; both tables equal the
// reference cut, with one trimmed, break-free value per header in every row. The bytes
// arriving in pieces (of a size the first byte picks) are cut into the same table where
// decoding leaves them as they are, and refused where it does not. Decoded as Windows-1252
// in the same pieces, they give decoding's text where decoding takes that encoding (and
// the text has room), and fail where a byte is undefined in it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/reference.h"
#include "tradefiles/decode.h"
#include "tradefiles/fixed_width.h"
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
  if (fuzz::is_well_formed_utf8(body)) FUZZ_CHECK(text == body, "UTF-8 round-trips unchanged");

  const TextTable artlev = parse_artlev_fixed_width(text);
  check_table_against_reference(artlev, ARTLEV_LAYOUT, *code_points);
  check_table_against_reference(parse_icc_fixed_width(text), ICC_LAYOUT, *code_points);

  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 64;
  FixedWidthCutter cutter(ARTLEV_LAYOUT, size);
  bool accepted = true;
  for (std::size_t arrived = 0; accepted && arrived < size; arrived += piece)
    accepted = cutter.cut(bytes.substr(0, arrived), false);
  accepted = accepted && cutter.cut(bytes, true);
  FUZZ_CHECK(accepted == (text == bytes), "the cutter takes exactly the text decoding keeps");
  if (accepted) {
    const TextTable& cut = cutter.table();
    FUZZ_CHECK(cut.row_count() == artlev.row_count(), "the cutter finds the same rows");
    for (std::size_t row = 0; row < cut.row_count(); ++row)
      FUZZ_CHECK(cut.cut_row(row) == artlev.cut_row(row), "the cutter's rows are the same");
  }

  // Windows-1252 is decoding's choice for content that is not UTF-8 and has none of the
  // five bytes that Windows-1252 leaves undefined.
  const std::string copy(bytes);  // the decoder gives back what it has decoded
  Windows1252Decoder decoder(size);
  bool decoded = true;
  for (std::size_t arrived = 0; decoded && arrived < size; arrived += piece)
    decoded = decoder.decode(std::string_view(copy).substr(0, arrived));
  decoded = decoded && decoder.decode(copy);
  const bool undefined = bytes.find_first_of("\x81\x8D\x8F\x90\x9D") != std::string_view::npos;
  FUZZ_CHECK(!(undefined && decoded), "a byte undefined in Windows-1252 ends the decoding");
  if (!undefined && !fuzz::is_well_formed_utf8(body)) {
    // Every byte grows by two at most, and the text has room for 64 KiB more.
    if (size <= (32 << 10)) FUZZ_CHECK(decoded, "Windows-1252 content is decoded");
    if (decoded) FUZZ_CHECK(decoder.text() == text, "as decoding decodes it");
  }
  return 0;
}
