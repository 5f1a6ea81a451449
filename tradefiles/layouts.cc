/*
 * Holds the column tables of two fixed-width trade records and binds each to the shared cutter. A
 * parser takes the decoded text by value, passes it on with its table, and returns a TextTable
 * that owns the text. The tables are constant data, so the parsers share no changing state and
 * need no call order.
 */
#include "tradefiles/layouts.h"

#include <utility>

#include "tradefiles/fixed_width.h"

namespace mardevin {

// Positions count characters from 1 and include both ends: {2, 21} is 20 characters wide, and a
// multi-byte character fills one position. Fields follow each other without gaps, so widening one
// means shifting all later ones.
constinit const std::array<LayoutField, 46> ARTLEV_LAYOUT = {{
    {"Mutatiecode", 1, 1},
    {"Artikelcode_leverancier", 2, 21},
    {"GLN_leverancier", 22, 34},
    {"GTIN", 35, 48},
    {"Ingangsdatum_prijsneutrale_gegevens", 49, 56},
    {"Code_bestelbaarheid", 57, 59},
    {"Code_verwerkbaar", 60, 62},
    {"Statuscode", 63, 65},
    {"GTIN_opvolger", 66, 79},
    {"Artikelcode_opvolger", 80, 99},
    {"GTIN_voorganger", 100, 113},
    {"Artikelcode_voorganger", 114, 133},
    {"Aantal_gebruikseenheden", 134, 149},
    {"Gebruikseenheid", 150, 152},
    {"GLN_fabrikant", 153, 165},
    {"Productcode_fabrikant", 166, 185},
    {"GTIN_product", 186, 199},
    {"Artikelcode_fabrikant_artikel", 200, 219},
    {"GTIN_fabrikant_artikel", 220, 233},
    {"Afnamegroep_code", 234, 250},
    {"CBS_nummer", 251, 267},
    {"Artikelomschrijving", 268, 337},
    {"Code_verpakkingsvorm", 338, 340},
    {"Bruto_gewicht", 341, 359},
    {"Eenheid_gewicht", 360, 362},
    {"Hoogte_verpakking", 363, 381},
    {"Lengte_verpakking", 382, 400},
    {"Breedte_verpakking", 401, 419},
    {"Eenheid_afmeting", 420, 422},
    {"Eenheid_afname", 423, 425},
    {"Minimum_afname", 426, 441},
    {"Stapgrootte_afname", 442, 457},
    {"Levertijd", 458, 472},
    {"Eenheid_levertijd", 473, 478},
    {"Ingangsdatum_prijsinformatie", 479, 486},
    {"Code_BTW_tarief", 487, 487},
    {"BTW_percentage", 488, 505},
    {"Indicatie_fabrikantprijs_volgen", 506, 508},
    {"Bruto_prijs_bewerkingstoeslag", 509, 524},
    {"Kortingsgroep", 525, 559},
    {"Bruto_prijs", 560, 575},
    {"Aantal_prijsbasis", 576, 585},
    {"Prijseenheid", 586, 588},
    {"Netto_prijs", 589, 604},
    {"Omrekenfactor_prijs_naar_besteleenheid", 605, 620},
    {"Valutacode", 621, 623},
}};

// ICC net prices are stored in cents; the discounts carry two implied decimals.
constinit const std::array<LayoutField, 9> ICC_LAYOUT = {{
    {"Kortinggroep", 1, 20},
    {"Artikelnummer", 21, 40},
    {"Omschrijving", 41, 90},
    {"Korting_1", 91, 95},
    {"Korting_2", 96, 100},
    {"Korting_3", 101, 105},
    {"Netto_prijs", 106, 114},
    {"Ingangsdatum", 115, 122},
    {"Einddatum", 123, 130},
}};

// Entry order matters: a row is dropped when its first two values, here Mutatiecode and
// Artikelcode_leverancier, are both empty.
TextTable parse_artlev_fixed_width(std::string text) {
  // Moving hands the text over without copying a possibly large file.
  return parse_fixed_width(ARTLEV_LAYOUT, std::move(text));
}

// A row with only Kortinggroep or only Artikelnummer filled is kept; with both blank it is
// dropped, even if it holds a price.
TextTable parse_icc_fixed_width(std::string text) {
  return parse_fixed_width(ICC_LAYOUT, std::move(text));
}

}  // namespace mardevin
