// The live-slab-page registry: the pages that the slab code has made class
// pages, which PgMemoryFree refuses to free. An open-addressing set of 2^20
// page addresses under its own mutex; a slot holds 0 (empty), 1 (removed)
// or an address, and probing runs upward from PgSlabSlot. The slot follows
// the page number, so the class pages of one run of pages share a few
// lines of the set instead of touching a host page of it each.
#include "memory/pages/page_internal.h"
#include "platform/base/large_data.h"

namespace zav::mm {
namespace {

constexpr uint64_t kSlots = uint64_t{1} << 20;
constexpr uint64_t kRemoved = 1;

// The lock and the count lie among the small globals, apart from the
// slots: in front of them, the slots' first host page would be read at
// every start's first mark (mapping the shared zero page) and written at
// once (copying it), two faults for two words.
struct SlabRegistry {
  PlatformMutex lock;
  // Entries stored off their own slot. While there is none, an address can
  // only be at its own slot, so a look-up reads that slot alone instead of
  // probing through the run of neighbouring pages' entries.
  uint64_t displaced;
};
SlabRegistry Registry;
uint64_t RegistrySlots[kSlots] ZAV_LARGE_ZEROED;

// The mark of one page; the caller holds the registry's lock. A page
// entered twice is stored once; a removed slot met on the probe path is
// reused, but only after the probe has made sure that the address is not
// stored further on.
ZAV_MM_TEXT void MarkLocked(uint64_t a, int64_t live) {
  uint64_t h = PgSlabSlot(a);
  uint64_t* home = &RegistrySlots[h];
  if (Registry.displaced == 0 && (*home == 0 || *home == kRemoved || *home == a)) {
    if (live != 0)
      *home = a;
    else if (*home == a)
      *home = kRemoved;
    return;
  }
  if (live != 0) {
    uint64_t* reuse = nullptr;
    uint64_t i = 0;
    for (; i < kSlots; ++i) {
      uint64_t* slot = &RegistrySlots[(h + i) & (kSlots - 1)];
      if (*slot == a) break;
      if (*slot == kRemoved && reuse == nullptr) reuse = slot;
      if (*slot == 0) {
        uint64_t* at = reuse != nullptr ? reuse : slot;
        *at = a;
        if (at != home) Registry.displaced += 1;
        break;
      }
    }
    if (i == kSlots && reuse != nullptr) {
      *reuse = a;
      if (reuse != home) Registry.displaced += 1;
    }
  } else {
    for (uint64_t i = 0; i < kSlots; ++i) {
      uint64_t* slot = &RegistrySlots[(h + i) & (kSlots - 1)];
      if (*slot == 0) break;
      if (*slot == a) {
        *slot = kRemoved;
        if (slot != home) Registry.displaced -= 1;
        break;
      }
    }
  }
}

}  // namespace

const void* PgSlabRegistrySlots() { return RegistrySlots; }

}  // namespace zav::mm

using namespace zav;
using namespace zav::mm;

extern "C" {

ZAV_MM_TEXT void PgMarkSlabPage(uint64_t a, int64_t live) {
  if (a == 0 || a == kRemoved) return;
  platform_pthread_mutex_lock(&Registry.lock);
  MarkLocked(a, live);
  platform_pthread_mutex_unlock(&Registry.lock);
}

ZAV_MM_TEXT void PgMarkSlabPages(const uint64_t* pages, uint64_t n, int64_t live) {
  platform_pthread_mutex_lock(&Registry.lock);
  for (uint64_t k = 0; k < n; ++k) {
    if (pages[k] != 0 && pages[k] != kRemoved) MarkLocked(pages[k], live);
  }
  platform_pthread_mutex_unlock(&Registry.lock);
}

ZAV_MM_TEXT int64_t PgIsLiveSlabPage(uint64_t a) {
  if (a == 0 || a == kRemoved) return 0;  // the slot markers are never pages
  platform_pthread_mutex_lock(&Registry.lock);
  uint64_t h = PgSlabSlot(a);
  int64_t found = 0;
  if (Registry.displaced == 0) {
    found = RegistrySlots[h] == a ? 1 : 0;
    platform_pthread_mutex_unlock(&Registry.lock);
    return found;
  }
  for (uint64_t i = 0; i < kSlots; ++i) {
    uint64_t v = RegistrySlots[(h + i) & (kSlots - 1)];
    if (v == a) {
      found = 1;
      break;
    }
    if (v == 0) break;
  }
  platform_pthread_mutex_unlock(&Registry.lock);
  return found;
}

}  // extern "C"
