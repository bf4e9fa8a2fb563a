// Object bodies as stored: the prefix, the value blocks of the LIST and
// BINARY fields, the data part in chunks, the tails of "string" and "DATE"
// fields and the bodies of the sub-objects. The walks here step over a
// body, give back what a body owns, clear a whole list, and give a field of
// a stored object its own atom.
#include <unordered_set>

#include "memory/semaphores.h"
#include "store/base/store_internal.h"
#include "store/high/body_walk.h"
#include "store/high/ulmar_hl.h"

namespace zav {

using namespace store_detail;

bool TUlmarHL::KeyAllowed(const StoreHandle* page, const void* key) const {
  if (page->Key == key) return true;
  return key == nullptr && File->EncMode == 1 && page->Key == File->HeaderPrefix;
}

int64_t TUlmarHL::CheckCursor(ObjectCursor* cursor, int64_t needsBinding, int64_t site) {
  const uint32_t code = CeWaitForSemaphore(hSem);
  int64_t refused = 0;
  if (File == nullptr || !File->IsOpen()) {
    refused = Fail(kHLNotOpen, site);
  } else if (cursor->Kind == 1) {
    refused = kHLCursorKind;
  } else if (needsBinding != 0 && cursor->Binding == nullptr) {
    refused = kHLNoTransaction;
  }
  (void)CeSetSemaphore(hSem, code);
  return refused;
}

int64_t TUlmarHL::ReadRecordHeader(StorePointer* at, ObjectRecord* header) {
  *header = ObjectRecord{};
  const uint32_t h = ObjectRecordBytes();
  if (File->ReadBytes(at, header, h) != kUlmarOk || File->SkipBack(at, h) != kUlmarOk) {
    LastStoreError = kHLIoFailed;
    return kHLIoFailed;
  }
  return kHLOk;
}

int64_t TUlmarHL::SkipObjectBody(const uint8_t* t, StorePointer* p, int32_t* budget) {
  if (*budget == 0) return kHLOk;
  if (*budget != -1) *budget -= 1;
  if (!EnsureWalkState()) return Fail(kHLNoMemory, __LINE__);
  TemplateView v;
  (void)ViewTemplateLists(t, &v);
  // This body's steps and reads under one hold of the store's semaphore,
  // given back before the sub-bodies' templates are looked up (under the
  // template cache's semaphore, which is taken before the store's).
  store_detail::HeldSem held(File->hSem);
  if (File->SkipForward(p, kBodyPrefixBytes) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  if (v.Counts[3] != 0 && File->SkipForward(p, 8 * uint64_t{v.Counts[3]}) != kUlmarOk) {
    return Fail(kHLIoFailed, __LINE__);
  }
  if (v.Counts[4] != 0 && File->SkipForward(p, 8 * uint64_t{v.Counts[4]}) != kUlmarOk) {
    return Fail(kHLIoFailed, __LINE__);
  }
  TailList tails;
  if (v.DataSize != 0) {
    DataPart d(v.DataSize);
    if (File->ReadBytes(p, Scratch(), d.ChunkLength()) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
    for (uint32_t i = 0; i < v.Counts[5] && d.More(); ++i) {
      const uint32_t code = FieldCode(v, i);
      const uint32_t size = DataFieldSize(code);
      if (d.Place(size) && File->ReadBytes(p, Scratch(), d.ChunkLength()) != kUlmarOk) {
        tails.Clear();
        return Fail(kHLIoFailed, __LINE__);
      }
      if (IsTailField(code) && !tails.Add(LoadU16(Scratch() + d.InChunk()), kNoSlot)) {
        tails.Clear();
        return Fail(kHLNoMemory, __LINE__);
      }
      d.Advance(size);
    }
  }
  for (TailNode* n = tails.First(); n != nullptr; n = n->Next) {
    if (File->SkipForward(p, n->Length) != kUlmarOk) {
      tails.Clear();
      return Fail(kHLIoFailed, __LINE__);
    }
  }
  tails.Clear();
  held.Give();
  for (uint32_t i = 0; i < SubBodies(v); ++i) {
    const uint8_t* sub = GetTemplate(SubBodyClass(v, i), v.Revision);
    if (sub == nullptr) return LastStoreError;
    if (SkipObjectBody(sub, p, budget) != kHLOk) return Fail(kHLIoFailed, __LINE__);
  }
  return kHLOk;
}

namespace {

// The lists and binary data a clear has given back so far. Versions of one
// object may name the same ones (an update that carries them into its new
// version), and each is given back once. Set by the outermost clear of a
// thread, for the sub-lists it clears too.
thread_local std::unordered_set<uint64_t>* t_GivenBack = nullptr;

// Whether the atom at the gate is still to be given back in this clear;
// it counts as given back from here on.
bool FirstGiveBack(uint64_t gate) {
  return t_GivenBack == nullptr || t_GivenBack->insert(gate).second;
}

}  // namespace

int64_t TUlmarHL::ReleaseObjectBody(const uint8_t* t, StorePointer* p, void* context) {
  if (!EnsureWalkState()) return Fail(kHLNoMemory, __LINE__);
  TemplateView v;
  (void)ViewTemplateLists(t, &v);
  for (uint32_t i = 0; i < v.Counts[3]; ++i) {
    uint64_t gate = 0;
    if (File->ReadBytes(p, &gate, 8) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
    if (gate == 0 || !FirstGiveBack(gate)) continue;
    StoreHandle* list = File->OpenObject(gate, context);
    if (list == nullptr) return UlmarLastStatus;
    const int64_t cleared = ClearListObjects(list, context);
    (void)File->CloseHandle(list);
    if (cleared != kUlmarOk) return Fail(cleared, __LINE__);
  }
  for (uint32_t i = 0; i < v.Counts[4]; ++i) {
    uint64_t gate = 0;
    if (File->ReadBytes(p, &gate, 8) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
    if (gate != 0 && FirstGiveBack(gate)) (void)File->ReleaseAtomChainRef(gate, context);
  }
  TailList tails;
  // Block numbers are kept in the node arena too, as tail nodes whose slot
  // holds the block number.
  TailList blocks;
  auto fail = [&](int64_t status, int64_t site) {
    tails.Clear();
    blocks.Clear();
    return Fail(status, site);
  };
  if (v.DataSize != 0) {
    DataPart d(v.DataSize);
    if (File->ReadBytes(p, Scratch(), d.ChunkLength()) != kUlmarOk) return fail(kHLIoFailed, __LINE__);
    for (uint32_t i = 0; i < v.Counts[5] && d.More(); ++i) {
      const uint32_t code = FieldCode(v, i);
      const uint32_t size = DataFieldSize(code);
      if (d.Place(size) && File->ReadBytes(p, Scratch(), d.ChunkLength()) != kUlmarOk) {
        return fail(kHLIoFailed, __LINE__);
      }
      const uint8_t* at = Scratch() + d.InChunk();
      if (code == kFieldBBlok && LoadU32(at) != 0) {
        if (!blocks.Add(0, LoadU32(at))) return fail(kHLNoMemory, __LINE__);
      } else if (IsTailField(code)) {
        if (!tails.Add(LoadU16(at), kNoSlot)) return fail(kHLNoMemory, __LINE__);
      } else if ((code == kFieldBinary || code == kFieldCmprBin) && LoadU64(at) != 0 && FirstGiveBack(LoadU64(at))) {
        (void)File->ReleaseAtomChainRef(LoadU64(at), context);
      }
      d.Advance(size);
    }
  }
  for (TailNode* n = tails.First(); n != nullptr; n = n->Next) {
    if (File->SkipForward(p, n->Length) != kUlmarOk) return fail(kHLIoFailed, __LINE__);
  }
  // Last field first.
  uint32_t count = 0;
  for (TailNode* n = blocks.First(); n != nullptr; n = n->Next) ++count;
  for (uint32_t k = count; k > 0; --k) {
    TailNode* n = blocks.First();
    for (uint32_t j = 1; j < k; ++j) n = n->Next;
    (void)File->ReleaseSlot(p->Handle, n->Slot, 1);
  }
  tails.Clear();
  blocks.Clear();
  for (uint32_t i = 0; i < SubBodies(v); ++i) {
    const uint8_t* sub = GetTemplate(SubBodyClass(v, i), 0);
    if (sub == nullptr) return LastStoreError;
    if (File->SkipForward(p, kBodyPrefixBytes) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
    if (ReleaseObjectBody(sub, p, context) != kHLOk) return Fail(kHLIoFailed, __LINE__);
  }
  return kHLOk;
}

int64_t TUlmarHL::ClearListObjects(StoreHandle* list, void* context) {
  ForgetListVersions(list->FirstPage);
  std::unordered_set<uint64_t> givenBack;
  struct Outermost {
    bool own;
    explicit Outermost(std::unordered_set<uint64_t>* set) : own(t_GivenBack == nullptr) {
      if (own) t_GivenBack = set;
    }
    ~Outermost() {
      if (own) t_GivenBack = nullptr;
    }
  } outermost(&givenBack);
  StorePointer* p = File->NewPointer(list);
  if (p == nullptr) return Fail(kHLIoFailed, __LINE__);
  auto fail = [&](int64_t status, int64_t site) {
    (void)File->ReleasePointer(p);
    return Fail(status, site);
  };
  // The list's data begin with its header; the objects follow it.
  if (File->IsAtEnd(p) == 0 && File->SkipForward(p, ListHeaderBytes()) != kUlmarOk) {
    return fail(kHLIoFailed, __LINE__);
  }
  const uint32_t h = ObjectRecordBytes();
  // A damaged link that brings the walk back to a page it left fails it.
  store_detail::WalkPageWatch pages(p->PageNo);
  while (File->IsAtEnd(p) == 0) {
    if (pages.CameBack(p->PageNo)) return fail(kHLIoFailed, __LINE__);
    ObjectRecord header = {};
    if (File->ReadBytes(p, &header, h) != kUlmarOk) return fail(kHLIoFailed, __LINE__);
    // A deletion version has no body.
    if ((header.Flags & kObjFlagDel) != 0) continue;
    uint32_t classAndRevision[2] = {};
    if (File->ReadBytes(p, classAndRevision, 8) != kUlmarOk) return fail(kHLIoFailed, __LINE__);
    const uint32_t mark = 0xFFFFFFFF;
    if (File->WriteBytes(p, &mark, 4, 0) != kUlmarOk || File->SkipForward(p, 4) != kUlmarOk) {
      return fail(kHLIoFailed, __LINE__);
    }
    const uint8_t* t = GetTemplate(classAndRevision[0], 0);
    if (t == nullptr) return fail(kHLIoFailed, __LINE__);
    if (ReleaseObjectBody(t, p, context) != kHLOk) return fail(kHLIoFailed, __LINE__);
  }
  (void)File->ReleasePointer(p);
  __atomic_add_fetch(&ListCuts, 1, __ATOMIC_ACQ_REL);
  return File->ClearAndTruncate(list->FirstPage, context);
}

int64_t TUlmarHL::CreateFieldAtom(StorePointer* pointer, uint64_t skipCount, uint64_t fieldIndex, uint64_t* outGate,
                                  uint64_t listFields, int64_t kind) {
  if (pointer == nullptr) {
    (void)Fail(kHLIoFailed, __LINE__);
    return 0;
  }
  ObjectRecord header = {};
  const uint32_t h = ObjectRecordBytes();
  if (File->ReadBytes(pointer, &header, h) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  uint32_t classId = 0;
  if (File->ReadBytes(pointer, &classId, 4) != kUlmarOk || File->SkipBack(pointer, 4) != kUlmarOk) {
    (void)Fail(kHLIoFailed, __LINE__);
    return 0;
  }
  const uint8_t* t = GetTemplate(classId, 0);
  if (t == nullptr) {
    (void)Error(__LINE__);
    return 0;
  }
  auto budget = static_cast<int32_t>(skipCount);
  LastStoreError = SkipObjectBody(t, pointer, &budget);
  if (LastStoreError != kHLOk) {
    (void)Error(__LINE__);
    return 0;
  }
  const uint64_t bytes = (fieldIndex + 1) * 8;
  if (!EnsureWalkState() || bytes > kScratchBytes) {
    (void)Fail(kHLIoFailed, __LINE__);
    return 0;
  }
  if (File->SkipForward(pointer, kBodyPrefixBytes) != kUlmarOk) {
    (void)Fail(kHLIoFailed, __LINE__);
    return 0;
  }
  const uint64_t gate = kind == 1 ? File->CreateAtom(1, 1, 0, PageCtx) : File->CreateListAtom(1, 1, 0);
  if (gate == 0) {
    (void)Fail(kHLIoFailed, __LINE__);
    return 0;
  }
  *outGate = gate;
  if (kind == 0 && listFields != 0 && File->SkipForward(pointer, listFields * 8) != kUlmarOk) {
    (void)Fail(kHLIoFailed, __LINE__);
    return 0;
  }
  uint8_t* slots = Scratch();
  if (File->ReadBytes(pointer, slots, bytes) != kUlmarOk || File->SkipBack(pointer, bytes) != kUlmarOk) {
    (void)Fail(kHLIoFailed, __LINE__);
    return 0;
  }
  __builtin_memcpy(slots + fieldIndex * 8, &gate, 8);
  if (File->WriteBytes(pointer, slots, bytes, 0) != kUlmarOk) {
    (void)Fail(kHLIoFailed, __LINE__);
    return 0;
  }
  return kHLOk;
}

}  // namespace zav
