// Private to the chunk heap: the block a small chunk sits in.
//
// A small chunk's total (header, text, NUL, filler and guard, rounded to 8)
// places its guard; the block the chunk takes from ChClassSet may be
// larger: the largest that a class page holds as many of as of the total
// (4032 bytes of blocks a page), and at most 2000 bytes, where the carved
// blocks end (every total beyond shares the one class of 4088, a page
// block of its own whatever its size). The pages a number of chunks take
// are the same as with blocks of their total, and the bytes behind a
// chunk's guard are never touched until the chunk grows into them: a text
// that grows a little at a time stays in its block for several steps
// (ReallocCh).
//
// The block is a function of the total alone, rounding up: every total
// from a chunk's own up to its block's size has that same block, so a
// chunk grown in place still names its block by its size, and FreeCh
// finds the class from the header as it always has.
#pragma once

#include <cstdint>

namespace zav::mm {

// Per total / 8 (totals 0 to 4088), the block / 8.
struct ChBlockTable {
  uint16_t block[512];
  constexpr ChBlockTable() : block() {
    for (uint32_t i = 0; i < 512; ++i) {
      const uint32_t total = i * 8;
      uint32_t b = 511;  // the page block
      if (total == 0) {
        b = 0;
      } else if (total <= 2000) {
        const uint32_t perPage = 4032 / total;
        const uint32_t most = 4032 / perPage / 8;  // the largest block of as many a page
        b = most < 250 ? most : 250;
      }
      block[i] = static_cast<uint16_t>(b);
    }
  }
};
inline constexpr ChBlockTable kChBlocks{};

// The size of the block of a small chunk of the total (a multiple of 8
// below 4096).
[[gnu::always_inline]] inline uint64_t ChBlockTotal(uint64_t total) { return uint64_t{kChBlocks.block[total / 8]} * 8; }

// The class index (block / 8) of the thread's ready queue, and the size
// class (block / 4 - 1) of ChClassSet, of a small chunk of the total.
[[gnu::always_inline]] inline uint64_t ChBlockIndex(uint64_t total) { return kChBlocks.block[total / 8]; }
[[gnu::always_inline]] inline uint64_t ChBlockType(uint64_t total) { return uint64_t{kChBlocks.block[total / 8]} * 2 - 1; }

// Every block is its own block, no smaller than its totals, and the totals
// of a block follow one another.
constexpr bool ChBlocksHold() {
  for (uint32_t i = 5; i < 512; ++i) {
    const uint32_t b = kChBlocks.block[i];
    if (b < i || kChBlocks.block[b] != b || kChBlocks.block[i - 1] > b) return false;
  }
  return true;
}
static_assert(ChBlocksHold());
static_assert(kChBlocks.block[56 / 8] == 56 / 8 && kChBlocks.block[104 / 8] == 104 / 8 &&
              kChBlocks.block[296 / 8] == 304 / 8 && kChBlocks.block[1040 / 8] == 1344 / 8 &&
              kChBlocks.block[2000 / 8] == 2000 / 8 && kChBlocks.block[2008 / 8] == 511);

}  // namespace zav::mm
