// Inserting objects, writing new versions and deleting: each prepares one
// transaction object and appends through AddTransactionObjects under the
// list's semaphore, after the transaction's log record names the
// transaction. A sub-list without its atom gets one on its first insert,
// remembered until the transaction ends as a deferred change of the field
// that will hold it.
#include <initializer_list>

#include "memory/memory.h"
#include "store/base/nodes.h"
#include "store/base/store_internal.h"
#include "store/high/ulmar_hl.h"

namespace zav {

namespace {

constexpr int64_t kNodeCursor = 5;
constexpr uint64_t kNoPage = ~uint64_t{0};
constexpr uint32_t kAutomaticId = 0xFFFFFFFF;

bool RealPage(const StoreHandle* page) {
  return page != nullptr && reinterpret_cast<uint64_t>(page) != kNoPage;
}

// The pointers, the index search and the index page a write made, given
// back on every way out.
class ObjectWrite {
 public:
  explicit ObjectWrite(TUlmarHL* store) : store_(store) {}
  ~ObjectWrite() {
    ResetIndex();
    TUlmar* f = store_->File;
    {
      // One hold of the pointer nodes' semaphore for all of them (each
      // release takes it only where the caller does not hold it); given
      // back before the close, which takes the store's.
      store_detail::HeldSem nodes(UlmarNodeSemaphore());
      for (StorePointer* p : {t.WritePointer, t.RecordPointer, t.OldRecordPointer, t.HeaderPointer}) {
        if (p != nullptr && p != &headerFrame && p != &recordFrame && p != &writeFrame) (void)f->ReleasePointer(p);
      }
    }
    // A write whose commit failed still names its pointer as the list's
    // write mark. This one dies with the frame, so the mark passes to the
    // held-by-none pointer: the list's later writes are refused as while
    // another pointer holds its write, and never meet a frame that later
    // takes this address.
    // The mark is read and passed on under the file's semaphore, where the
    // list's other writers set and clear it.
    if (writeFrame.Handle != nullptr) {
      store_detail::HeldSem file(f->hSem);
      if (writeFrame.Handle->WriteMark == &writeFrame) writeFrame.Handle->WriteMark = AbandonedWriteMark();
    }
    if (ownIndexPage_ != nullptr) (void)f->CloseHandle(ownIndexPage_);
  }
  ObjectWrite(const ObjectWrite&) = delete;
  ObjectWrite& operator=(const ObjectWrite&) = delete;

  // A fresh search state on the same index page.
  void ResetIndex() {
    StoreHandle* page = t.Index.IndexPage;
    store_->ReleaseIndexPointer(&t.Index);
    if (t.Index.LeafBuffer != nullptr && t.Index.LeafBuffer != t.IndexLeaf) (void)FreeS(t.Index.LeafBuffer);
    t.Index = IndexCursor{};
    t.Index.IndexPage = page;
  }
  // The list's index page: the handle's cached one, else opened from the
  // list's header for this write.
  bool UseIndexOf(ListHandle* list) {
    if (list->IndexPage != nullptr) {
      t.Index.IndexPage = list->IndexPage;
      return true;
    }
    TUlmar* f = store_->File;
    StorePointer* p = f->NewPointer(list->Access->Page);
    if (p == nullptr) return false;
    ListHeader header = {};
    const int64_t read = f->ReadBytes(p, &header, store_->ListHeaderBytes());
    (void)f->ReleasePointer(p);
    if (read != kUlmarOk) return false;
    ownIndexPage_ = f->OpenObject(header.IndexGate, store_->PageCtx);
    t.Index.IndexPage = ownIndexPage_;
    return ownIndexPage_ != nullptr;
  }
  // Searches through the index page another owner keeps.
  void UseIndexPage(StoreHandle* page) { t.Index.IndexPage = page; }

  TransactionObject t = {};
  // An insert's header and record pointers only read and rewrite bytes in
  // place: they live here, on no handle's list, rather than as pointer
  // nodes taken and given back (through the quarantine) at every insert.
  StorePointer headerFrame = {};
  StorePointer recordFrame = {};
  // An insert's write pointer, which holds the list's open write from its
  // begin to its end inside the insert: nothing walks a handle's pointers
  // in between, so it too need not be a node on the handle's list.
  StorePointer writeFrame = {};

 private:
  TUlmarHL* store_;
  StoreHandle* ownIndexPage_ = nullptr;
};

}  // namespace

int64_t TUlmarHL::InsertObjects(ListHandle* handle, FieldMap* map, uint32_t count, const uint8_t* image, uint32_t,
                                ObjectCursor** cursors, void* key, uint32_t objectId, uint32_t* insertedId) {
  if (File == nullptr || !File->IsOpen()) return Fail(kHLNotOpen, __LINE__);
  if (handle == nullptr || (objectId != kAutomaticId && count != 1)) return kHLBadArgument;
  if (handle->Binding == nullptr) return kHLNoTransaction;
  TransactionRecord* tx = handle->Binding;
  map->ObjectNumber = 0;
  map->FieldNumber = 0;
  if (NodeArena == nullptr) NodeArena = StrBlokAlloc();
  AccessRecord* a = handle->Access;
  const uint64_t token = LockList(a, __LINE__);
  ListHeader listHeader = {};
  ObjectWrite w(this);
  TransactionObject& t = w.t;
  auto leave = [&](int64_t status) {
    (void)UnlockList(a, __LINE__, token);
    return status;
  };
  auto fail = [&](int64_t status, int64_t site) { return leave(Fail(status, site)); };

  if (reinterpret_cast<uint64_t>(a->Page) == kNoPage) {
    if (a->Cursor == nullptr) return fail(kHLBadArgument, __LINE__);
    const uint32_t owner = a->Cursor->ObjNum;
    const uint64_t parentGate =
        a->Parent != nullptr && RealPage(a->Parent->Page) ? a->Parent->Page->FirstPage : 0;
    uint64_t g = FindDeferredSlot(tx->Log.Number, parentGate, owner, handle->AnchorOffset, handle->AnchorField,
                                  handle->AnchorFieldCount);
    if (g != 0) {
      StoreHandle* page = File->OpenObject(g, key);
      if (page == nullptr) return fail(kHLIoFailed, __LINE__);
      a->Page = page;
    } else {
      g = File->CreateAtom(1, 1, 0, PageCtx);
      if (g == 0) return fail(kHLIoFailed, __LINE__);
      StoreHandle* page = File->OpenObject(g, key);
      if (page == nullptr) return fail(kHLIoFailed, __LINE__);
      a->Page = page;
      LastStoreError = WriteListHeader(a->Page, tx, key, 0);
      if (LastStoreError != kHLOk) return fail(LastStoreError, __LINE__);
      LastStoreError = AddDeferredSlot(tx, File->DupPointer(a->Cursor->Pointer), handle->AnchorOffset,
                                       handle->AnchorField, handle->AnchorFieldCount, g, parentGate, owner);
      if (LastStoreError != kHLOk) return fail(LastStoreError, __LINE__);
    }
  }
  if (a->Page == nullptr) return fail(kHLIoFailed, __LINE__);
  if (!KeyAllowed(a->Page, key)) return fail(kUlmarMarked, __LINE__);
  t.ListHeaderImage = &listHeader;
  if (LogTransactionBegin(tx, nullptr) != kHLOk) return leave(LastStoreError);
  t.Transaction = tx;
  w.headerFrame.Handle = a->Page;
  w.headerFrame.PageNo = a->Page->FirstPage;
  w.headerFrame.Offset = kChainDataStart;
  t.HeaderPointer = &w.headerFrame;
  const uint32_t headerBytes = ListHeaderBytes();
  if (File->ReadBytes(t.HeaderPointer, &listHeader, headerBytes) != kUlmarOk) return fail(kHLIoFailed, __LINE__);
  // The index page the handle's last insert opened serves again when it is
  // the one this open would give (read as that open reads it); else the
  // page is opened and kept in the handle for the next, the old one closed.
  StoreHandle* indexPage = handle->InsertIndexPage;
  const auto cuts = static_cast<uint32_t>(ListCutCount());
  if (indexPage != nullptr && (indexPage->FirstPage != listHeader.IndexGate ||
                               indexPage->Key != File->OwnKeyFor(PageCtx) || handle->InsertIndexCuts != cuts)) {
    (void)File->CloseHandle(indexPage);
    indexPage = nullptr;
    handle->InsertIndexPage = nullptr;
  }
  if (indexPage != nullptr && !File->RereadFirstPage(indexPage)) {
    (void)File->CloseHandle(indexPage);
    indexPage = nullptr;
    handle->InsertIndexPage = nullptr;
  }
  if (indexPage == nullptr) {
    indexPage = File->OpenObject(listHeader.IndexGate, PageCtx);
    if (indexPage == nullptr) return fail(kHLIoFailed, __LINE__);
    handle->InsertIndexPage = indexPage;
    handle->InsertIndexCuts = cuts;
  }
  w.UseIndexPage(indexPage);
  if (File->SkipBack(t.HeaderPointer, headerBytes) != kUlmarOk) return fail(kHLIoFailed, __LINE__);
  w.writeFrame = FramePointer(t.HeaderPointer);
  t.WritePointer = &w.writeFrame;
  w.recordFrame = FramePointer(t.WritePointer);
  t.RecordPointer = &w.recordFrame;
  t.Map = map;
  t.Image = image;
  if (objectId == kAutomaticId) {
    t.Mode = kWriteInsert;
  } else {
    t.ObjectId = objectId;
    t.Mode = kWriteInsertId;
  }
  bool cut = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) w.ResetIndex();
    if (cursors != nullptr) {
      cursors[i] = static_cast<ObjectCursor*>(UlmarNodeAlloc(kNodeCursor));
      if (cursors[i] == nullptr) return fail(kHLNoMemory, __LINE__);
      cursors[i]->Binding = tx;
      cursors[i]->Owner = handle;
      ChainCursor(cursors[i]);
      t.CursorSlot = &cursors[i];
    }
    // An object whose text was kept cut short is written: the batch goes
    // on and the cut is the result.
    const int64_t added = AddTransactionObjects(&t);
    if (added == kHLTailCut) {
      cut = true;
    } else if (added != kHLOk) {
      return fail(kHLIoFailed, __LINE__);
    }
    if (cursors != nullptr) cursors[i]->ObjNum = t.ObjectId;
    if (insertedId != nullptr) *insertedId = t.ObjectId;
  }
  // The pages the transaction kept have been written out on the way: the
  // ones it has not used for long need not stay in memory.
  if (File->GiveBackDue != 0) File->GiveBackWrittenPages();
  if (cut) LastStoreError = kHLTailCut;
  return leave(cut ? kHLTailCut : kHLOk);
}

int64_t TUlmarHL::WriteObjectVersion(ObjectCursor* cursor, FieldMap* map, const uint8_t* image, int64_t) {
  return WriteVersionOf(cursor, map, image, false);
}

int64_t TUlmarHL::UpdateObjectVersion(ObjectCursor* cursor, FieldMap* map, const uint8_t* image) {
  return WriteVersionOf(cursor, map, image, true);
}

int64_t TUlmarHL::WriteVersionOf(ObjectCursor* cursor, FieldMap* map, const uint8_t* image, bool carry) {
  ObjectWrite w(this);
  TransactionObject& t = w.t;
  const int64_t refused = CheckCursor(cursor, 1, __LINE__);
  if (refused == kHLNotOpen) return 0;
  if (refused != 0) return refused;
  if (GetTemplate(map->ClassId, 0) == nullptr) {
    (void)Error(__LINE__);
    return LastStoreError;
  }
  ObjectRecord old = {};
  t.OldRecordPointer = File->CopyPointer(cursor->Pointer);
  if (t.OldRecordPointer == nullptr) return Fail(kHLNoMemory, __LINE__);
  if (ReadRecordHeader(t.OldRecordPointer, &old) != kHLOk) return LastStoreError;
  t.ObjectId = old.ObjId;
  // The stored body to carry over starts after the record's header.
  StorePointer carried = FramePointer(t.OldRecordPointer);
  if (carry) {
    if (File->SkipForward(&carried, ObjectRecordBytes()) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
    // The carried body is copied record by record and the image's values
    // go over the copy through the map: its layout must be the one the map
    // numbers, so a body of another class or revision is refused.
    uint32_t written[2] = {};
    if (File->ReadBytes(&carried, written, sizeof written) != kUlmarOk ||
        File->SkipBack(&carried, sizeof written) != kUlmarOk) {
      return Fail(kHLIoFailed, __LINE__);
    }
    const uint8_t* own = map->Template != nullptr ? map->Template : GetTemplate(map->ClassId, 0);
    if (own == nullptr || written[0] != TemplateU32(own + 4) || written[1] != TemplateU32(own + 8)) {
      LastStoreError = kHLBadArgument;
      return kHLBadArgument;
    }
    t.CarryFrom = &carried;
  }
  ListHandle* list = cursor->Owner;
  t.WritePointer = RealPage(list->Access->Page) ? File->NewPointer(list->Access->Page) : nullptr;
  if (t.WritePointer == nullptr) return Fail(kHLIoFailed, __LINE__);
  map->ObjectNumber = 0;
  const uint64_t token = LockObject(cursor, __LINE__);
  auto leave = [&](int64_t status) {
    (void)UnlockObject(cursor, __LINE__, token);
    return status;
  };
  if (LogTransactionBegin(cursor->Binding, nullptr) != kHLOk) return leave(LastStoreError);
  t.RecordPointer = File->CopyPointer(t.WritePointer);
  if (t.RecordPointer == nullptr) return leave(Fail(kHLNoMemory, __LINE__));
  t.Mode = kWriteVersion;
  t.Map = map;
  t.Image = image;
  t.Transaction = cursor->Binding;
  if (!w.UseIndexOf(list)) return leave(Fail(kHLIoFailed, __LINE__));
  const int64_t added = AddTransactionObjects(&t);
  if (added != kHLOk && added != kHLTailCut) return leave(LastStoreError);
  return leave(added);
}

int64_t TUlmarHL::DeleteObject(ObjectCursor* cursor, void* key) {
  ObjectWrite w(this);
  TransactionObject& t = w.t;
  int64_t refused = CheckCursor(cursor, 1, __LINE__);
  if (refused != 0) return refused;
  {
    const uint32_t code = CeWaitForSemaphore(hSem);
    if (!RealPage(cursor->Owner->Access->Page)) {
      refused = Fail(kHLIoFailed, __LINE__);
    } else if (!KeyAllowed(cursor->Owner->Access->Page, key)) {
      refused = kUlmarMarked;
    }
    (void)CeSetSemaphore(hSem, code);
    if (refused != 0) return refused;
  }
  ListHandle* list = cursor->Owner;
  const uint64_t token = LockObject(cursor, __LINE__);
  auto leave = [&](int64_t status) {
    (void)UnlockObject(cursor, __LINE__, token);
    return status;
  };
  if (LogTransactionBegin(cursor->Binding, nullptr) != kHLOk) return leave(LastStoreError);
  t.WritePointer = File->NewPointer(list->Access->Page);
  t.OldRecordPointer = File->CopyPointer(cursor->Pointer);
  if (t.WritePointer == nullptr || t.OldRecordPointer == nullptr) return leave(Fail(kHLNoMemory, __LINE__));
  ObjectRecord old = {};
  if (ReadRecordHeader(t.OldRecordPointer, &old) != kHLOk) return leave(LastStoreError);
  t.ObjectId = old.ObjId;
  t.RecordPointer = File->CopyPointer(t.WritePointer);
  if (t.RecordPointer == nullptr) return leave(Fail(kHLNoMemory, __LINE__));
  t.Mode = kWriteDelete;
  t.Transaction = cursor->Binding;
  if (!w.UseIndexOf(list)) return leave(Fail(kHLIoFailed, __LINE__));
  if (AddTransactionObjects(&t) != kHLOk) return leave(LastStoreError);
  return leave(kHLOk);
}

int64_t TUlmarHL::ReservedObjectEntry(int64_t, int64_t, int64_t) { return kHLNotProvided; }

int64_t TUlmarHL::CreateSubListPage(ListHandle* handle, void* key, uint64_t* gate) {
  if (File == nullptr || !File->IsOpen()) return Fail(kHLNotOpen, __LINE__);
  if (handle == nullptr) return kHLBadArgument;
  if (handle->Binding == nullptr) return kHLNoTransaction;
  AccessRecord* a = handle->Access;
  if (reinterpret_cast<uint64_t>(a->Page) != kNoPage) return kHLAlreadyBound;
  const uint64_t token = LockList(a, __LINE__);
  auto leave = [&](int64_t status) {
    (void)UnlockList(a, __LINE__, token);
    return status;
  };
  if (a->Cursor == nullptr) return leave(Fail(kHLBadArgument, __LINE__));
  StorePointer* p = File->CopyPointer(a->Cursor->Pointer);
  uint64_t g = 0;
  const int64_t made = CreateFieldAtom(p, handle->AnchorOffset, handle->AnchorField, &g, handle->AnchorFieldCount, 1);
  (void)File->ReleasePointer(p);
  if (made != kHLOk) {
    LastStoreError = 1;
    return leave(0);
  }
  if (gate != nullptr) *gate = g;
  StoreHandle* page = File->OpenObject(g, key);
  if (page == nullptr) return leave(Fail(kHLIoFailed, __LINE__));
  a->Page = page;
  LastStoreError = WriteListHeader(a->Page, handle->Binding, key, 0);
  if (LastStoreError != kHLOk) return leave(LastStoreError);
  if (LogTransactionBegin(handle->Binding, nullptr) != kHLOk) return leave(LastStoreError);
  return leave(kHLOk);
}

uint64_t TUlmarHL::FindDeferredSlot(int64_t number, uint64_t parentGate, uint32_t ownerObjNum, uint64_t anchorOffset,
                                    uint64_t anchorField, uint64_t anchorFieldCount) {
  const uint32_t code = CeWaitForSemaphore(hSem);
  uint64_t gate = 0;
  for (auto* d = static_cast<DeferredSlotChange*>(DeferredSlots); d != nullptr; d = d->Next) {
    if (d->TransactionNumber == number && d->ParentGate == parentGate && d->OwnerObjNum == ownerObjNum &&
        d->AnchorOffset == anchorOffset && d->AnchorField == anchorField &&
        d->AnchorFieldCount == anchorFieldCount) {
      gate = d->Gate;
      break;
    }
  }
  (void)CeSetSemaphore(hSem, code);
  return gate;
}

int64_t TUlmarHL::AddDeferredSlot(TransactionRecord* tx, StorePointer* owner, uint64_t anchorOffset,
                                  uint64_t anchorField, uint64_t anchorFieldCount, uint64_t gate, uint64_t parentGate,
                                  uint32_t ownerObjNum) {
  auto* d = static_cast<DeferredSlotChange*>(AllocSFill(sizeof(DeferredSlotChange), 0));
  if (d == nullptr) {
    if (owner != nullptr) (void)File->FreePointer(owner);
    return Fail(kHLNoMemory, __LINE__);
  }
  d->TransactionNumber = tx->Log.Number;
  d->OwnerPointer = owner;
  d->AnchorOffset = static_cast<uint32_t>(anchorOffset);
  d->AnchorField = static_cast<uint32_t>(anchorField);
  d->AnchorFieldCount = static_cast<uint32_t>(anchorFieldCount);
  d->Gate = gate;
  d->ParentGate = parentGate;
  d->OwnerObjNum = ownerObjNum;
  const uint32_t code = CeWaitForSemaphore(hSem);
  d->Next = static_cast<DeferredSlotChange*>(DeferredSlots);
  DeferredSlots = d;
  (void)CeSetSemaphore(hSem, code);
  return kHLOk;
}

}  // namespace zav
