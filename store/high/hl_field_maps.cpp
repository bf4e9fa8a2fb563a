// Field maps: which fields of a class a caller wants and where each lies in
// the caller's object image; with them the small services the list reads
// use around a map: the class of the object under a cursor, the close of a
// list handle, the page address of a handle's list and the current
// revision of a map's class.
#include <cstdarg>

#include "memory/memory.h"
#include "store/base/nodes.h"
#include "store/high/ulmar_hl.h"

namespace zav {

namespace {

constexpr int64_t kNodeListHandle = 3;
constexpr int64_t kNodeFieldMap = 7;
// An all-ones pointer value that stands for "page already closed". ReleaseListHandleHeld stores it
// in Access->Page, so a page can be absent in two ways, null or this.
constexpr uint64_t kNoPage = ~uint64_t{0};
constexpr uint32_t kNoSlot = 0xFFFFFFFF;
// An image slot of a "string" or "DATE" field: the u32 offset of its
// characters and their u16 length.
constexpr uint32_t kStringSlotBytes = 6;

bool RealPage(const StoreHandle* page) {
  return page != nullptr && reinterpret_cast<uint64_t>(page) != kNoPage;
}

// Clears both pointers after freeing, so a second call on the same map frees nothing.
void FreeMapArrays(FieldMap* m) {
  if (m->Offsets != nullptr) (void)FreeS(m->Offsets);
  if (m->Sizes != nullptr) (void)FreeS(m->Sizes);
  m->Offsets = nullptr;
  m->Sizes = nullptr;
}

}  // namespace

// Walks the null-terminated names and lays the image out in their order; the count parameter is
// ignored. A path to one field may take several names: "parent" and a class name, or a member's
// name and then one of its fields. On failure the result is null, LastStoreError holds the status
// and everything built so far is freed.
FieldMap* TUlmarHL::NewFieldMap(ListHandle* handle, const char* templateName, uint32_t, const char* const* names) {
  FieldMap* map = nullptr;
  uint32_t* offsets = nullptr;
  bool held = false;
  uint32_t code = 0;
  auto take = [&]() {
    code = CeWaitForSemaphore(hSem);
    held = true;
  };
  // Does nothing when the semaphore is not held, because fail also runs before the first take.
  auto give = [&]() {
    if (held) (void)CeSetSemaphore(hSem, code);
    held = false;
  };
  auto fail = [&](int64_t status) -> FieldMap* {
    LastStoreError = status;
    give();
    if (map != nullptr) {
      // The map receives the offsets array only at the very end, so on failure it is handed over
      // here to be freed with the map.
      map->Offsets = offsets;
      FreeMapArrays(map);
      UlmarNodeFree(map, kNodeFieldMap);
    } else if (offsets != nullptr) {
      (void)FreeS(offsets);
    }
    return nullptr;
  };
  if (handle == nullptr) return fail(kUlmarBadArgument);
  if (handle->Access->Cursor != nullptr) return fail(kHLBadArgument);
  take();
  uint32_t classId = 0;
  const int64_t found = FindTemplateName(handle->Access->Root, templateName, &classId);
  if (found != kHLOk) return fail(found);
  const uint8_t* t = GetTemplate(classId, 0);
  if (t == nullptr) return fail(LastStoreError);
  uint32_t slotCount = 0;
  (void)CountValueSlots(t, &slotCount);
  if (NewSlotOffsets(t, &offsets) != kHLOk) return fail(kHLNoMemory);
  map = static_cast<FieldMap*>(UlmarNodeAlloc(kNodeFieldMap));
  if (map == nullptr) return fail(kHLNoMemory);
  map->ClassId = classId;
  map->Template = t;
  map->SlotCount = offsets == nullptr ? 0 : slotCount;
  uint32_t embedded = 0;
  const int64_t counted = CountMemberObjects(t, &embedded);
  if (counted != kHLOk) return fail(counted);
  map->EmbeddedCount = embedded;
  // One entry more than there are embedded members, so two members give 12 bytes and none still
  // gives 4. The count is widened first so that the sum cannot wrap in 32 bits.
  map->Sizes = static_cast<uint32_t*>(AllocSFill(static_cast<int64_t>((uint64_t{embedded} + 1) * 4), 0));
  if (map->Sizes == nullptr) return fail(kHLNoMemory);
  const int64_t sized = FillObjectSizes(t, map);
  if (sized != kHLOk) return fail(sized);
  give();

  // o is the next free byte of the image. s gathers the slot number along a path and returns to 0
  // once a field is placed.
  uint64_t o = 0;
  uint32_t s = 0;
  const uint8_t* lookup = t;
  // The semaphore is taken anew for each step, so other threads can get in between names. What a
  // path carries from step to step is in s and lookup.
  for (uint64_t i = 0; names != nullptr && names[i] != nullptr; ++i) {
    take();
    const char* cursor = names[i];
    if (StrUtil.MatchWord(&cursor, "parent", "\\C\\0") == 1) {
      // An ancestor step needs a class name after it and is accepted only while s is 0. The search
      // starts from the map's own class, not from lookup.
      if (names[i + 1] == nullptr || s != 0) return fail(kHLNameMissing);
      ++i;
      uint32_t ancestor = 0;
      if (FindAncestorByName(t, names[i], &ancestor, &s) != kHLOk) return fail(kHLNameNotFound);
      lookup = GetTemplate(ancestor, 0);
      if (lookup == nullptr) return fail(LastStoreError);
      give();
      continue;
    }
    uint32_t kind = 0;
    uint32_t slot = 0;
    uint64_t section = 0;
    int64_t status = FindFieldSlot(lookup, names[i], &kind, &slot, &section);
    if (status != kHLOk && status != kHLNameNotFound) return fail(status);
    // Only "not found" leads on to the inherited fields; any other failure ends the build.
    if (status == kHLNameNotFound) {
      status = FindInheritedField(lookup, names[i], &kind, &slot, &section);
      if (status != kHLOk) return fail(status);
      s = 0;
    }
    if (section == 1) {
      // An embedded member: the next name is one of the member's fields.
      // Its field numbers follow the fields of the template that embeds it,
      // the trees of that template's parents and the members before it.
      if (names[i + 1] == nullptr) return fail(kHLNameMissing);
      // For an embedded member, kind carries the member's class id, not a field type.
      const uint8_t* member = GetTemplate(kind, 0);
      if (member == nullptr) return fail(LastStoreError);
      TemplateView v;
      (void)ViewTemplateLists(lookup, &v);
      // With 5 fields of its own in these three counts and one parent of 3 value slots, base is 8.
      // A member at slot 2 then moves s by 10, and that member's field at slot 1 lands on slot 11.
      uint32_t base = v.Counts[5] + v.Counts[3] + v.Counts[4];
      for (uint32_t p = 0; p < v.Counts[1]; ++p) {
        const uint8_t* parent = GetTemplate(ParentClass(v, p), v.Revision);
        if (parent == nullptr) return fail(LastStoreError);
        uint32_t n = 0;
        (void)CountValueSlots(parent, &n);
        base += n;
      }
      s += base + slot;
      lookup = member;
      give();
      continue;
    }
    if (section == 3) map->BinariesNumbered = 1;
    if (section == 2) map->ListsNumbered = 1;
    s += slot;
    // Keeps the write to offsets and the index into kFieldTypeTable inside their arrays.
    if (offsets == nullptr || s >= map->SlotCount || kind == 0 || kind >= kFieldTypeCount) {
      return fail(kHLDamagedTemplate);
    }
    offsets[s] = static_cast<uint32_t>(o);
    // Fields are packed without padding. A 4-byte field, a string and an 8-byte field get offsets
    // 0, 4 and 10, and the image is 18 bytes.
    if (kind == 16 || kind == 17) {
      o += kStringSlotBytes;
      map->StringCount += 1;
    } else {
      o += kFieldTypeTable[kind].Size;
    }
    s = 0;
    lookup = t;
    give();
  }
  map->ImageSize = o;
  map->Offsets = offsets;
  return map;
}

// The arguments must end with a null const char*. They are read twice, first to count and then to
// copy, and the zero-filled extra entry becomes the terminator that NewFieldMap stops at.
FieldMap* TUlmarHL::NewFieldMapList(ListHandle* handle, const char* templateName, ...) {
  va_list args;
  va_start(args, templateName);
  uint64_t n = 0;
  while (va_arg(args, const char*) != nullptr) ++n;
  va_end(args);
  auto** names = static_cast<const char**>(AllocSFill(static_cast<int64_t>((n + 1) * sizeof(char*)), 0));
  if (names == nullptr) {
    LastStoreError = kHLNoMemory;
    return nullptr;
  }
  va_start(args, templateName);
  for (uint64_t i = 0; i < n; ++i) names[i] = va_arg(args, const char*);
  va_end(args);
  FieldMap* map = NewFieldMap(handle, templateName, static_cast<uint32_t>(n), names);
  (void)FreeS(names);
  return map;
}

// The map must not be null. Its translations were not taken from the node pool, so they go back
// through FreeS while the map itself goes through UlmarNodeFree.
int64_t TUlmarHL::FreeFieldMap(FieldMap* map) {
  FreeMapArrays(map);
  for (FieldMap* m = map->Translations; m != nullptr;) {
    // Read before m is freed, since the link lies inside m.
    FieldMap* next = m->Next;
    FreeMapArrays(m);
    (void)FreeS(m);
    m = next;
  }
  map->Translations = nullptr;
  UlmarNodeFree(map, kNodeFieldMap);
  return kHLOk;
}

// A result of 0 means failure, with the reason in LastStoreError. If the cursor is refused,
// revision is left unwritten.
uint32_t TUlmarHL::GetObjectClass(ObjectCursor* cursor, uint32_t* revision) {
  const int64_t refused = CheckCursor(cursor, 0, __LINE__);
  if (refused != 0) {
    LastStoreError = refused;
    return 0;
  }
  const uint32_t h = ObjectRecordBytes();
  StorePointer* p = cursor->Pointer;
  uint32_t classId = 0;
  // The cursor's own pointer is moved, so the steps back (4, 4 and h) undo the skip of h and the
  // two 4-byte reads, leaving it where it began.
  if (File->SkipForward(p, h) != kUlmarOk || File->ReadBytes(p, &classId, 4) != kUlmarOk ||
      File->ReadBytes(p, revision, 4) != kUlmarOk || File->SkipBack(p, 4) != kUlmarOk ||
      File->SkipBack(p, 4) != kUlmarOk || File->SkipBack(p, h) != kUlmarOk) {
    (void)Fail(kHLIoFailed, __LINE__);
    return 0;
  }
  return classId;
}

// The handle is freed whatever the flush returns, so the status speaks only of the flush and the
// handle must not be used again.
int64_t TUlmarHL::CloseListHandle(ListHandle* handle) {
  {
    const uint32_t code = CeWaitForSemaphore(hSem);
    ReleaseListHandleHeld(handle);
    (void)CeSetSemaphore(hSem, code);
  }
  UlmarNodeFree(handle, kNodeListHandle);
  return FlushAfterListClose();
}

// The caller holds hSem; it is not taken here.
void TUlmarHL::ReleaseListHandleHeld(ListHandle* handle) {
  AccessRecord* a = handle->Access;
  // At 2 the counter drops to 1 and the page stays open; at 1 it drops to 0 and the page is
  // closed. The test keeps a counter already at 0 from wrapping.
  if (a->Counter > 0) a->Counter -= 1;
  if (a->Counter == 0) {
    if (handle->AnchorPage != nullptr) {
      // The page reference the field's holder took under the field's key.
      (void)File->DetachAt(reinterpret_cast<uint64_t>(handle->AnchorPage), handle->AnchorPos,
                           static_cast<int64_t>(handle->AnchorField));
    }
    if (RealPage(a->Page)) (void)File->CloseHandle(a->Page);
    a->Page = reinterpret_cast<StoreHandle*>(kNoPage);
  }
  // This page belongs to the handle, not to the counted access record, so it is closed whatever
  // the counter says.
  if (handle->InsertIndexPage != nullptr) (void)File->CloseHandle(handle->InsertIndexPage);
  handle->InsertIndexPage = nullptr;
}

// While the thread has transaction work under way, the flush is only noted as owed. kHLOk
// therefore does not prove that anything was written.
int64_t TUlmarHL::FlushAfterListClose() {
  if (ThreadStatementTx != 0 || ThreadFinisherWriting != 0 || ThreadOpenTransactions > 0) {
    ThreadFlushOwed = 1;
    return kHLOk;
  }
  return File->Flush() == kUlmarOk ? static_cast<int64_t>(kHLOk) : Fail(kHLIoFailed, __LINE__);
}

// Returns 0 for a null handle, one without an access record, or one whose page is closed.
uint64_t TUlmarHL::ListPageAddress(ListHandle* handle) {
  if (handle == nullptr || handle->Access == nullptr || !RealPage(handle->Access->Page)) return 0;
  return handle->Access->Page->FirstPage;
}

// Always returns kHLOk; a revision of 0 tells the caller that no cached entry was found.
int64_t TUlmarHL::CurrentRevisionOf(FieldMap* map, uint32_t* classId, uint32_t* revision) {
  *classId = map->ClassId;
  *revision = 0;
  // Only a class whose template was asked for has its entry in the cache.
  TemplateCacheSlot* table = __atomic_load_n(&TemplateCache, __ATOMIC_ACQUIRE);
  // The class id is checked against NextClassId before it indexes the table.
  if (table == nullptr || StoreRoot == nullptr || map->ClassId >= Root()->NextClassId) return kHLOk;
  const TemplateCacheEntry* e = __atomic_load_n(&table[map->ClassId].Current, __ATOMIC_ACQUIRE);
  if (e != nullptr) *revision = static_cast<uint32_t>(e->Revision);
  return kHLOk;
}

}  // namespace zav
