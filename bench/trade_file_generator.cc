/*
 * Builds trade files as fixed-width text, field by field in the order of the layout tables, with
 * CRLF after each record. The ARTLEV and ICC texts are made separately and match only because both
 * take their keys from group_name and article_code. Each text has its own generator with a fixed
 * seed, so its bytes depend on the article count and on the order of the random draws. The ARTLEV
 * text then goes into a zip archive through libzip, while the ICC text is written as it is.
 */
#include "bench/trade_file_generator.h"

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "tradefiles/layouts.h"

namespace mardevin::bench {

namespace {

constexpr std::size_t DISCOUNT_GROUPS = 400;
// Groups KG0000 to KG0279 get a condition; an article in KG0280 to KG0399 has none unless it has
// its own.
constexpr std::size_t GROUPS_WITH_CONDITION = 280;   // 70 %
constexpr std::size_t ARTICLE_CONDITION_EVERY = 20;  // one article in 20 has its own condition

// append_artlev_record draws indexes with the literal bounds 20 and 5, which must stay equal to
// the lengths of this array and the next.
constexpr std::string_view WORDS[] = {
    "Kraan", "chroom",   "Buis",        "koper",     "Bocht",     "Knie",      "Koppeling",
    "Sifon", "Radiator", "Thermostaat", "Ventiel",   "Afvoer",    "Wandplaat", "Beugel",
    "Moer",  "Pakking",  "Flens",       "Douchekop", "Mengkraan", "Vloerput"};
// Each accented letter lies between U+00C0 and U+00FF, the range that to_windows_1252 can convert;
// a character such as the euro sign would make it throw.
constexpr std::string_view ACCENTED[] = {"café", "één", "geïsoleerd", "Übergang", "crème"};

// A small, fast, deterministic generator (xorshift64*).
class Random {
 public:
  // The seed must not be 0: shifts and xors would keep the state at 0 and each draw would be 0.
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 2685821657736338717ULL;
  }
  // Gives 0 to bound - 1; `bound` must not be 0. A plain modulo yields the same numbers with every
  // standard library, which std::uniform_int_distribution does not promise.
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

 private:
  std::uint64_t state_;
};

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "café" has 5 bytes but 4 code
// points.
std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// Places `value` (at most the field's width) left-aligned in its field of `record`.
void put(std::string& record, const LayoutField& field, std::string_view value) {
  // Both ends of a field are inclusive, so begin 3 and end 10 give a width of 8.
  const std::size_t width = static_cast<std::size_t>(field.end - field.begin + 1);
  std::size_t used = 0;
  std::size_t end = 0;
  while (end < value.size() && used < width) {
    // Takes a lead byte and then its continuation bytes, so that a cut never splits a character:
    // "één" in a width of 2 becomes "éé", 4 bytes.
    ++end;
    while (end < value.size() && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) ++end;
    ++used;
  }
  // Appends without looking at the field's position, so records line up only if fields come in
  // layout order and each one is put, even when empty.
  record.append(value.substr(0, end));
  // Pads by characters, not bytes: "café" in a width of 10 gets 6 spaces, making 11 bytes in UTF-8
  // and 10 in Windows-1252.
  record.append(width - code_points(value.substr(0, end)), ' ');
}

std::string digits(std::uint64_t number, std::size_t width) {
  std::string text = std::to_string(number);
  // Pads with zeros on the left, so 42 in width 4 is "0042". A longer number stays whole; the
  // comparison keeps the unsigned subtraction from wrapping.
  return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
}

std::string group_name(std::size_t group) { return "KG" + digits(group, 4); }
std::string article_code(std::size_t article) { return "ART" + digits(article, 9); }

template <std::size_t N>
const LayoutField& field(const std::array<LayoutField, N>& layout, std::string_view name) {
  for (const LayoutField& f : layout)
    if (f.name == name) return f;
  throw std::logic_error("no such field");
}

void append_artlev_record(std::string& text, Random& random, std::size_t article) {
  std::string description;
  // Gives 3 to 7 words, about one in ten of them accented.
  const std::size_t words = 3 + random.below(5);
  for (std::size_t w = 0; w < words; ++w) {
    if (w) description += ' ';
    description += random.below(10) == 0 ? ACCENTED[random.below(5)] : WORDS[random.below(20)];
  }
  const std::size_t group = random.below(DISCOUNT_GROUPS);
  const std::string gtin = digits(8712345000000ULL + article, 13);
  // Drawn once before the loop, because the gross and net price fields both take it. The fields
  // below draw further numbers in layout order, so an added or moved draw changes all that
  // follows.
  const std::string price = digits(1000 + random.below(100'000'000), 16);

  for (const LayoutField& f : ARTLEV_LAYOUT) {
    const std::string_view name = f.name;
    if (name == "Mutatiecode")
      put(text, f, "N");
    else if (name == "Artikelcode_leverancier")
      put(text, f, article_code(article));
    else if (name == "GLN_leverancier")
      put(text, f, "8712345000009");
    else if (name == "GTIN" || name == "GTIN_product")
      put(text, f, gtin);
    else if (name == "Ingangsdatum_prijsneutrale_gegevens" ||
             name == "Ingangsdatum_prijsinformatie")
      put(text, f, "20250101");
    else if (name == "Productcode_fabrikant")
      put(text, f, "P-" + digits(article * 7, 8));
    else if (name == "Artikelomschrijving")
      put(text, f, description);
    else if (name == "Eenheid_afname" || name == "Prijseenheid")
      put(text, f, "ST");
    else if (name == "Minimum_afname")
      put(text, f, digits(1 + random.below(10), 16));
    else if (name == "Aantal_prijsbasis")
      put(text, f, digits(1, 10));
    else if (name == "Levertijd")
      put(text, f, std::to_string(1 + random.below(20)));
    else if (name == "Kortingsgroep")
      put(text, f, group_name(group));
    else if (name == "Bruto_prijs" || name == "Netto_prijs")
      put(text, f, price);
    else if (name == "Valutacode")
      put(text, f, "EUR");
    else
      put(text, f, "");
  }
  text += "\r\n";
}

void append_icc_record(std::string& text, Random& random, std::string_view group,
                       std::string_view article) {
  // Callers fill either `group` or `article` and leave the other empty, which also picks the
  // description. Fields not named here fall to the last branch and get the end date.
  for (const LayoutField& f : ICC_LAYOUT) {
    const std::string_view name = f.name;
    if (name == "Kortinggroep")
      put(text, f, group);
    else if (name == "Artikelnummer")
      put(text, f, article);
    else if (name == "Omschrijving")
      put(text, f, article.empty() ? "Groepskorting" : "Artikelprijs");
    else if (name == "Korting_1")
      put(text, f, digits(random.below(6000), 5));
    else if (name == "Korting_2")
      put(text, f, random.below(2) ? digits(random.below(1000), 5) : "");
    else if (name == "Korting_3")
      put(text, f, "");
    // A third of the conditions give a net price; the rest have it computed.
    else if (name == "Netto_prijs")
      put(text, f, random.below(3) == 0 ? digits(random.below(999999), 9) : "");
    else if (name == "Ingangsdatum")
      put(text, f, "20250101");
    else
      put(text, f, "20991231");
  }
  text += "\r\n";
}

// A path in UTF-8, as libzip takes it on every platform.
std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

void write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  // Binary mode keeps each CRLF as it is; text mode on Windows would turn it into CR CR LF.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + utf8(path));
}

}  // namespace

std::string generate_artlev_text(std::size_t articles) {
  std::string text;
  text.reserve(articles * 625);
  Random random(42);
  for (std::size_t article = 0; article < articles; ++article)
    append_artlev_record(text, random, article);
  return text;
}

std::string generate_icc_text(std::size_t articles) {
  std::string icc;
  Random random(7);
  // Group conditions come first, then those of articles 0, 20, 40 and so on: 300 articles give 280
  // + 15 = 295 records.
  for (std::size_t group = 0; group < GROUPS_WITH_CONDITION; ++group)
    append_icc_record(icc, random, group_name(group), "");
  for (std::size_t article = 0; article < articles; article += ARTICLE_CONDITION_EVERY)
    append_icc_record(icc, random, "", article_code(article));
  return icc;
}

void write_pab_archive(const std::filesystem::path& path, std::string artlev_text) {
  int error = 0;
  zip_t* archive = zip_open(utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("cannot create " + utf8(path));
  // The final 0 leaves the buffer with the caller and libzip does not copy it, so `artlev_text`
  // must live until zip_close has read it.
  zip_source_t* source = zip_source_buffer(archive, artlev_text.data(), artlev_text.size(), 0);
  // The order matters: zip_file_add only registers the member, and zip_close compresses it and
  // writes the file.
  if (!source || zip_file_add(archive, "ARTLEV.txt", source, 0) < 0 || zip_close(archive) != 0)
    throw std::runtime_error("cannot write " + utf8(path));
}

GeneratedFiles generate_trade_files(const std::filesystem::path& folder, std::size_t articles) {
  std::filesystem::create_directories(folder);
  GeneratedFiles files;
  files.archive = folder / ("pab-" + std::to_string(articles) + ".zip");
  files.icc = folder / ("icc-" + std::to_string(articles) + ".txt");
  // Only the name, which holds the article count, decides on reuse. After a change to the
  // generator, delete the old archive, or it will be paired with a newly written ICC file.
  if (!std::filesystem::exists(files.archive))
    write_pab_archive(files.archive, generate_artlev_text(articles));
  write_whole_file(files.icc, generate_icc_text(articles));
  return files;
}

}  // namespace mardevin::bench
