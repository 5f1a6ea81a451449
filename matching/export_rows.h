#pragma once
// Joining the supplier's articles to the buyer's discount conditions. Pure functions over
// the two tables they are given, callable from any thread; they keep no state.

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// The two indexes of conditions: trimmed key text to the first ICC row that carries it.
// Keys are views into the ICC table.
struct IccLookup {
  std::unordered_map<std::string_view, std::size_t> by_artikelnummer;
  std::unordered_map<std::string_view, std::size_t> by_kortinggroep;
};

// Columns "Artikelnummer" and "Kortinggroep" (either may be missing: its index stays
// empty); the empty text is never a key; the first row of a key holds it. Never fails.
IccLookup build_icc_lookup(const TextTable& icc);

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

}  // namespace mardevin
