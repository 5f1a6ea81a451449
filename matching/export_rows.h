#pragma once
// Joining the supplier's articles to the buyer's discount conditions.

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

IccLookup build_icc_lookup(const TextTable& icc);

// The matched articles in ARTLEV order, duplicates dropped. Throws std::runtime_error
// with "Required ARTLEV columns are missing." or "Required ICC columns are missing.", and
// lets the whole-number parser's error through.
std::vector<ExportRow> build_export_rows(const TextTable& artlev, const TextTable& icc);

}  // namespace mardevin
