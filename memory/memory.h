// The memory manager and its synchronisation: the page allocator, the
// semaphores, the atomic built-ins of the language, the heaps above the
// page allocator (size-class lists, slab shards, the S heap, the chunk heap
// of string buffers with its quarantine and lock stripes, the housekeeping
// thread) and two small containers on allocator pages (string blocks and
// pointer lists).
//
// The page allocator hands out runs of 16 KB pages from supertables, large
// address reservations of 1524 MB of data pages each. A block has no header:
// its length lives in the supertable's page table, one 24-byte cell per page.
// Blocks are committed read-write and zero when handed out and lose their
// access when freed. Every entry point may be called from any thread.
//
// A semaphore handle is the address of a CeSemaphore record from the
// semaphore pool: an owner-tracked, re-enterable lock (wait, then set with
// the code the wait returned). Every operation checks the handle against the
// pool first and refuses a dead one with a report instead of crashing.
//
// This header only gathers the topics; a caller may include one alone:
//   memory/pages.h       the page allocator
//   memory/semaphores.h  the semaphores and their pool
//   memory/atomics.h     the atomic built-ins of the language
//   memory/heaps.h       size classes, slab shards, the S and chunk heaps
//   memory/str_blocks.h  string blocks and pointer lists
//   memory/words.h       words that may lie misaligned, plain or atomic
#pragma once

#include "memory/atomics.h"
#include "memory/heaps.h"
#include "memory/pages.h"
#include "memory/semaphores.h"
#include "memory/str_blocks.h"
#include "memory/words.h"
