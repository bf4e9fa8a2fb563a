// Two growable containers of the module linker on link blocks: the string
// pool, into which names are appended one after another, and the
// process-wide call-site set of code offsets.
//
// Contract: both grow by doubling from 256 (bytes for the pool, entries for
// the set). A zeroed LinkStrPool is an empty pool, owned and released by its
// caller (LinkFree on its buffer); the set lives for the whole process,
// emptied by LinkSiteSetEmpty and never freed. Neither filters duplicates.
// When a block cannot grow, nothing is added and what was there stays.
// Neither is synchronised: one link runs at a time in a process.
#pragma once

#include <cstdint>

namespace zav::link {

struct LinkStrPool {
  uint64_t buffer;  // a link block, or 0
  uint64_t used;
  uint64_t capacity;
};
static_assert(sizeof(LinkStrPool) == 24);

constexpr uint64_t kLinkPoolFull = ~0ull;

// Appends the string with its terminating 0 (a pointer below 4096 is the
// empty string); the offset of the copy, or kLinkPoolFull when the pool
// cannot grow.
uint64_t LinkStrPoolAdd(LinkStrPool* pool, const char* s);

struct LinkSiteSet {
  uint64_t buffer;  // a link block of u64 entries, or 0
  uint64_t count;
  uint64_t capacity;  // in entries
};
extern LinkSiteSet g_LinkSiteSet;

// Adds the value; the new entry count, or 0 when the set cannot grow.
uint64_t LinkSiteSetAdd(uint64_t value);
// 1 when the value was added since the set was last emptied, else 0.
uint64_t LinkSiteSetHas(uint64_t value);
// Count 0; the buffer and its capacity are kept.
void LinkSiteSetEmpty();

}  // namespace zav::link
