#include "matching/export_rows.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <utility>

#include "matching/hash_slots.h"
#include "matching/row_copies.h"
#include "tradefiles/huge_pages.h"

namespace mardevin {
namespace {

constexpr char MISSING_ARTLEV_COLUMNS[] = "Required ARTLEV columns are missing.";
constexpr char MISSING_ICC_COLUMNS[] = "Required ICC columns are missing.";

// Implied decimals of the fixed-width number fields.
constexpr int DISCOUNT_DECIMALS = 2;
constexpr int GROSS_PRICE_DECIMALS = 4;

constexpr std::size_t NO_COLUMN = static_cast<std::size_t>(-1);

// The filter of a key index has this many bits for each key (a power of two of them).
constexpr std::size_t FILTER_BITS_PER_KEY = 16;

// Hashing: the multiplier of each mixing step (MurmurHash3's), the hash a text starts from,
// and what a number that has no value is hashed as ("none").
constexpr std::uint64_t MIX_MULTIPLIER = 0xFF51AFD7ED558CCDULL;
constexpr std::uint64_t HASH_SEED = 0x243F6A8885A308D3ULL;
constexpr std::uint64_t NO_VALUE_BITS = 0x6e6f6e65;
// The turn of a row's hash before each value's hash is added: it tells the places apart.
constexpr int ROW_HASH_ROTATION = 5;

// --- Hashing -----------------------------------------------------------------------------
// The tables here only need hashes whose top bits spread (hash_bits), as every hit is
// compared in full. std::hash costs an out-of-line call for every text and every double,
// with a byte-wise tail; these are inline and read eight bytes at a time.

std::uint64_t mix(std::uint64_t hash, std::uint64_t word) {
  hash = (hash ^ word) * MIX_MULTIPLIER;
  return hash ^ (hash >> 32);
}

std::uint64_t load_word(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

std::uint64_t load_half_word(const char* bytes) {
  std::uint32_t half;
  std::memcpy(&half, bytes, sizeof half);
  return half;
}

// `hash` with the length and the bytes of `text` mixed in. A text of eight bytes or more is
// read in words, the last word ending at the text's end (overlapping the one before); a
// shorter one in two overlapping half words, or three of its bytes. The length is mixed in
// first, so that the overlaps cannot make texts of different lengths alike. Always inlined:
// a row's hash works on its seven texts side by side, which calls would keep apart.
[[gnu::always_inline]] inline std::uint64_t hash_text(std::uint64_t hash, std::string_view text) {
  const char* const bytes = text.data();
  const std::size_t size = text.size();
  hash = mix(hash, size);
  if (size >= 8) {
    for (std::size_t at = 0; at + 8 < size; at += 8) hash = mix(hash, load_word(bytes + at));
    return mix(hash, load_word(bytes + size - 8));
  }
  if (size >= 4) return mix(hash, load_half_word(bytes) << 32 | load_half_word(bytes + size - 4));
  if (size > 0) {
    const auto byte = [&](std::size_t at) {
      return std::uint64_t{static_cast<unsigned char>(bytes[at])};
    };
    return mix(hash, byte(0) << 16 | byte(size / 2) << 8 | byte(size - 1));
  }
  return hash;
}

// The set of exported rows keeps ARTLEV row numbers in 32 bits.
constexpr std::size_t MAX_ARTLEV_ROW = UINT32_MAX - 1;

// The position of `name` among the headers (the last one where it repeats), or NO_COLUMN.
std::size_t find_column(const std::vector<std::string>& headers, std::string_view name) {
  std::size_t found = NO_COLUMN;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (headers[i] == name) found = i;
  }
  return found;
}

bool any_missing(std::initializer_list<std::size_t> columns) {
  for (const std::size_t column : columns) {
    if (column == NO_COLUMN) return true;
  }
  return false;
}

// The ARTLEV columns that an export row is made of.
struct ArtlevColumns {
  explicit ArtlevColumns(const std::vector<std::string>& artlev)
      : article_code(find_column(artlev, "Artikelcode_leverancier")),
        description(find_column(artlev, "Artikelomschrijving")),
        product_code(find_column(artlev, "Productcode_fabrikant")),
        gtin_product(find_column(artlev, "GTIN_product")),
        gtin(find_column(artlev, "GTIN")),
        gtin_manufacturer_article(find_column(artlev, "GTIN_fabrikant_artikel")),
        order_unit(find_column(artlev, "Eenheid_afname")),
        minimum_order(find_column(artlev, "Minimum_afname")),
        price_basis(find_column(artlev, "Aantal_prijsbasis")),
        price_unit(find_column(artlev, "Prijseenheid")),
        delivery_time(find_column(artlev, "Levertijd")),
        gross_price(find_column(artlev, "Bruto_prijs")),
        discount_group(find_column(artlev, "Kortingsgroep")) {}

  bool required_missing() const {
    return any_missing({article_code, description, product_code, gtin_product, order_unit,
                        minimum_order, price_basis, price_unit, delivery_time, gross_price,
                        discount_group});
  }

  std::size_t article_code;
  std::size_t description;
  std::size_t product_code;
  std::size_t gtin_product;
  std::size_t gtin;                       // optional
  std::size_t gtin_manufacturer_article;  // optional
  std::size_t order_unit;
  std::size_t minimum_order;
  std::size_t price_basis;
  std::size_t price_unit;
  std::size_t delivery_time;
  std::size_t gross_price;
  std::size_t discount_group;
};

// The ICC columns that a condition gives.
struct IccColumns {
  explicit IccColumns(const TextTable& icc)
      : discount_1(find_column(icc.headers(), "Korting_1")),
        discount_2(find_column(icc.headers(), "Korting_2")),
        discount_3(find_column(icc.headers(), "Korting_3")),
        net_price(find_column(icc.headers(), "Netto_prijs")) {}

  bool required_missing() const {
    return any_missing({discount_1, discount_2, discount_3, net_price});
  }

  std::size_t discount_1;
  std::size_t discount_2;
  std::size_t discount_3;
  std::size_t net_price;
};

// One field of a row, trimmed as every table value is; an absent column reads as the empty
// text. One value at a time, not cut_row: an ASCII row gives each value without a walk, and
// only a few of the 46 ARTLEV fields are needed.
std::string_view field(const TextTable& table, std::size_t row, std::size_t column) {
  if (column == NO_COLUMN) return {};
  return table.value(row, column);
}

// A number field of a row as cut: the parsers trim it only where it is not digits alone.
std::string_view number_field(const TextTable& table, std::size_t row, std::size_t column) {
  return table.untrimmed_value(row, column);
}

// The ICC row of the article's own condition, else of its discount group's condition.
// `article_code` is a probe of by_artikelnummer.
std::optional<std::size_t> find_condition(const IccLookup& lookup,
                                          const KeyIndex::Probe& article_code,
                                          std::string_view discount_group) {
  if (!article_code.key.empty()) {
    if (const auto found = lookup.by_artikelnummer.find(article_code)) return found;
  }
  if (!discount_group.empty()) return lookup.by_kortinggroep.find(discount_group);
  return std::nullopt;
}

// The numbers of one condition.
struct ParsedCondition {
  std::optional<double> discount_1;
  std::optional<double> discount_2;
  std::optional<double> discount_3;
  std::optional<double> net_price;
};

// The numbers of the ICC rows, each parsed when an article first finds it: many articles
// share a group's condition, and these parsers never fail, so once is enough. A row's
// numbers are kept in 40 bytes, not the 72 of an optional ParsedCondition: the window
// holds them beside the whole text.
class ParsedConditions {
 public:
  ParsedConditions(const TextTable& icc, const IccColumns& columns)
      : icc_(icc), columns_(columns), parsed_(icc.row_count()) {}

  ParsedCondition get(std::size_t row) {
    Packed& packed = parsed_[row];
    if (!(packed.flags & PARSED)) {
      const auto number = [&](std::size_t column) { return field(icc_, row, column); };
      packed = pack({parse_fixed_decimal(number(columns_.discount_1), DISCOUNT_DECIMALS),
                     parse_fixed_decimal(number(columns_.discount_2), DISCOUNT_DECIMALS),
                     parse_fixed_decimal(number(columns_.discount_3), DISCOUNT_DECIMALS),
                     parse_eurocents(number(columns_.net_price))});
    }
    return unpack(packed);
  }

 private:
  static constexpr std::uint8_t PARSED = 1u << 4;  // bits 0-3: which values are present
  struct Packed {
    double values[4];
    std::uint8_t flags = 0;
  };
  static constexpr std::optional<double> ParsedCondition::*MEMBERS[4] = {
      &ParsedCondition::discount_1, &ParsedCondition::discount_2, &ParsedCondition::discount_3,
      &ParsedCondition::net_price};

  static Packed pack(const ParsedCondition& condition) {
    Packed packed;
    packed.flags = PARSED;
    for (int i = 0; i < 4; ++i) {
      const std::optional<double>& value = condition.*MEMBERS[i];
      packed.values[i] = value.value_or(0.0);
      if (value) packed.flags |= static_cast<std::uint8_t>(1u << i);
    }
    return packed;
  }
  static ParsedCondition unpack(const Packed& packed) {
    ParsedCondition condition;
    for (int i = 0; i < 4; ++i) {
      if (packed.flags & (1u << i)) condition.*MEMBERS[i] = packed.values[i];
    }
    return condition;
  }

  const TextTable& icc_;
  const IccColumns& columns_;
  std::vector<Packed> parsed_;
};

// The gross price less the first discount, then less the second; a missing discount is 0.
double computed_net_price(double gross, std::optional<double> discount_1,
                          std::optional<double> discount_2) {
  const double k1 = discount_1.value_or(0.0);
  const double k2 = discount_2.value_or(0.0);
  double net = gross * (1.0 - k1 / 100.0);
  net = net * (1.0 - k2 / 100.0);
  return net;
}

// --- The duplicate key -------------------------------------------------------------------

bool same_number(double a, double b) { return a == b; }  // 0.0 == -0.0; NaN equals nothing

bool whole_equals_double(std::int64_t whole, double number) {
  return in_int64_range(number) && std::trunc(number) == number &&
         static_cast<std::int64_t>(number) == whole;
}

bool same_number(const WholeNumber& a, const WholeNumber& b) {
  return std::visit(
      [](auto x, auto y) {
        using X = decltype(x);
        using Y = decltype(y);
        if constexpr (std::is_same_v<X, Y>) {
          return x == y;
        } else if constexpr (std::is_same_v<X, std::int64_t>) {
          return whole_equals_double(x, y);
        } else {
          return whole_equals_double(y, x);
        }
      },
      a, b);
}

template <typename Number>
bool same_value(const std::optional<Number>& a, const std::optional<Number>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a.has_value() || same_number(*a, *b);
}

// The bits that a number is hashed by. Equal numbers give equal bits: minus zero hashes as
// zero, and a whole double in the int64 range as that int64, as it compares equal to it.
std::uint64_t number_bits(double number) {
  if (number == 0.0) number = 0.0;
  return std::bit_cast<std::uint64_t>(number);
}

std::uint64_t number_bits(const WholeNumber& number) {
  if (const double* real = std::get_if<double>(&number)) {
    if (!in_int64_range(*real) || std::trunc(*real) != *real) {
      return number_bits(*real);
    }
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(*real));
  }
  return static_cast<std::uint64_t>(std::get<std::int64_t>(number));
}

template <typename Number>
std::uint64_t hash_value(std::uint64_t hash, const std::optional<Number>& value) {
  return mix(hash, value ? number_bits(*value) : NO_VALUE_BITS);
}

// The set of rows already exported: open-addressing tables that hold, per row, only its
// ARTLEV row number and 32 bits of its hash (8 bytes), and grow as rows come. A row that
// meets an entry with the same bits is compared with the earlier row rebuilt from the
// ARTLEV table, which the rows stay views into. The rows are spread over PARTS tables by
// the top bits of their hash, each growing on its own, so that a growth copies one part
// and the set never holds two whole tables at once: the window keeps the whole text, and
// a growth of one table of a million rows would add 4 MiB to its peak when it falls at the
// end of the read.
class SeenRows {
 public:
  SeenRows() {
    for (Part& part : parts_) part.slots.assign(MIN_SLOTS, Slot{0, EMPTY});
  }

  // Starts loading the slot where a row of hash `hash` is looked for into the processor's
  // cache; changes nothing else.
  void prefetch(std::size_t hash) const {
    const std::uint32_t bits = hash_bits(hash);
    const std::vector<Slot>& slots = parts_[part_of(bits)].slots;
    __builtin_prefetch(&slots[first_slot(bits_in_part(bits), slots.size())]);
  }

  // Records `row` (ARTLEV row number `artlev_row`, `hash` its row_key_hash), unless an
  // equal row was recorded before: then false. `rebuild(artlev_row)` gives an earlier row
  // again.
  template <typename Rebuild>
  bool insert(const ExportRow& row, std::size_t hash, std::uint32_t artlev_row,
              const Rebuild& rebuild) {
    const std::uint32_t all_bits = hash_bits(hash);
    Part& part = parts_[part_of(all_bits)];
    if (4 * (part.used + 1) > 3 * part.slots.size()) {
      part.slots = twice_the_slots<Slot, &Slot::artlev_row>(part.slots);
    }
    // The part stands for the top bits, so these bits and the part tell all 32 apart.
    const std::uint32_t bits = bits_in_part(all_bits);
    const std::size_t mask = part.slots.size() - 1;
    for (std::size_t slot = first_slot(bits, part.slots.size());; slot = (slot + 1) & mask) {
      Slot& entry = part.slots[slot];
      if (entry.artlev_row == EMPTY) {
        entry = Slot{bits, artlev_row};
        ++part.used;
        return true;
      }
      if (entry.bits == bits && same_row_key(rebuild(entry.artlev_row), row)) return false;
    }
  }

 private:
  struct Slot {
    std::uint32_t bits;  // the hash's bits below the part's, shifted to the top
    std::uint32_t artlev_row;
  };
  struct Part {
    std::vector<Slot> slots;
    std::size_t used = 0;
  };
  static constexpr std::uint32_t EMPTY = EMPTY_SLOT;
  static constexpr int PART_BITS = 6;
  static constexpr std::size_t MIN_SLOTS = 64;  // a part's

  static std::size_t part_of(std::uint32_t bits) { return bits >> (32 - PART_BITS); }
  static std::uint32_t bits_in_part(std::uint32_t bits) { return bits << PART_BITS; }

  std::array<Part, std::size_t{1} << PART_BITS> parts_;
};

}  // namespace

namespace export_rows_internal {

bool same_text(std::string_view a, std::string_view b) {
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  const char* const x = a.data();
  const char* const y = b.data();
  if (size > 16) return std::memcmp(x, y, size) == 0;
  if (size >= 8) {
    return ((load_word(x) ^ load_word(y)) | (load_word(x + size - 8) ^ load_word(y + size - 8))) ==
           0;
  }
  if (size >= 4) {
    return ((load_half_word(x) ^ load_half_word(y)) |
            (load_half_word(x + size - 4) ^ load_half_word(y + size - 4))) == 0;
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

}  // namespace export_rows_internal

bool same_row_key(const ExportRow& a, const ExportRow& b) {
  return a.Artikelcode_leverancier == b.Artikelcode_leverancier &&
         a.Artikelomschrijving == b.Artikelomschrijving &&
         a.Productcode_fabrikant == b.Productcode_fabrikant && a.GTIN_product == b.GTIN_product &&
         a.Eenheid_afname == b.Eenheid_afname && same_value(a.Minimum_afname, b.Minimum_afname) &&
         same_value(a.Aantal_prijsbasis, b.Aantal_prijsbasis) && a.Prijseenheid == b.Prijseenheid &&
         a.Levertijd == b.Levertijd && same_value(a.Bruto_prijs, b.Bruto_prijs) &&
         same_value(a.Korting_1, b.Korting_1) && same_value(a.Korting_2, b.Korting_2) &&
         same_value(a.Korting_3, b.Korting_3) && same_value(a.Netto_prijs, b.Netto_prijs);
}

std::size_t row_key_hash(const ExportRow& row) {
  // Each value is hashed on its own, so that the processor can work on several at once
  // rather than through one chain of multiplications; the row's hash folds them in order.
  const std::uint64_t value_hashes[] = {
      hash_text(HASH_SEED, row.Artikelcode_leverancier),
      hash_text(HASH_SEED, row.Artikelomschrijving),
      hash_text(HASH_SEED, row.Productcode_fabrikant),
      hash_text(HASH_SEED, row.GTIN_product),
      hash_text(HASH_SEED, row.Eenheid_afname),
      hash_value(HASH_SEED, row.Minimum_afname),
      hash_value(HASH_SEED, row.Aantal_prijsbasis),
      hash_text(HASH_SEED, row.Prijseenheid),
      hash_text(HASH_SEED, row.Levertijd),
      hash_value(HASH_SEED, row.Bruto_prijs),
      hash_value(HASH_SEED, row.Korting_1),
      hash_value(HASH_SEED, row.Korting_2),
      hash_value(HASH_SEED, row.Korting_3),
      hash_value(HASH_SEED, row.Netto_prijs),
  };
  std::uint64_t hash = 0;
  for (const std::uint64_t value_hash : value_hashes)
    hash = std::rotl(hash, ROW_HASH_ROTATION) + value_hash;
  return static_cast<std::size_t>(mix(hash, 0));
}

KeyIndex::KeyIndex(const TextTable& table, std::size_t column) {
  if (table.row_count() >= EMPTY) throw std::length_error("KeyIndex: too many rows");
  slots_.assign(MIN_SLOTS, Slot{0, EMPTY});
  for (std::size_t row = 0; row < table.row_count(); ++row) {
    const std::string_view key = table.value(row, column);
    if (key.empty()) continue;
    const std::uint32_t bits = hash_bits(hash_text(HASH_SEED, key));
    Slot* slot = &slots_[slot_of(key, bits)];
    if (slot->key != EMPTY) continue;  // the first row of a key holds it
    if (2 * (keys_.size() + 1) > slots_.size()) {
      grow();
      slot = &slots_[slot_of(key, bits)];
    }
    *slot = Slot{bits, static_cast<std::uint32_t>(keys_.size())};
    keys_.push_back(Key{key, static_cast<std::uint32_t>(row)});
  }
  fill_filter();
}

void KeyIndex::fill_filter() {
  const std::size_t bit_count =
      std::bit_ceil(std::max<std::size_t>(FILTER_BITS_PER_KEY * keys_.size(), 64));
  filter_.assign(bit_count / 64, 0);
  filter_mask_ = static_cast<std::uint32_t>(bit_count - 1);
  for (const Slot& slot : slots_) {
    if (slot.key == EMPTY) continue;
    const std::uint32_t bit = slot.bits & filter_mask_;
    filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
}

void KeyIndex::grow() { slots_ = twice_the_slots<Slot, &Slot::key>(slots_); }

std::size_t KeyIndex::slot_of(std::string_view key, std::uint32_t bits) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = first_slot(bits, slots_.size());; slot = (slot + 1) & mask) {
    const Slot& entry = slots_[slot];
    if (entry.key == EMPTY ||
        (entry.bits == bits && export_rows_internal::same_text(keys_[entry.key].text, key)))
      return slot;
  }
}

std::optional<std::size_t> KeyIndex::find(std::string_view key) const {
  return find(Probe{key, hash_bits(hash_text(HASH_SEED, key))});
}

KeyIndex::Probe KeyIndex::probe(std::string_view key) const {
  const Probe probe{key, hash_bits(hash_text(HASH_SEED, key))};
  if (!slots_.empty() && may_hold(probe.bits))
    __builtin_prefetch(&slots_[first_slot(probe.bits, slots_.size())]);
  return probe;
}

std::optional<std::size_t> KeyIndex::find(const Probe& probe) const {
  if (slots_.empty() || !may_hold(probe.bits)) return std::nullopt;
  const Slot& entry = slots_[slot_of(probe.key, probe.bits)];
  if (entry.key == EMPTY) return std::nullopt;
  return keys_[entry.key].row;
}

IccLookup build_icc_lookup(const TextTable& icc) {
  const std::size_t article_number = find_column(icc.headers(), "Artikelnummer");
  const std::size_t discount_group = find_column(icc.headers(), "Kortinggroep");

  IccLookup lookup;
  if (article_number != NO_COLUMN) lookup.by_artikelnummer = KeyIndex(icc, article_number);
  if (discount_group != NO_COLUMN) lookup.by_kortinggroep = KeyIndex(icc, discount_group);
  return lookup;
}

struct ExportRowMatcher::State {
  State(const std::vector<std::string>& artlev_headers, const TextTable& icc, Earlier earlier)
      : earlier(earlier),
        columns(artlev_headers),
        conditions(icc),
        lookup(build_icc_lookup(icc)),
        parsed_conditions(icc, conditions) {}

  // The export row of an article with the condition in ICC row `condition`.
  void make_row(const TextTable& artlev, std::size_t row, std::string_view article_code,
                std::optional<WholeNumber> minimum_order, std::optional<WholeNumber> price_basis,
                std::size_t condition, ExportRow& export_row) {
    const auto artlev_field = [&](std::size_t column) { return field(artlev, row, column); };
    export_row.Artikelcode_leverancier = article_code;
    export_row.Artikelomschrijving = artlev_field(columns.description);
    export_row.Productcode_fabrikant = artlev_field(columns.product_code);
    export_row.GTIN_product = artlev_field(columns.gtin_product);
    if (export_row.GTIN_product.empty()) export_row.GTIN_product = artlev_field(columns.gtin);
    if (export_row.GTIN_product.empty()) {
      export_row.GTIN_product = artlev_field(columns.gtin_manufacturer_article);
    }
    export_row.Eenheid_afname = artlev_field(columns.order_unit);
    export_row.Minimum_afname = minimum_order;
    export_row.Aantal_prijsbasis = price_basis;
    export_row.Prijseenheid = artlev_field(columns.price_unit);
    export_row.Levertijd = artlev_field(columns.delivery_time);

    const ParsedCondition terms = parsed_conditions.get(condition);
    export_row.Korting_1 = terms.discount_1;
    export_row.Korting_2 = terms.discount_2;
    export_row.Korting_3 = terms.discount_3;
    export_row.Netto_prijs = terms.net_price;
    export_row.Bruto_prijs =
        parse_fixed_decimal(number_field(artlev, row, columns.gross_price), GROSS_PRICE_DECIMALS);
    if (!export_row.Netto_prijs && export_row.Bruto_prijs) {
      export_row.Netto_prijs =
          computed_net_price(*export_row.Bruto_prijs, export_row.Korting_1, export_row.Korting_2);
    }
  }

  // The row of an article already exported once: its values read the same again.
  ExportRow rebuild(const TextTable& artlev, std::size_t row) {
    const auto artlev_field = [&](std::size_t column) { return field(artlev, row, column); };
    const std::string_view article_code = artlev_field(columns.article_code);
    const std::optional<std::size_t> condition = find_condition(
        lookup, lookup.by_artikelnummer.probe(article_code), artlev_field(columns.discount_group));
    ExportRow export_row;
    make_row(artlev, row, article_code,
             parse_whole_number(number_field(artlev, row, columns.minimum_order)),
             parse_whole_number(number_field(artlev, row, columns.price_basis)), condition.value(),
             export_row);
    return export_row;
  }

  // A row's match before the duplicate test: its export row (none without a condition)
  // with its hash, or the failure of reading it.
  struct Built {
    const TextTable* table = nullptr;  // nullptr: nothing built
    std::size_t row = 0;
    bool has_row = false;  // every value of export_row set; else it holds nothing
    ExportRow export_row;
    std::size_t hash = 0;
    std::exception_ptr failure;
  };

  // Builds row `row` into `built`, in place: a row is too large to copy lightly.
  void build(const TextTable& artlev, std::size_t row, Built& built) {
    built.table = &artlev;
    built.row = row;
    built.failure = nullptr;
    try {
      built.has_row = build_row(artlev, row, built.export_row);
    } catch (...) {
      built.has_row = false;
      built.failure = std::current_exception();
    }
    if (built.has_row) built.hash = row_key_hash(built.export_row);
  }

  // The article code of row `row` with its probe of by_artikelnummer, which starts loading
  // the code's slot into the cache (none for the empty code, which is never looked up).
  KeyIndex::Probe probe_article_code(const TextTable& artlev, std::size_t row) const {
    const std::string_view article_code = field(artlev, row, columns.article_code);
    if (article_code.empty()) return KeyIndex::Probe{article_code, 0};
    return lookup.by_artikelnummer.probe(article_code);
  }

  // Probes the article code of row `row` for its build a call later.
  void probe_ahead(const TextTable& artlev, std::size_t row) {
    probed = Probed{&artlev, row, probe_article_code(artlev, row)};
  }

  // The export row of row `row` into `export_row`, every value set; false, and nothing
  // set, where the article has no condition. Throws the whole-number parser's error.
  bool build_row(const TextTable& artlev, std::size_t row, ExportRow& export_row) {
    const auto artlev_field = [&](std::size_t column) { return field(artlev, row, column); };

    // Most article codes find no slot in the cache: the slot was asked for a row earlier
    // (probe_ahead), or is read at least while the quantities are parsed.
    const bool was_probed = probed.table == &artlev && probed.row == row;
    probed.table = nullptr;  // used up
    const KeyIndex::Probe article_probe =
        was_probed ? probed.probe : probe_article_code(artlev, row);
    const std::string_view article_code = article_probe.key;

    // The quantities of every row are read before the match, so that an unreadable one
    // (infinity) ends the export even for an article without a condition.
    const std::optional<WholeNumber> minimum_order =
        parse_whole_number(number_field(artlev, row, columns.minimum_order));
    const std::optional<WholeNumber> price_basis =
        parse_whole_number(number_field(artlev, row, columns.price_basis));

    const std::string_view discount_group = artlev_field(columns.discount_group);
    if (article_code.empty() && discount_group.empty()) return false;
    const std::optional<std::size_t> condition =
        find_condition(lookup, article_probe, discount_group);
    if (!condition) return false;
    make_row(artlev, row, article_code, minimum_order, price_basis, *condition, export_row);
    return true;
  }

  const Earlier earlier;
  const ArtlevColumns columns;
  const IccColumns conditions;
  const IccLookup lookup;
  ParsedConditions parsed_conditions;
  SeenRows seen_rows;             // rows in_the_table
  ExportedRowCopies copied_rows;  // rows copied
  // This call's row and the next one, built while the row before it is asked for, so
  // that its slot in the set of exported rows is in the cache by its turn rather than
  // waited for. Rows come in order, so the next call asks for it; any other call builds
  // its row anew. The two take turns (`turn` is this call's), rather than being copied.
  Built built[2];
  int turn = 0;
  // The article code of the row after those two, probed while they are made: the slot of a
  // code in the ICC index is seldom in the cache, and a row's work hides its wait.
  struct Probed {
    const TextTable* table = nullptr;  // nullptr: nothing probed
    std::size_t row = 0;
    KeyIndex::Probe probe;
  };
  Probed probed;
};

ExportRowMatcher::ExportRowMatcher(const std::vector<std::string>& artlev_headers,
                                   const TextTable& icc, Earlier earlier) {
  if (ArtlevColumns(artlev_headers).required_missing())
    throw std::runtime_error(MISSING_ARTLEV_COLUMNS);
  if (IccColumns(icc).required_missing()) throw std::runtime_error(MISSING_ICC_COLUMNS);
  state_ = std::make_unique<State>(artlev_headers, icc, earlier);
}

ExportRowMatcher::~ExportRowMatcher() = default;

const ExportRow* ExportRowMatcher::match(const TextTable& artlev, std::size_t row) {
  State& state = *state_;
  State::Built& current = state.built[state.turn];
  State::Built& ahead = state.built[1 - state.turn];
  if (current.table != &artlev || current.row != row) state.build(artlev, row, current);
  current.table = nullptr;  // used up
  state.turn = 1 - state.turn;
  if (current.failure) std::rethrow_exception(current.failure);
  if (row + 1 < artlev.row_count()) {
    state.build(artlev, row + 1, ahead);
    if (row + 2 < artlev.row_count()) state.probe_ahead(artlev, row + 2);
    if (ahead.has_row) {
      if (state.earlier == Earlier::copied) {
        state.copied_rows.prefetch(ahead.hash);
      } else {
        state.seen_rows.prefetch(ahead.hash);
      }
    }
  }
  if (!current.has_row) return nullptr;

  ExportRow& export_row = current.export_row;
  if (state.earlier == Earlier::copied) {
    if (!state.copied_rows.insert(export_row, current.hash)) return nullptr;
    return &export_row;
  }
  if (row > MAX_ARTLEV_ROW) throw std::length_error("more ARTLEV rows than can be matched");
  const bool first =
      state.seen_rows.insert(export_row, current.hash, static_cast<std::uint32_t>(row),
                             [&](std::uint32_t earlier) { return state.rebuild(artlev, earlier); });
  if (!first) return nullptr;
  return &export_row;
}

std::vector<ExportRow> build_export_rows(const TextTable& artlev, const TextTable& icc) {
  ExportRowMatcher matcher(artlev.headers(), icc);
  std::vector<ExportRow> result;
  // At most one row per article: reserving that once avoids the copies and the doubled peak
  // of a growing list. Pages that no row reaches are never touched.
  result.reserve(artlev.row_count());
  advise_huge_pages(result.data(), result.capacity() * sizeof(ExportRow));
  for (std::size_t row = 0; row < artlev.row_count(); ++row) {
    if (const ExportRow* export_row = matcher.match(artlev, row)) result.push_back(*export_row);
  }
  return result;
}

}  // namespace mardevin
