#include "matching/row_copies.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>

#include "matching/hash_slots.h"
#include "tradefiles/huge_pages.h"

namespace mardevin {
namespace {

// The arena's blocks, and the unit that copies start at: 2^32 units address 16 GiB. A
// block is large enough to be given huge pages (huge_pages.h): a million rows fill some
// 80 MB of blocks, which in 4 KiB pages cost tens of thousands of page faults.
constexpr std::size_t BLOCK_BYTES = std::size_t{8} << 20;
constexpr std::size_t UNIT = 4;
constexpr std::size_t MIN_SLOTS = 1024;

// The seven numbers of a row, in the order of their place in the copy; its texts follow
// them in the order of EXPORT_ROW_TEXTS.
constexpr int NUMBER_COUNT = 7;

// Lengths as LEB128: seven bits a byte, most texts in one, 64 bits in ten.
constexpr std::size_t MAX_VARINT_BYTES = 10;

char* put_varint(char* out, std::uint64_t value) {
  for (; value >= 0x80; value >>= 7) *out++ = static_cast<char>(value | 0x80);
  *out++ = static_cast<char>(value);
  return out;
}

const char* get_varint(const char* in, std::uint64_t& value) {
  value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*in++);
    value |= std::uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) return in;
  }
}

// Copies `text` to `out`. Most texts of a row are a few bytes long: up to sixteen are moved
// as two overlapping words (or half words, or bytes) without a call.
void copy_text(std::string_view text, char* out) {
  const char* const in = text.data();
  const std::size_t size = text.size();
  const auto move = [&](std::size_t at, auto unit) {
    std::memcpy(&unit, in + at, sizeof unit);
    std::memcpy(out + at, &unit, sizeof unit);
  };
  if (size > 2 * sizeof(std::uint64_t)) {
    std::memcpy(out, in, size);
  } else if (size >= sizeof(std::uint64_t)) {
    move(0, std::uint64_t{});
    move(size - sizeof(std::uint64_t), std::uint64_t{});
  } else if (size >= sizeof(std::uint32_t)) {
    move(0, std::uint32_t{});
    move(size - sizeof(std::uint32_t), std::uint32_t{});
  } else if (size > 0) {
    out[0] = in[0];
    out[size / 2] = in[size / 2];
    out[size - 1] = in[size - 1];
  }
}

// Prices and discounts are decimals of up to four places: most numbers are held as their
// count of ten-thousandths, in a few bytes, where that gives back the very same double.
constexpr double SCALE = 10000.0;
constexpr double MAX_EXACT_COUNT = 9007199254740992.0;  // 2^53

std::uint64_t zigzag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

std::int64_t unzigzag(std::uint64_t value) {
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

// The copy's head: which numbers have a value, which whole numbers are doubles, and which
// values are held as a count (a whole number's own, or a double's ten-thousandths) rather
// than as their eight bytes.
struct Head {
  std::uint8_t present = 0;
  std::uint8_t real_wholes = 0;
  std::uint8_t counted = 0;
};

// The most bytes that a copy takes beside its texts: its head, seven numbers and seven
// lengths, and its rounding up to whole units.
constexpr std::size_t MOST_BYTES_BESIDE_TEXTS =
    sizeof(Head) + (NUMBER_COUNT + EXPORT_ROW_TEXTS.size()) * MAX_VARINT_BYTES + UNIT - 1;

struct Numbers {
  std::array<std::uint64_t, NUMBER_COUNT> values{};  // zigzagged counts, or a double's bits
  Head head;
};

// `number` as its count where that gives back the same bits (minus zero and NaN do not).
// The count is only a candidate that the test of those bits accepts or not, so a plain
// conversion of the nearest half does, without the library call of llround.
void put_real(Numbers& numbers, int i, double number) {
  const double scaled = number * SCALE;
  if (std::abs(scaled) < MAX_EXACT_COUNT) {
    const auto count = static_cast<std::int64_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
    if (std::bit_cast<std::uint64_t>(static_cast<double>(count) / SCALE) ==
        std::bit_cast<std::uint64_t>(number)) {
      numbers.head.counted |= 1u << i;
      numbers.values[i] = zigzag(count);
      return;
    }
  }
  numbers.values[i] = std::bit_cast<std::uint64_t>(number);
}

double get_real(const Numbers& numbers, int i) {
  if (numbers.head.counted & (1u << i))
    return static_cast<double>(unzigzag(numbers.values[i])) / SCALE;
  return std::bit_cast<double>(numbers.values[i]);
}

Numbers numbers_of(const ExportRow& row) {
  Numbers numbers;
  const auto whole = [&](int i, const std::optional<WholeNumber>& value) {
    if (!value) return;
    numbers.head.present |= 1u << i;
    if (const double* real = std::get_if<double>(&*value)) {
      numbers.head.real_wholes |= 1u << i;
      put_real(numbers, i, *real);
    } else {
      numbers.head.counted |= 1u << i;
      numbers.values[i] = zigzag(std::get<std::int64_t>(*value));
    }
  };
  const auto real = [&](int i, const std::optional<double>& value) {
    if (!value) return;
    numbers.head.present |= 1u << i;
    put_real(numbers, i, *value);
  };
  whole(0, row.Minimum_afname);
  whole(1, row.Aantal_prijsbasis);
  real(2, row.Bruto_prijs);
  real(3, row.Korting_1);
  real(4, row.Korting_2);
  real(5, row.Korting_3);
  real(6, row.Netto_prijs);
  return numbers;
}

}  // namespace

ExportedRowCopies::ExportedRowCopies() { slots_.assign(MIN_SLOTS, Slot{0, EMPTY}); }

ExportedRowCopies::~ExportedRowCopies() = default;

bool ExportedRowCopies::insert(ExportRow& row) { return insert(row, row_key_hash(row)); }

void ExportedRowCopies::prefetch(std::size_t hash) const {
  __builtin_prefetch(&slots_[first_slot(hash_bits(hash), slots_.size())]);
}

bool ExportedRowCopies::insert(ExportRow& row, std::size_t hash) {
  if (4 * (used_ + 1) > 3 * slots_.size()) grow();
  const std::uint32_t bits = hash_bits(hash);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = first_slot(bits, slots_.size());; slot = (slot + 1) & mask) {
    Slot& entry = slots_[slot];
    if (entry.place == EMPTY) {
      entry = Slot{bits, append(row)};
      ++used_;
      return true;
    }
    if (entry.bits == bits && same_row_key(copy_at(entry.place), row)) return false;
  }
}

std::uint32_t ExportedRowCopies::append(ExportRow& row) {
  const Numbers numbers = numbers_of(row);
  // Room for the longest copy of these texts, so that the copy is written in one pass.
  std::size_t most = MOST_BYTES_BESIDE_TEXTS;
  for (const auto member : EXPORT_ROW_TEXTS) most += (row.*member).size();
  if (most > BLOCK_BYTES) throw std::length_error("An exported row is too long to compare.");

  if (blocks_.empty() || BLOCK_BYTES - block_used_ < most) {
    if (blocks_.size() >= (std::uint64_t{EMPTY} * UNIT) / BLOCK_BYTES)
      throw std::length_error("Too many exported rows to compare.");
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(BLOCK_BYTES));
    advise_huge_pages(blocks_.back().get(), BLOCK_BYTES);
    block_used_ = 0;
  }
  char* out = blocks_.back().get() + block_used_;
  std::memcpy(out, &numbers.head, sizeof(Head));
  out += sizeof(Head);
  for (int i = 0; i < NUMBER_COUNT; ++i) {
    if (!(numbers.head.present & (1u << i))) continue;
    if (numbers.head.counted & (1u << i)) {
      out = put_varint(out, numbers.values[i]);
    } else {
      std::memcpy(out, &numbers.values[i], 8);
      out += 8;
    }
  }
  for (const auto member : EXPORT_ROW_TEXTS) {
    const std::string_view text = row.*member;
    out = put_varint(out, text.size());
    copy_text(text, out);
    row.*member = std::string_view(out, text.size());
    out += text.size();
  }
  const std::size_t place = ((blocks_.size() - 1) * BLOCK_BYTES + block_used_) / UNIT;
  const std::size_t size = static_cast<std::size_t>(out - blocks_.back().get()) - block_used_;
  block_used_ += (size + UNIT - 1) / UNIT * UNIT;
  return static_cast<std::uint32_t>(place);
}

ExportRow ExportedRowCopies::copy_at(std::uint32_t place) const {
  const std::size_t offset = std::size_t{place} * UNIT;
  const char* in = blocks_[offset / BLOCK_BYTES].get() + offset % BLOCK_BYTES;
  Numbers numbers;
  std::memcpy(&numbers.head, in, sizeof(Head));
  in += sizeof(Head);
  const Head& head = numbers.head;
  for (int i = 0; i < NUMBER_COUNT; ++i) {
    if (!(head.present & (1u << i))) continue;
    if (head.counted & (1u << i)) {
      in = get_varint(in, numbers.values[i]);
    } else {
      std::memcpy(&numbers.values[i], in, 8);
      in += 8;
    }
  }
  ExportRow row;
  for (const auto member : EXPORT_ROW_TEXTS) {
    std::uint64_t length = 0;
    in = get_varint(in, length);
    row.*member = std::string_view(in, static_cast<std::size_t>(length));
    in += length;
  }
  const auto whole = [&](int i) -> std::optional<WholeNumber> {
    if (!(head.present & (1u << i))) return std::nullopt;
    if (head.real_wholes & (1u << i)) return get_real(numbers, i);
    return unzigzag(numbers.values[i]);
  };
  const auto real = [&](int i) -> std::optional<double> {
    if (!(head.present & (1u << i))) return std::nullopt;
    return get_real(numbers, i);
  };
  row.Minimum_afname = whole(0);
  row.Aantal_prijsbasis = whole(1);
  row.Bruto_prijs = real(2);
  row.Korting_1 = real(3);
  row.Korting_2 = real(4);
  row.Korting_3 = real(5);
  row.Netto_prijs = real(6);
  return row;
}

void ExportedRowCopies::grow() { slots_ = twice_the_slots<Slot, &Slot::place>(slots_); }

}  // namespace mardevin
