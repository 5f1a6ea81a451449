#pragma once
// What the open-addressing tables of matching share (KeyIndex, and the two sets of exported
// rows): a slot holds 32 bits of its key's hash and a 32-bit number, EMPTY_SLOT where it is
// free; the table has a power of two of slots and probes linearly from first_slot. Pure
// functions, safe on any thread.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tradefiles/huge_pages.h"

namespace mardevin {

inline constexpr std::uint32_t EMPTY_SLOT = UINT32_MAX;

// Fibonacci hashing: the top bits of the product pick a slot, whatever the hash's low
// bits look like. The top 32 bits are kept, enough to place a key in any table size.
inline std::uint32_t hash_bits(std::size_t hash) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ULL) >>
                                    32);
}

// The first of `slot_count` slots (a power of two, at most 2^32) to probe for `bits`.
inline std::size_t first_slot(std::uint32_t bits, std::size_t slot_count) {
  return bits >> (32 - std::countr_zero(slot_count));
}

// A table of twice the slots of `slots`, each entry placed again by its bits. `Slot` has
// `bits` and the number at NUMBER, which is EMPTY_SLOT in a free slot. A large table is
// advised to take huge pages before it is first written.
template <typename Slot, std::uint32_t Slot::*NUMBER>
std::vector<Slot> twice_the_slots(const std::vector<Slot>& slots) {
  std::vector<Slot> larger;
  larger.reserve(2 * slots.size());
  advise_huge_pages(larger.data(), larger.capacity() * sizeof(Slot));
  Slot free{};
  free.*NUMBER = EMPTY_SLOT;
  larger.assign(larger.capacity(), free);
  const std::size_t mask = larger.size() - 1;
  for (const Slot& entry : slots) {
    if (entry.*NUMBER == EMPTY_SLOT) continue;
    std::size_t slot = first_slot(entry.bits, larger.size());
    while (larger[slot].*NUMBER != EMPTY_SLOT) slot = (slot + 1) & mask;
    larger[slot] = entry;
  }
  return larger;
}

}  // namespace mardevin
