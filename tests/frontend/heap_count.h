// What the heaps hold, read from their own counters: the blocks handed out
// by the S heap's size classes (each class page counts its blocks in Num)
// and the pages in use beside the class pages. Emptied class pages kept
// for reuse are neither: a big parse leaves some behind, and the next
// parser's blocks take them back.
#pragma once

#include <cstdint>

#include "frontend/frontend.h"
#include "memory/heap/heap_internal.h"
#include "memory/heap/heap_sets.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav::frontend_test {

// Pages of a set's class-page lists.
inline uint64_t ClassPages(const SizeClassSet& set) {
  uint64_t pages = 0;
  if (set.PageList == nullptr) return 0;
  for (uint64_t type = 0; type < set.ClassCount; ++type) {
    for (uint64_t page = set.PageList[type]; page != 0;
         page = reinterpret_cast<const ClassPage*>(page)->Next) {
      ++pages;
    }
  }
  return pages;
}

struct HeapUse {
  uint64_t sBlocks;  // S-heap blocks handed out and not returned
  uint64_t pages;    // pages in use that are not class pages

  bool operator==(const HeapUse& o) const { return sBlocks == o.sBlocks && pages == o.pages; }
};

// Blocks this thread freed wait in its slab shard, where their class page
// still counts them: they go back to their class lists first.
inline HeapUse MeasureHeap() {
  for (uint64_t type = 3; type < 1024; ++type) {
    for (uint64_t h = SlabPop(type); h != 0; h = SlabPop(type)) FreeToList(&SClassSet, h, type);
  }
  HeapUse use{0, 0};
  if (SClassSet.PageList != nullptr) {
    for (uint64_t type = 0; type < SClassSet.ClassCount; ++type) {
      for (uint64_t page = SClassSet.PageList[type]; page != 0;
           page = reinterpret_cast<const ClassPage*>(page)->Next) {
        use.sBlocks += reinterpret_cast<const ClassPage*>(page)->Num;
      }
    }
  }
  use.pages = PgAllocated - ClassPages(SClassSet) - ClassPages(ChClassSet) -
              ClassPages(AuxClassSet) - mm::ClassSetEmptiedCount(&SClassSet) -
              mm::ClassSetEmptiedCount(&ChClassSet) - mm::ClassSetEmptiedCount(&AuxClassSet);
  return use;
}

// What the process keeps for good once it is first used, and no parser owns:
// the folding tables of the first parser, the printf family's cached
// format record, the chunk heap's own tables and the aux set's (where the
// locals' records lie). A test that measures the heap around a parser
// makes them first.
inline void MakeTheSharedTables() {
  ReleaseParser(TPardex::Create());
  (void)FreeS(AllocSAux(sizeof(VarRecord)));
  char text[8];
  PrintfToString(text, "%s", "x");
  uint64_t chunk = 0;
  AllocCh(&chunk, 8);
  FreeCh(&chunk);
}

}  // namespace zav::frontend_test
