// Private to memory/ (and the tests that look inside the heaps): the
// process-wide size-class sets and the heap semaphores that guard them.
#pragma once

#include <cstdint>

#include "memory/heaps.h"

extern "C" {

// The three size-class sets of the heaps: the S heap's (under SHeapSem),
// the chunk heap's (under ChunkSem) and the auxiliary set (AuxHeapSem).
extern zav::SizeClassSet SClassSet;
extern zav::SizeClassSet ChClassSet;
extern zav::SizeClassSet AuxClassSet;
// The four heap semaphores, made once by HeapOnceInit; the spare one guards
// nothing.
extern volatile uint64_t SHeapSem;
extern volatile uint64_t AuxHeapSem;
extern volatile uint64_t ChunkSem;
extern volatile uint64_t SpareHeapSem;

// The S heap's set gets its class count (1024) and keep limit (100).
void SClassSetDefaults();

}  // extern "C"
