#pragma once
// ExportedRowCopies, the duplicate test of an export whose rows outlive no table: a compact
// copy of each row let through, exact, so that a row can be compared with an earlier one
// whose text is long gone.
//
// It owns one arena of copies (the 14 values of each row packed: texts with their lengths,
// numbers only where they have a value, most in a few bytes and each exactly) and an
// open-addressing table of 8 bytes a slot (32 bits of the row's hash and the copy's place),
// at most three quarters full. A row meets only the copies whose bits agree, and is
// compared with each as same_row_key compares (export_rows.h): the same test as the one
// over whole tables, whatever the hash. Some 40 bytes a row besides its texts. One thread uses it;
// it fails only for want of memory (std::bad_alloc), or with std::length_error beyond 16 GiB of
// copies.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "matching/export_rows.h"

namespace mardevin {

class ExportedRowCopies {
 public:
  ExportedRowCopies();
  ~ExportedRowCopies();
  ExportedRowCopies(const ExportedRowCopies&) = delete;
  ExportedRowCopies& operator=(const ExportedRowCopies&) = delete;

  // Copies `row` in, unless an equal row was let in before: then false. `hash` must be
  // row_key_hash(row).
  bool insert(const ExportRow& row);
  bool insert(const ExportRow& row, std::size_t hash);

  // Starts loading the slot where a row of hash `hash` is looked for into the processor's
  // cache, so that its insert a little later need not wait for memory; changes nothing else.
  void prefetch(std::size_t hash) const;

 private:
  struct Slot {
    std::uint32_t bits;
    std::uint32_t place;  // the copy's offset in the arena, in units of UNIT; EMPTY: none
  };
  static constexpr std::uint32_t EMPTY = UINT32_MAX;

  // The row that the copy at `place` holds, its texts viewing the arena.
  ExportRow copy_at(std::uint32_t place) const;
  // Packs `row` at the arena's end; its place.
  std::uint32_t append(const ExportRow& row);
  void grow();

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_used_ = 0;  // bytes used in the last block
};

}  // namespace mardevin
