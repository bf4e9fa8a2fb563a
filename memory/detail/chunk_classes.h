// Private to the chunk heap: the block a small chunk sits in.
//
// A small chunk's total (header, text, NUL, filler and guard, rounded to 8)
// places its guard; the block the chunk takes from ChClassSet may be
// larger. Up to 256 bytes a block is the total itself; above, the blocks
// are spaced an eighth of their size apart or less (32 bytes up to 512, 64
// up to 1024, 128 up to 2000, and the one block of 4088 bytes, a page of
// its own, for every total beyond 2000), so a text that grows a little
// at a time stays in its block for several steps (ReallocCh), at the cost
// of at most an eighth of the block left over behind the guard.
//
// The block is a function of the total alone, rounding up: every total
// from a chunk's own up to its block's size has that same block, so a
// chunk grown in place still names its block by its size, and FreeCh
// finds the class from the header as it always has.
#pragma once

#include <cstdint>

namespace zav::mm {

// The size of the block of a small chunk of the total (40 to 4088, a
// multiple of 8).
[[gnu::always_inline]] constexpr uint64_t ChBlockTotal(uint64_t total) {
  if (total <= 256) return total;
  if (total <= 512) return (total + 31) & ~uint64_t{31};
  if (total <= 1024) return (total + 63) & ~uint64_t{63};
  if (total <= 1920) return (total + 127) & ~uint64_t{127};
  // Carved blocks end at 2000 bytes; beyond, each block is a page of its
  // own whatever its size, so they all share the largest class.
  return total <= 2000 ? 2000 : 4088;
}

// The class index (block / 8) of the thread's ready queue, and the size
// class (block / 4 - 1) of ChClassSet, of a small chunk of the total.
[[gnu::always_inline]] constexpr uint64_t ChBlockIndex(uint64_t total) { return ChBlockTotal(total) / 8; }
[[gnu::always_inline]] constexpr uint64_t ChBlockType(uint64_t total) { return ChBlockTotal(total) / 4 - 1; }

static_assert(ChBlockTotal(40) == 40 && ChBlockTotal(256) == 256 && ChBlockTotal(264) == 288);
static_assert(ChBlockTotal(1024) == 1024 && ChBlockTotal(1032) == 1152 && ChBlockTotal(1928) == 2000);
static_assert(ChBlockTotal(2008) == 4088 && ChBlockTotal(4088) == 4088);

}  // namespace zav::mm
