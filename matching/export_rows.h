#pragma once
// Joining the supplier's articles to the buyer's discount conditions. Pure functions over
// the two tables they are given, callable from any thread; they keep no state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "matching/hash_slots.h"
#include "matching/value_parsers.h"
#include "tradefiles/text_table.h"

namespace mardevin {

// One matched article. The texts are trimmed views into the ARTLEV table that the row was
// built from: an ExportRow must not outlive that table.
struct ExportRow {
  std::string_view Artikelcode_leverancier;
  std::string_view Artikelomschrijving;
  std::string_view Productcode_fabrikant;
  std::string_view GTIN_product;
  std::string_view Eenheid_afname;
  std::optional<WholeNumber> Minimum_afname;
  std::optional<WholeNumber> Aantal_prijsbasis;
  std::string_view Prijseenheid;
  std::string_view Levertijd;
  std::optional<double> Bruto_prijs;
  std::optional<double> Korting_1;
  std::optional<double> Korting_2;
  std::optional<double> Korting_3;
  std::optional<double> Netto_prijs;
};

// The seven texts of an ExportRow, in the order of its columns, for code that treats them
// alike (copying them, counting their bytes).
inline constexpr std::array<std::string_view ExportRow::*, 7> EXPORT_ROW_TEXTS = {
    &ExportRow::Artikelcode_leverancier,
    &ExportRow::Artikelomschrijving,
    &ExportRow::Productcode_fabrikant,
    &ExportRow::GTIN_product,
    &ExportRow::Eenheid_afname,
    &ExportRow::Prijseenheid,
    &ExportRow::Levertijd};

// The rows of a table by their value in one column: for every value but the empty text,
// the first row that holds it. An open-addressing table of 8 bytes a slot (32 bits of the
// key's hash and the key's number), at most half full of keys: sized by the keys, not the
// rows, so that the few hundred discount groups of a large ICC table take a few kilobytes
// that stay in the processor's cache; a filter of a few bits a key turns most keys that
// are not there away before their slot is read. Each key's trimmed text is read from the
// table once and compared where the bits agree. The table must outlive the index.
class KeyIndex {
 public:
  KeyIndex() = default;  // indexes nothing
  // Throws std::length_error for a table of 2^32 rows or more.
  KeyIndex(const TextTable& table, std::size_t column);
  std::optional<std::size_t> find(std::string_view key) const;

  // A key with its hash, made once for a find a little later. Making it starts loading the
  // slot where that find begins into the processor's cache (unless the filter turns the
  // key away), so that the find need not wait for memory; it changes nothing else.
  struct Probe {
    std::string_view key;
    std::uint32_t bits = 0;
  };
  Probe probe(std::string_view key) const;
  std::optional<std::size_t> find(const Probe& probe) const;
  std::size_t size() const { return keys_.size(); }

 private:
  struct Slot {
    std::uint32_t bits;
    std::uint32_t key;  // EMPTY: no key here
  };
  struct Key {
    std::string_view text;  // a view into the table
    std::uint32_t row;
  };
  static constexpr std::uint32_t EMPTY = EMPTY_SLOT;  // as twice_the_slots knows it
  static constexpr std::size_t MIN_SLOTS = 16;

  // The slot that holds `key`, or the empty one where it would go.
  std::size_t slot_of(std::string_view key, std::uint32_t bits) const;
  // Twice the slots, the keys placed again by their bits.
  void grow();

  // A bit for each value of some bits of a key's hash, set where a key has them: a key
  // whose bit is clear is in no slot. Sixteen bits a key, so a few kilobytes for the
  // discount groups and 128 KiB for 50,000 article codes, where the slots take 1 MiB: most
  // article codes have no condition, and are told so without waiting for their slot.
  void fill_filter();
  bool may_hold(std::uint32_t bits) const {
    const std::uint32_t bit = bits & filter_mask_;
    return (filter_[bit / 64] >> (bit % 64)) & 1;
  }
  std::vector<std::uint64_t> filter_;
  std::uint32_t filter_mask_ = 0;

  std::vector<Slot> slots_;
  std::vector<Key> keys_;  // in the order of their first rows
};

// The two indexes of conditions: trimmed key text to the first ICC row that carries it.
// Keys are views into the ICC table.
struct IccLookup {
  KeyIndex by_artikelnummer;
  KeyIndex by_kortinggroep;
};

// Columns "Artikelnummer" and "Kortinggroep" (either may be missing: its index stays
// empty); the empty text is never a key; the first row of a key holds it. Never fails.
IccLookup build_icc_lookup(const TextTable& icc);

// Joins articles to their conditions one ARTLEV row at a time, in order, into exactly the
// rows that build_export_rows gives for the whole table, so that rows can be matched while
// the table is still being cut, or piece by piece. It keeps the ICC lookup, the conditions'
// parsed numbers, a compact set of the rows exported so far, and the next row of the table,
// read one call ahead so that its place in that set is in the processor's cache by its turn
// (what that row holds, an error included, shows only in its turn). One thread uses a
// matcher; the ICC table must outlive it.
class ExportRowMatcher {
 public:
  // How the set of exported rows tells a row from the earlier ones.
  enum class Earlier {
    // Rebuilt from the table where a hash agrees: 8 bytes a row, for rows of one table.
    in_the_table,
    // Compared with a compact copy of each (ExportedRowCopies, row_copies.h): for rows of
    // tables that are gone by the next one.
    copied,
  };

  // Throws std::runtime_error "Required ARTLEV columns are missing." or "Required ICC
  // columns are missing." when `artlev_headers` or `icc` lack a column a row is made of.
  ExportRowMatcher(const std::vector<std::string>& artlev_headers, const TextTable& icc,
                   Earlier earlier = Earlier::in_the_table);
  ~ExportRowMatcher();
  ExportRowMatcher(const ExportRowMatcher&) = delete;
  ExportRowMatcher& operator=(const ExportRowMatcher&) = delete;

  // The export row of row `row` of `artlev`, or nullptr: the article has no condition, or
  // the row equals one exported before. The row is the matcher's own until the next call,
  // so that a caller copies no more of it than it keeps. Every row comes once, in order; with
  // earlier rows in_the_table, from the same table (which may have grown since, its earlier rows
  // unchanged); copied, from a table each (the pieces of a text, one after another). The
  // row views `artlev` where earlier rows are in_the_table; where they are copied, it views
  // the matcher's copy of it, which stays as long as the matcher, and which other threads
  // may read once it is handed over as row_copies.h says. Throws the whole-number parser's
  // error.
  const ExportRow* match(const TextTable& artlev, std::size_t row);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The matched articles in ARTLEV order, duplicates dropped. An article takes the condition
// of its article code, else that of its discount group; without one it is left out. Where
// the condition gives no net price, it is computed from the gross price less Korting_1 and
// then less Korting_2. Throws std::runtime_error with "Required ARTLEV columns are
// missing." or "Required ICC columns are missing.", and lets the whole-number parser's
// error through (the quantities of every row are read, matched or not). The rows view
// `artlev`, which must outlive them.
std::vector<ExportRow> build_export_rows(const TextTable& artlev, const TextTable& icc);

// The duplicate test: all 14 values equal, texts by content, numbers by value (0.0 equals
// minus zero, a NaN equals nothing), no value only no value. The hash agrees with it.
bool same_row_key(const ExportRow& a, const ExportRow& b);
std::size_t row_key_hash(const ExportRow& row);

namespace export_rows_internal {

// Whether two texts are equal, as the key indexes compare them: up to sixteen bytes as two
// overlapping words (or half words, or bytes), without a call. Here so that its tests can
// reach the short forms, which a key compared only where its hash agrees seldom shows.
bool same_text(std::string_view a, std::string_view b);

}  // namespace export_rows_internal

}  // namespace mardevin
