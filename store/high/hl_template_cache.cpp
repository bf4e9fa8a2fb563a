// The template cache: one slot per class id with the class's current
// entry and its chain of revision entries, built in one pass over the heads
// of the records in the template atom; a record is read whole the first
// time it is asked for and then kept until the store closes. Lookups walk
// the table and the chains without a lock: entries are pushed at a chain's
// head with their link set first, and a table that a larger one replaced
// stays allocated until the close.
#include <cstring>

#include "memory/heaps.h"
#include "memory/semaphores.h"
#include "store/base/store_internal.h"
#include "store/high/hl_templates.h"
#include "store/high/ulmar_hl.h"

namespace zav {

namespace {

TemplateCacheSlot* LoadTable(TemplateCacheSlot* const* at) { return __atomic_load_n(at, __ATOMIC_ACQUIRE); }

}  // namespace

int64_t TUlmarHL::LoadTemplateCache() {
  if (LoadTable(&TemplateCache) != nullptr) return kHLOk;
  const uint32_t code = CeWaitForSemaphore(TemplateCacheSem);
  if (TemplateCache != nullptr) {
    (void)CeSetSemaphore(TemplateCacheSem, code);
    return kHLOk;
  }
  StoreHandle* atom = nullptr;
  StorePointer* p = nullptr;
  TemplateCacheSlot* table = nullptr;
  const uint32_t slots = Root()->NextClassId;
  auto fail = [&](int64_t status, int64_t site) {
    if (table != nullptr) {
      for (uint32_t i = 0; i < slots; ++i) {
        for (TemplateCacheEntry* e = table[i].Revisions; e != nullptr;) {
          TemplateCacheEntry* next = e->Next;
          (void)FreeS(e);
          e = next;
        }
      }
      (void)FreeS(table);
    }
    // Closing the atom gives back the pointer and every position copied from it.
    if (atom != nullptr) (void)File->CloseHandle(atom);
    (void)CeSetSemaphore(TemplateCacheSem, code);
    return Fail(status, site);
  };
  atom = File->OpenObject(Root()->TemplateGate, PageCtx);
  if (atom == nullptr) return fail(kHLIoFailed, __LINE__);
  p = File->NewPointerAtStart(atom);
  if (p == nullptr) return fail(kHLIoFailed, __LINE__);
  // A slot count past what the heap can give (a damaged root record) is a
  // shortage like any other, not the end of the process.
  const uint64_t tableBytes = uint64_t{slots} * sizeof(TemplateCacheSlot);
  if (tableBytes > kLargestSBlock) return fail(kHLNoMemory, __LINE__);
  table = static_cast<TemplateCacheSlot*>(AllocSFill(static_cast<int64_t>(tableBytes), 0));
  if (table == nullptr) return fail(kHLNoMemory, __LINE__);
  // A damaged link that brings the walk back to a page it left fails it.
  store_detail::WalkPageWatch pages(p->PageNo);
  while (File->IsAtEnd(p) != 1) {
    if (pages.CameBack(p->PageNo)) return fail(kHLIoFailed, __LINE__);
    TemplateRecordHead head = {};
    if (File->ReadBytes(p, &head, 16) != kUlmarOk) return fail(kHLIoFailed, __LINE__);
    if (head.TotalSize == 0) break;
    // A size that does not even cover the head is a damaged atom; walking
    // on would step backwards.
    if (head.TotalSize < 16) return fail(kHLIoFailed, __LINE__);
    if (File->SkipBack(p, 16) != kUlmarOk) return fail(kHLIoFailed, __LINE__);
    if (head.ClassId != 0 && head.ClassId < slots && head.ClassId != 0xCCCCCCCC) {
      auto* e = static_cast<TemplateCacheEntry*>(AllocSFill(sizeof(TemplateCacheEntry), 0));
      if (e == nullptr) return fail(kHLNoMemory, __LINE__);
      TemplateCacheSlot& slot = table[head.ClassId];
      e->Revision = head.Revision;
      e->Next = slot.Revisions;
      slot.Revisions = e;
      if (slot.Current == nullptr || slot.Current->Revision < head.Revision) slot.Current = e;
      e->Record = File->CopyPointer(p);
      if (e->Record == nullptr) return fail(kHLIoFailed, __LINE__);
    }
    if (File->SkipForward(p, head.TotalSize) != kUlmarOk) return fail(kHLIoFailed, __LINE__);
  }
  (void)File->ReleasePointer(p);
  __atomic_store_n(&TemplateCache, table, __ATOMIC_RELEASE);
  (void)CeSetSemaphore(TemplateCacheSem, code);
  return kHLOk;
}

const uint8_t* TUlmarHL::GetTemplate(uint32_t classId, uint32_t revision) {
  if (StoreRoot == nullptr || Root()->TemplateGate == 0 ||
      classId >= __atomic_load_n(&Root()->NextClassId, __ATOMIC_ACQUIRE)) {
    LastStoreError = kHLNoTemplates;
    return nullptr;
  }
  if (LoadTemplateCache() != kHLOk) return nullptr;
  TemplateCacheSlot& slot = LoadTable(&TemplateCache)[classId];
  TemplateCacheEntry* e = nullptr;
  if (revision == 0) {
    e = __atomic_load_n(&slot.Current, __ATOMIC_ACQUIRE);
  } else {
    for (e = __atomic_load_n(&slot.Revisions, __ATOMIC_ACQUIRE); e != nullptr && e->Revision != revision;) {
      e = e->Next;
    }
  }
  if (e == nullptr) {
    LastStoreError = kHLNameNotFound;
    return nullptr;
  }
  if (auto* kept = static_cast<const uint8_t*>(__atomic_load_n(&e->Buffer, __ATOMIC_ACQUIRE))) return kept;
  if (e->Record == nullptr) {
    LastStoreError = kHLNameNotFound;
    return nullptr;
  }
  const uint32_t code = CeWaitForSemaphore(TemplateCacheSem);
  auto fail = [&](int64_t status, int64_t site) -> const uint8_t* {
    (void)CeSetSemaphore(TemplateCacheSem, code);
    (void)Fail(status, site);
    return nullptr;
  };
  if (e->Buffer != nullptr) {
    (void)CeSetSemaphore(TemplateCacheSem, code);
    return static_cast<const uint8_t*>(e->Buffer);
  }
  TemplateRecordHead head = {};
  if (File->ReadBytes(e->Record, &head, 16) != kUlmarOk) return fail(kHLIoFailed, __LINE__);
  if (File->SkipBack(e->Record, 16) != kUlmarOk) return fail(kHLIoFailed, __LINE__);
  if (head.TotalSize < sizeof(TemplateRecordHead)) return fail(kHLIoFailed, __LINE__);
  auto* record = static_cast<uint8_t*>(AllocSFill(head.TotalSize, 0));
  if (record == nullptr) return fail(kHLNoMemory, __LINE__);
  if (File->ReadBytes(e->Record, record, head.TotalSize) != kUlmarOk) {
    (void)FreeS(record);
    return fail(kHLIoFailed, __LINE__);
  }
  // The walks read the record in place and rely on its lists fitting.
  TemplateView view = {};
  if (!ViewTemplate(record, &view)) {
    (void)FreeS(record);
    return fail(kHLDamagedTemplate, __LINE__);
  }
  __atomic_store_n(&e->Buffer, static_cast<void*>(record), __ATOMIC_RELEASE);
  (void)CeSetSemaphore(TemplateCacheSem, code);
  return record;
}

uint32_t TUlmarHL::TakeNextClassId() {
  const uint32_t code = CeWaitForSemaphore(TemplateCacheSem);
  const uint32_t id = Root()->NextClassId;
  TemplateCacheSlot* old = TemplateCache;
  if (old != nullptr) {
    // The larger table is in place before the new id can be asked for.
    auto* table = static_cast<TemplateCacheSlot*>(
        AllocSFill(static_cast<int64_t>((uint64_t{id} + 1) * sizeof(TemplateCacheSlot)), 0));
    auto* retired = static_cast<TemplateCacheRetired*>(AllocSFill(sizeof(TemplateCacheRetired), 0));
    if (table == nullptr || retired == nullptr) {
      if (table != nullptr) (void)FreeS(table);
      if (retired != nullptr) (void)FreeS(retired);
      (void)CeSetSemaphore(TemplateCacheSem, code);
      return 0;
    }
    std::memcpy(table, old, uint64_t{id} * sizeof(TemplateCacheSlot));
    retired->Table = old;
    retired->Next = RetiredCaches;
    RetiredCaches = retired;
    __atomic_store_n(&TemplateCache, table, __ATOMIC_RELEASE);
  }
  __atomic_store_n(&Root()->NextClassId, id + 1, __ATOMIC_RELEASE);
  (void)CeSetSemaphore(TemplateCacheSem, code);
  return id;
}

int64_t TUlmarHL::PushTemplateEntry(uint32_t classId, uint32_t revision, uint8_t* record) {
  const uint32_t code = CeWaitForSemaphore(TemplateCacheSem);
  TemplateCacheSlot* table = TemplateCache;
  if (table == nullptr || classId == 0 || classId >= Root()->NextClassId) {
    (void)CeSetSemaphore(TemplateCacheSem, code);
    (void)FreeS(record);
    return kHLOk;
  }
  auto* e = static_cast<TemplateCacheEntry*>(AllocSFill(sizeof(TemplateCacheEntry), 0));
  if (e == nullptr) {
    (void)CeSetSemaphore(TemplateCacheSem, code);
    (void)FreeS(record);
    return Fail(kHLNoMemory, __LINE__);
  }
  e->Revision = revision;
  e->Buffer = record;
  e->Next = table[classId].Revisions;
  __atomic_store_n(&table[classId].Revisions, e, __ATOMIC_RELEASE);
  __atomic_store_n(&table[classId].Current, e, __ATOMIC_RELEASE);
  (void)CeSetSemaphore(TemplateCacheSem, code);
  return kHLOk;
}

const uint8_t* TUlmarHL::GetTemplateByName(ListHandle* list, const char* name, uint32_t* classId) {
  uint32_t id = 0;
  if (FindTemplateName(list->Access->Root, name, &id) != kHLOk) return nullptr;
  if (classId != nullptr) *classId = id;
  return GetTemplate(id, 0);
}

uint32_t TUlmarHL::GetTemplateId(ListHandle* list, const char* name) {
  if (list->Access->Cursor != nullptr) return 0;
  const uint32_t code = CeWaitForSemaphore(hSem);
  if (File == nullptr || File->IsOpen() == 0) {
    (void)Fail(kHLNotOpen, __LINE__);
    (void)CeSetSemaphore(hSem, code);
    return 0;
  }
  uint32_t id = 0;
  const int64_t found = FindTemplateName(list->Access->Root, name, &id);
  if (found != kHLOk) {
    LastStoreError = found;
    (void)Error(__LINE__);
    (void)CeSetSemaphore(hSem, code);
    return 0;
  }
  (void)CeSetSemaphore(hSem, code);
  return id;
}

// The array spans the root's highest class id, not its count of names:
// class ids are given store-wide, and a definition cut short (a kill, a
// full disk) leaves a class id taken that no name holds, so that the ids
// of a root need not be 1 to its count. An id the store never gave out
// (a damaged entry) has no place in the array and is left out.
int64_t TUlmarHL::ListTemplateNames(ListHandle* list, uint64_t* count, char*** names) {
  if (list == nullptr) return kHLBadArgument;
  RootNode* root = list->Access->Root;
  const uint32_t code = CeWaitForSemaphore(hSem);
  const uint32_t namesCode = CeWaitForSemaphore(NameListSem);
  if (root->NameListById == nullptr && root->NameListBuffer == nullptr && root->Record.NameListAtom != 0) {
    (void)LoadTemplateNames(root);
  }
  // Each entry: the name, its 0 byte, the class id as 8 bytes.
  auto eachEntry = [&](const auto& take) {
    auto* buffer = static_cast<char*>(root->NameListBuffer);
    if (buffer == nullptr) return;
    for (uint64_t at = 0; at < root->NameListSize && buffer[at] != 0;) {
      const uint64_t m = strnlen(buffer + at, root->NameListSize - at);
      if (at + m + 9 > root->NameListSize) break;
      uint64_t id = 0;
      std::memcpy(&id, buffer + at + m + 1, 8);
      if (id >= 1 && id < Root()->NextClassId) take(buffer + at, id);
      at += m + 9;
    }
  };
  uint64_t span = 0;
  eachEntry([&](char*, uint64_t id) { span = id > span ? id : span; });
  if (root->NameListById == nullptr && span != 0) {
    auto** byId = static_cast<char**>(AllocSFill(static_cast<int64_t>(span * sizeof(char*)), 0));
    if (byId == nullptr) {
      (void)CeSetSemaphore(NameListSem, namesCode);
      (void)CeSetSemaphore(hSem, code);
      return Fail(kHLNoMemory, __LINE__);
    }
    eachEntry([&](char* name, uint64_t id) { byId[id - 1] = name; });
    root->NameListById = byId;
  }
  *count = root->NameListById != nullptr ? span : 0;
  *names = static_cast<char**>(root->NameListById);
  (void)CeSetSemaphore(NameListSem, namesCode);
  (void)CeSetSemaphore(hSem, code);
  return kHLOk;
}

}  // namespace zav
