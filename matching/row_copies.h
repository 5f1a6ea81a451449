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
// over whole tables, whatever the hash. Some 40 bytes a row besides its texts.
//
// A row let in has its texts pointed at their copies, which stay where they are, unchanged,
// as long as the ExportedRowCopies: the row may then outlive its table, and be its only copy
// on its way to the workbook.
//
// Threads: one thread calls every member. Other threads may read the texts of rows let in,
// once they are handed over in a way that orders the insert before the reads (a mutex, a
// queue under one): later inserts write only bytes beyond them. The ExportedRowCopies must
// outlive those reads. It fails only for want of memory (std::bad_alloc), or with
// std::length_error beyond 16 GiB of copies.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "matching/export_rows.h"
#include "matching/hash_slots.h"

namespace mardevin {

class ExportedRowCopies {
 public:
  ExportedRowCopies();
  ~ExportedRowCopies();
  ExportedRowCopies(const ExportedRowCopies&) = delete;
  ExportedRowCopies& operator=(const ExportedRowCopies&) = delete;

  // Copies `row` in and points its texts at their copies, unless an equal row was let in
  // before: then false, and `row` is left as it is. `hash` must be row_key_hash(row).
  bool insert(ExportRow& row);
  bool insert(ExportRow& row, std::size_t hash);

  // Starts loading the slot where a row of hash `hash` is looked for into the processor's
  // cache, so that its insert a little later need not wait for memory; changes nothing else.
  void prefetch(std::size_t hash) const;

 private:
  struct Slot {
    std::uint32_t bits;
    std::uint32_t place;  // the copy's offset in the arena, in units of UNIT; EMPTY: none
  };
  static constexpr std::uint32_t EMPTY = EMPTY_SLOT;  // as twice_the_slots knows it

  // The row that the copy at `place` holds, its texts viewing the arena.
  ExportRow copy_at(std::uint32_t place) const;
  // Packs `row` at the arena's end and points its texts there; its place.
  std::uint32_t append(ExportRow& row);
  void grow();

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_used_ = 0;  // bytes used in the last block
};

}  // namespace mardevin
