// Page attachments: 64-bit values bound in memory to a position of a
// cached page under a key. An attachment keeps its page's cache entry and
// gate page in memory until it is detached; nothing reaches the file.
#include "memory/memory.h"
#include "store/base/gates.h"
#include "store/base/nodes.h"
#include "store/base/store_internal.h"

namespace zav {

using namespace store_detail;

// Keeps a linked list of small nodes on a page's cache entry, each matched by offset and key
// together. The StorePointer methods first turn the pointer into a page and offset, then call the
// position-based ones. Those go from page number to gate cell, to the gate's cache entry, to the
// list. They never load a page, so a page must be in the cache before a value can be attached to
// it. Detaching may give back the entry and its gate page.
int64_t TUlmarLL::AttachAt(uint64_t page, uint64_t offset, int64_t key, int64_t value) {
  const uint32_t code = CeWaitForSemaphore(hSem);
  auto done = [&](int64_t status) {
    (void)CeSetSemaphore(hSem, code);
    return status;
  };
  // Must come first: it loads the gate table and sets GMaxCells, which the bound and cell lookup
  // below use. A failed load answers 0, not a status code.
  if (ReadGateMono() != kUlmarOk) {
    (void)Fail(UlmarLastStatus, __LINE__);
    return done(0);
  }
  const uint64_t g = GateIndexOf(page);
  if (g >= static_cast<uint64_t>(GMaxCells)) return done(Fail(kUlmarNotCached, __LINE__));
  GateCell* cell = &GateCells(MmAdrGateMono)[g];
  PageCacheEntry* e = cell->GP != nullptr ? MemGates(cell->GP)[GateSlotOf(page)].Cache : nullptr;
  if (e == nullptr) return done(Fail(kUlmarNotCached, __LINE__));
  // Attaching again under the same offset and key overwrites the value in place, so no duplicate
  // node arises and the cell's count stays as it was.
  for (auto* a = static_cast<PageAttachment*>(e->Attachments); a != nullptr; a = a->Next) {
    if (a->Offset == offset && a->Key == key) {
      a->Value = value;
      return done(FailQuiet(kUlmarOk));
    }
  }
  // The entry's list owns this node: DetachAtHeld frees it, or ReleaseGatesAndCache if it is still
  // attached then.
  auto* a = static_cast<PageAttachment*>(UlmarNodeAlloc(kNodeAttachment));
  if (a == nullptr) return done(Fail(kUlmarNoMemory, __LINE__));
  a->Key = key;
  a->Value = value;
  a->Offset = offset;
  a->Next = static_cast<PageAttachment*>(e->Attachments);
  if (a->Next != nullptr) a->Next->Previous = a;
  e->Attachments = a;
  // Counts attachments across all pages of this gate page: two keys on one page and one on a
  // neighbour make 3. DetachAtHeld takes one off per node freed.
  ++cell->Attachments;
  return done(FailQuiet(kUlmarOk));
}

// Unlike AttachAt, a page that is not cached is answered as kUlmarNoAttachment, the same as a
// missing key. A null value pointer makes this a plain test for presence.
int64_t TUlmarLL::GetAttachedAt(uint64_t page, uint64_t offset, int64_t key, int64_t* value) {
  const uint32_t code = CeWaitForSemaphore(hSem);
  auto done = [&](int64_t status) {
    (void)CeSetSemaphore(hSem, code);
    return status;
  };
  if (ReadGateMono() != kUlmarOk) {
    (void)Fail(UlmarLastStatus, __LINE__);
    return done(0);
  }
  const uint64_t g = GateIndexOf(page);
  if (g >= static_cast<uint64_t>(GMaxCells)) return done(FailQuiet(kUlmarNoAttachment));
  GateCell* cell = &GateCells(MmAdrGateMono)[g];
  PageCacheEntry* e = cell->GP != nullptr ? MemGates(cell->GP)[GateSlotOf(page)].Cache : nullptr;
  if (e == nullptr) return done(FailQuiet(kUlmarNoAttachment));
  for (auto* a = static_cast<PageAttachment*>(e->Attachments); a != nullptr; a = a->Next) {
    if (a->Offset == offset && a->Key == key) {
      if (value != nullptr) *value = a->Value;
      return done(FailQuiet(kUlmarOk));
    }
  }
  return done(FailQuiet(kUlmarNoAttachment));
}

// Holds the semaphore across the whole lookup and unlinking, which DetachAtHeld does without
// taking it itself.
int64_t TUlmarLL::DetachAt(uint64_t page, uint64_t offset, int64_t key) {
  const uint32_t code = CeWaitForSemaphore(hSem);
  const int64_t status = DetachAtHeld(page, offset, key);
  (void)CeSetSemaphore(hSem, code);
  return status;
}

// An entry left with neither buffers nor attachments goes back to the pool
// at once, so that none lingers in the use list; the gate page follows
// when nothing of it is cached or attached any more.
int64_t TUlmarLL::DetachAtHeld(uint64_t page, uint64_t offset, int64_t key) {
  const int64_t mono = ReadGateMono();
  if (mono != kUlmarOk) return Fail(mono, __LINE__);
  const uint64_t g = GateIndexOf(page);
  if (g >= static_cast<uint64_t>(GMaxCells)) return FailQuiet(kUlmarNotCached);
  GateCell* cell = &GateCells(MmAdrGateMono)[g];
  MemGate* gate = cell->GP != nullptr ? &MemGates(cell->GP)[GateSlotOf(page)] : nullptr;
  PageCacheEntry* e = gate != nullptr ? gate->Cache : nullptr;
  if (e == nullptr) return FailQuiet(kUlmarNotCached);
  // Key -1 matches any key at the offset. New nodes go in at the head, so it takes the newest one,
  // and only one per call.
  auto* a = static_cast<PageAttachment*>(e->Attachments);
  while (a != nullptr && !(a->Offset == offset && (a->Key == key || key == -1))) a = a->Next;
  if (a == nullptr) return FailQuiet(kUlmarNoAttachment);
  // A node without a predecessor is the head, so the entry itself must be pointed at the next
  // node, or at null when the list empties.
  if (a->Previous != nullptr) a->Previous->Next = a->Next;
  else e->Attachments = a->Next;
  if (a->Next != nullptr) a->Next->Previous = a->Previous;
  UlmarNodeFree(a, kNodeAttachment);
  --cell->Attachments;
  // Comes last, after the count has dropped, because the entry and gate page may be given back
  // here; e, cell->GP and gate must not be used afterwards.
  ForgetEmptyEntry(e, cell, gate);
  return FailQuiet(kUlmarOk);
}

int64_t TUlmarLL::AttachValue(StorePointer* pointer, uint64_t key, uint64_t value) {
  uint64_t page = 0;
  uint64_t offset = 0;
  if (PointerPosition(pointer, &page, &offset) != 1) return FailQuiet(kUlmarBadArgument);
  return AttachAt(page, offset, static_cast<int64_t>(key), static_cast<int64_t>(value));
}

int64_t TUlmarLL::GetAttachedValue(StorePointer* pointer, uint64_t key, uint64_t* value) {
  uint64_t page = 0;
  uint64_t offset = 0;
  if (PointerPosition(pointer, &page, &offset) != 1) return FailQuiet(kUlmarBadArgument);
  // The caller's value is written only on kUlmarOk and keeps its old contents otherwise.
  int64_t found = 0;
  const int64_t status = GetAttachedAt(page, offset, static_cast<int64_t>(key), &found);
  if (status == kUlmarOk && value != nullptr) *value = static_cast<uint64_t>(found);
  return status;
}

int64_t TUlmarLL::DetachValue(StorePointer* pointer, uint64_t key) {
  uint64_t page = 0;
  uint64_t offset = 0;
  if (PointerPosition(pointer, &page, &offset) != 1) return FailQuiet(kUlmarBadArgument);
  // The cast keeps the bits, so a key of 0xFFFFFFFFFFFFFFFF arrives as -1 and matches any key at
  // the position.
  return DetachAt(page, offset, static_cast<int64_t>(key));
}

int64_t TUlmarLL::DetachAnyValue(StorePointer* pointer) {
  uint64_t page = 0;
  uint64_t offset = 0;
  if (PointerPosition(pointer, &page, &offset) != 1) return FailQuiet(kUlmarBadArgument);
  return DetachAtHeld(page, offset, -1);
}

}  // namespace zav
