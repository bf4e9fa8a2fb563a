// Template definition: the items are resolved against the field type
// table and the root's template names, the record is built and appended to
// the template atom, a new template takes a class id and its name goes
// into the root's name list (in memory and in the root's name-list atom).
// Definitions are serialised by hSem; the name list's readers are kept out
// by NameListSem while an entry is added, the cache's by TemplateCacheSem.
#include <cstdarg>
#include <cstring>

#include "memory/heaps.h"
#include "memory/pages.h"
#include "memory/semaphores.h"
#include "store/high/hl_templates.h"
#include "store/high/ulmar_hl.h"

namespace zav {

namespace {

constexpr uint64_t kNameListUnit = 4096;

// The room a name list of this size has: whole units with at least one
// byte to spare, so that a zero byte always follows the entries.
uint64_t NameListUnits(uint64_t size) { return size / kNameListUnit + 1; }

}  // namespace

int64_t TUlmarHL::TakeFreeClassId(uint32_t* classId) {
  StoreHandle* holder = File->OpenObject(Root()->FreeClassIdGate, PageCtx);
  if (holder == nullptr) return Fail(kHLIoFailed, __LINE__);
  StorePointer* p = File->NewPointer(holder);
  uint64_t words[2] = {};
  const int64_t read = p == nullptr ? int64_t{kHLIoFailed} : File->ReadBytes(p, words, sizeof words);
  if (p != nullptr) (void)File->ReleasePointer(p);
  // An id the store never gave out would be given to a second template.
  if (read != kUlmarOk || words[0] == 0 || words[0] >= Root()->NextClassId) {
    (void)File->CloseHandle(holder);
    return Fail(kHLIoFailed, __LINE__);
  }
  // The holder leaves the chain of free ids, whose next holder (if any)
  // serves the next definition.
  Root()->FreeClassIdGate = words[1];
  if (File->WriteRoots(StoreRoot, static_cast<uint64_t>(FileIndex)) != kUlmarOk) {
    (void)File->CloseHandle(holder);
    return Fail(kHLIoFailed, __LINE__);
  }
  if (File->DeleteObject(holder) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  *classId = static_cast<uint32_t>(words[0]);
  return kHLOk;
}

int64_t TUlmarHL::RegisterTemplateName(RootNode* root, const char* name, uint32_t classId) {
  const uint64_t n = std::strlen(name);
  const uint64_t size = root->NameListSize;
  const uint64_t grown = size + n + 1 + 8;
  {
    const uint32_t code = CeWaitForSemaphore(NameListSem);
    auto fail = [&](int64_t status, int64_t site) {
      (void)CeSetSemaphore(NameListSem, code);
      return Fail(status, site);
    };
    auto* buffer = static_cast<uint8_t*>(root->NameListBuffer);
    if (buffer == nullptr || NameListUnits(grown) > NameListUnits(size)) {
      const uint64_t units = NameListUnits(grown);
      auto* larger = static_cast<uint8_t*>(PgMemoryAlloc(static_cast<int64_t>(units)));
      if (larger == nullptr) return fail(kHLNoMemory, __LINE__);
      std::memset(larger, 0, units * kNameListUnit);
      if (buffer != nullptr) {
        std::memcpy(larger, buffer, size);
        (void)PgMemoryFree(buffer);
      }
      buffer = larger;
      root->NameListBuffer = buffer;
    }
    auto* node = static_cast<TemplateNameEntry*>(AllocSFill(sizeof(TemplateNameEntry), 0));
    if (node == nullptr) return fail(kHLNoMemory, __LINE__);
    const uint64_t id = classId;
    std::memcpy(buffer + size, name, n);
    buffer[size + n] = 0;
    std::memcpy(buffer + size + n + 1, &id, 8);
    buffer[grown] = 0;
    node->NameOffset = size;
    node->Root = root;
    const uint8_t first = static_cast<uint8_t>(name[0]);
    node->Next = TemplateNameChains[first];
    __atomic_store_n(&TemplateNameChains[first], node, __ATOMIC_RELEASE);
    root->NameListSize = grown;
    // The list by class id is made again by the next request for it.
    if (root->NameListById != nullptr) (void)FreeS(root->NameListById);
    root->NameListById = nullptr;
    (void)CeSetSemaphore(NameListSem, code);
  }
  if (root->Record.NameListAtom == 0) {
    const uint64_t gate = File->CreateListAtom(1, 1, 0);
    if (gate == 0) return Fail(kHLIoFailed, __LINE__);
    StoreRootRecord* r = Root();
    root->Record.NameListAtom = gate;
    int64_t kept = kUlmarOk;
    if ((r->RootId[0] | r->RootId[1] | r->RootId[2] | r->RootId[3]) != 0) {
      r->NameListGate = gate;
      kept = File->WriteRoots(StoreRoot, static_cast<uint64_t>(FileIndex));
    } else if (root->RecordPointer == nullptr) {
      kept = kHLIoFailed;
    } else {
      kept = File->WriteBytes(root->RecordPointer, &root->Record, sizeof(RootRecord), 0);
    }
    if (kept != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  }
  StoreHandle* atom = File->OpenList(root->Record.NameListAtom, PageCtx);
  if (atom == nullptr) return Fail(kHLIoFailed, __LINE__);
  const int64_t cut = File->TruncateAtom(atom, root->NameListSize);
  int64_t status = cut == kUlmarOk || cut == kUlmarTruncateLarger ? int64_t{kUlmarOk} : cut;
  if (status == kUlmarOk) status = File->WriteAtomData(atom, root->NameListBuffer, root->NameListSize, 0);
  if (File->CloseHandle(atom) != kUlmarOk && status == kUlmarOk) status = kHLIoFailed;
  if (status != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  root->NameListCount += 1;
  return kHLOk;
}

int64_t TUlmarHL::DoDefineTemplate(ListHandle* list, const char* name, uint64_t, const char* const* items,
                                   int64_t revisionFlag, uint32_t revision) {
  AccessRecord* access = list->Access;
  if (access->Cursor != nullptr) return kHLBadArgument;
  // An empty name would end the root's name list where it stands: it and
  // every name after it would be lost when the list is read again.
  if (name == nullptr || name[0] == 0) return kHLBadArgument;
  const uint32_t code = CeWaitForSemaphore(hSem);
  auto leave = [&](int64_t status) {
    (void)CeSetSemaphore(hSem, code);
    return status;
  };
  auto fail = [&](int64_t status, int64_t site) {
    LastStoreError = status;
    (void)Error(site);
    return leave(status);
  };
  if (File == nullptr || File->IsOpen() == 0) return fail(kHLNotOpen, __LINE__);
  RootNode* root = access->Root;
  uint32_t classId = 0;
  LastStoreError = FindTemplateName(root, name, &classId);
  if (LastStoreError == kHLOk) {
    if (revisionFlag == 0) return leave(kHLAlreadyBound);
    if (revision == 0) return leave(kHLBadArgument);
    if (GetTemplate(classId, revision) != nullptr) return leave(kHLAlreadyBound);
  } else if (LastStoreError == kHLNameNotFound && revisionFlag != 0) {
    // A revision of a template the root does not have: nothing to add to.
    return leave(kHLNameNotFound);
  }
  if (LastStoreError != kHLNameNotFound) return fail(kHLIoFailed, __LINE__);
  if (classId > Root()->NextClassId) revisionFlag = 0;

  // The fields, resolved in item order.
  uint64_t texts = 0;
  while (items[texts] != nullptr) ++texts;
  const uint64_t pairs = (texts + 1) / 2;
  auto* fields = static_cast<TemplateField*>(AllocSFill(static_cast<int64_t>((pairs + 1) * sizeof(TemplateField)), 0));
  if (fields == nullptr) return fail(kHLNoMemory, __LINE__);
  auto refuse = [&](int64_t status) {
    (void)FreeS(fields);
    return leave(status);
  };
  for (uint64_t k = 0; k < pairs; ++k) {
    uint64_t isTemplate = 0;
    const uint32_t type = FieldTypeCode(root, items[2 * k], &isTemplate);
    // A parent class is no field of a template this store defines.
    if (type == 0 || (isTemplate == 0 && type == kFieldParent)) return refuse(kHLUnknownFieldType);
    const char* field = 2 * k + 1 < texts ? items[2 * k + 1] : nullptr;
    if (field == nullptr) return refuse(kHLNameMissing);
    if (isTemplate == 1) {
      if (std::strcmp(field, name) == 0) {
        (void)Error(__LINE__);
        return refuse(kHLOwnName);
      }
      const int64_t found = FindTemplateName(root, field, nullptr);
      if (found == kHLNameNotFound) return refuse(kHLUnknownFieldType);
      if (found != kHLOk) {
        LastStoreError = found;
        (void)Error(__LINE__);
        return refuse(found);
      }
    }
    fields[k] = TemplateField{type, static_cast<uint32_t>(isTemplate), field};
  }
  const uint32_t recordRevision = revisionFlag == 0 ? 1 : revision;
  uint8_t* record = nullptr;
  const int64_t built = BuildTemplateRecord(name, 0, recordRevision, fields, static_cast<uint32_t>(pairs), &record);
  (void)FreeS(fields);
  if (built == kHLNoMemory) return fail(kHLNoMemory, __LINE__);
  if (built != kHLOk) return leave(built);
  auto drop = [&](int64_t status, int64_t site) {
    (void)FreeS(record);
    return site == 0 ? leave(status) : fail(status, site);
  };

  if (revisionFlag == 0) {
    if (Root()->FreeClassIdGate != 0) {
      if (TakeFreeClassId(&classId) != kHLOk) return drop(kHLIoFailed, 0);
    } else {
      classId = TakeNextClassId();
      if (classId == 0) return drop(kHLNoMemory, __LINE__);
      if (File->WriteRoots(StoreRoot, static_cast<uint64_t>(FileIndex)) != kUlmarOk) {
        return drop(kHLIoFailed, __LINE__);
      }
    }
  }
  std::memcpy(record + 4, &classId, 4);
  uint32_t size = 0;
  std::memcpy(&size, record, 4);
  if (AppendTemplateRecord(record, size) != kHLOk) return drop(kHLIoFailed, 0);
  if (revisionFlag == 0) {
    const int64_t registered = RegisterTemplateName(root, name, classId);
    if (registered != kHLOk) return drop(registered, 0);
  }
  // The cache takes the record, or it is given back.
  (void)PushTemplateEntry(classId, recordRevision, record);
  return leave(kHLOk);
}

int64_t TUlmarHL::DefineTemplate(ListHandle* list, const char* name, uint64_t count, const char* const* items,
                                 int64_t revisionFlag, int64_t revision) {
  return DoDefineTemplate(list, name, count, items, revisionFlag, static_cast<uint32_t>(revision));
}

int64_t TUlmarHL::DefineTemplateList(ListHandle* list, const char* name, ...) {
  va_list args;
  va_start(args, name);
  uint64_t count = 0;
  while (va_arg(args, const char*) != nullptr) ++count;
  va_end(args);
  auto* items = static_cast<const char**>(AllocSFill(static_cast<int64_t>((count + 1) * sizeof(char*)), 0));
  if (items == nullptr) return Fail(kHLNoMemory, __LINE__);
  va_start(args, name);
  for (uint64_t i = 0; i < count; ++i) items[i] = va_arg(args, const char*);
  va_end(args);
  const int64_t status = DoDefineTemplate(list, name, count, items, 0, 0);
  (void)FreeS(items);
  return status;
}

}  // namespace zav
