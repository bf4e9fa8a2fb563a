// The collection object's operations on the rows of its current list: the
// list's user word, clearing, the walk over its rows, deletes and the
// writes, and the numbers that stand for sub-lists without a list yet.
//
// Every operation that needs the store checks first that the thread has a
// current connection with a store and, where it uses one, that a list is
// open; without them it answers 0 and says nothing. Failures are reported
// by the result alone; the store's status stays in LastStoreError.
#include "memory/heaps.h"
#include "store/collections/collection.h"
#include "store/collections/connections.h"
#include "text/str_util.h"

namespace zav {

namespace {

TUlmarHL* StoreOfThread() { return curConnection != nullptr ? curConnection->store : nullptr; }

void* StoreKey() { return reinterpret_cast<void*>(ThreadStoreKey()); }

void PutInt(Variant* v, uint64_t number) {
  if (v == nullptr) return;
  v->type = kTypeInt;
  v->value = number;
  v->value2 = 0;
}

}  // namespace

void CloseList(TUlmarHL* store, ListHandle* handle) {
  if (handle->AnchorPage != nullptr) {
    (void)store->CloseListHandle(handle);
  } else if (store->CloseHandle(handle) == kHLSubListOpen) {
    // The records of its rows' field lists stay in the tree below it: the
    // handle goes, and the record with them.
    (void)store->CloseListHandle(handle);
  }
}

int64_t TCollection::SetListWord(uint64_t value) {
  TUlmarHL* store = StoreOfThread();
  if (store == nullptr || listHandle == nullptr) return kRowFailed;
  return store->SetListTag(listHandle, value) == 5 ? kRowDone : kRowFailed;
}

int64_t TCollection::GetListWord(uint64_t* value) {
  TUlmarHL* store = StoreOfThread();
  if (store == nullptr || listHandle == nullptr) return kRowFailed;
  return store->GetListTag(listHandle, value) == 5 ? kRowDone : kRowFailed;
}

int64_t TCollection::ClearList() {
  TUlmarHL* store = StoreOfThread();
  if (store == nullptr || listHandle == nullptr) return kRowFailed;
  const int64_t status = store->ResetList(listHandle);
  if (status == 5) return kRowDone;
  LastStoreError = status;
  return kRowFailed;
}

int64_t TCollection::GetObjRef(Variant* value) {
  if (listId != -1) return 0;
  const char* name = subListSelector != nullptr ? subListSelector : "";
  const uint64_t length = static_cast<uint64_t>(g_StrUtil.StrLen(name));
  ObjRefEntry* found = nullptr;
  for (ObjRefEntry* e = objRefs; e != nullptr; e = e->next) {
    if (e->ownerListId == ownerListId && e->ownerObjectId == ownerObjectId &&
        static_cast<uint64_t>(g_StrUtil.StrLen(e->selector)) == length &&
        g_StrUtil.MemCmp(e->selector, name, length) == 1) {
      found = e;
      break;
    }
  }
  if (found == nullptr) {
    auto* e = static_cast<ObjRefEntry*>(AllocSFill(sizeof(ObjRefEntry), 0));
    auto* copy = static_cast<char*>(AllocSFill(static_cast<int64_t>(length + 1), 0));
    if (e == nullptr || copy == nullptr) {
      if (e != nullptr) (void)FreeS(e);
      if (copy != nullptr) (void)FreeS(copy);
      return 0;
    }
    g_StrUtil.MemCopy(copy, name, length);
    e->ownerListId = ownerListId;
    e->ownerObjectId = ownerObjectId;
    e->selector = copy;
    e->next = objRefs;
    if (objRefs != nullptr) objRefs->prev = e;
    objRefs = e;
    found = e;
  }
  const uint64_t number = reinterpret_cast<uint64_t>(found) | kObjRefMark;
  PutInt(value, number);
  return static_cast<int64_t>(number);
}

void TCollection::CloseHandles() {
  TUlmarHL* store = StoreOfThread();
  if (store == nullptr) {
    // The store went away and its handles with it.
    cursor = nullptr;
    DropPage();
    ownerObject = nullptr;
    listHandle = nullptr;
    ownerList = nullptr;
    keptList.handle = nullptr;
    plainOpen.handle = nullptr;
    return;
  }
  // A walk that stopped early leaves its cursor on the list: it goes before
  // the list that holds its page.
  if (cursor != nullptr) (void)store->FreeCursor(cursor);
  cursor = nullptr;
  DropPage();
  if (ownerObject != nullptr) (void)store->FreeCursor(ownerObject);
  ownerObject = nullptr;
  if (listHandle != nullptr) {
    // The connection's own collection keeps a list it opened by id for the
    // next statement, parked; any other list closes.
    const bool keep = listHandle == plainOpen.handle && plainOpen.mode == 1 && curConnection != nullptr &&
                      curConnection->collection == this && listHandle != ownerList;
    if (keep) DropKeptList(store);
    if (keep && store->ParkHandle(listHandle, plainOpen.root, plainOpen.context, plainOpen.mode) == 5) {
      keptList = plainOpen;
    } else {
      CloseList(store, listHandle);
    }
  }
  listHandle = nullptr;
  plainOpen.handle = nullptr;
  if (ownerList != nullptr) CloseList(store, ownerList);
  ownerList = nullptr;
}

int64_t TCollection::DeleteRow(uint32_t objectId) {
  TUlmarHL* store = StoreOfThread();
  if (store == nullptr || listHandle == nullptr) return kRowFailed;
  ObjectCursor* element = nullptr;
  if (store->OpenCursor(listHandle, &element, objectId, StoreKey(), nullptr, nullptr) != 5 || element == nullptr) {
    return kRowFailed;
  }
  const int64_t status = store->DeleteObject(element, StoreKey());
  (void)store->FreeCursor(element);
  if (status != 5) LastStoreError = status;
  return status == 5 ? kRowDone : kRowFailed;
}

int64_t TCollection::UpdateById(uint32_t objectId, uint64_t object) {
  uint32_t id = objectId;
  return WriteRow(kWriteUpdateById, RowObjectClassName(object), object, objectId, &id);
}

int64_t TCollection::UpdateSelected(uint64_t resultIndex, uint64_t object) {
  return WriteRow(kWriteUpdateSelected, nullptr, object, resultIndex, nullptr);
}

int64_t TCollection::RewriteSelected(uint64_t resultIndex, uint64_t object) {
  return WriteRow(kWriteRewriteSelected, nullptr, object, resultIndex, nullptr);
}

uint64_t TCollection::ListCount() { return listHandle != nullptr ? listHandle->NextObjId : 0; }

int64_t TCollection::GetListId(Variant* value) {
  PutInt(value, static_cast<uint64_t>(listId));
  return listId;
}

int64_t TCollection::Upsert(const char* className, uint64_t object, uint32_t* objectId) {
  return WriteRow(kWriteUpsert, className, object, 0, objectId);
}

int64_t TCollection::InsertFull(const char* className, uint64_t object, uint32_t* objectId) {
  return WriteRow(kWriteAppendFull, className, object, 0, objectId);
}

int64_t TCollection::InsertNew(const char* className, uint64_t object, uint32_t* objectId) {
  return WriteRow(kWriteInsertNew, className, object, 0, objectId);
}

int64_t TCollection::Insert(const char* className, uint64_t object, uint32_t* objectId) {
  return WriteRow(kWriteAppend, className, object, 0, objectId);
}

int64_t TCollection::RowAfterStep(int64_t status, uint64_t object, uint64_t* position, uint32_t* objectId,
                                  void** templ) {
  if (status == 14) return kNoMoreRows;
  if (status != 5) {
    // Some failed steps of the walk give no status of their own: the walk
    // still could not go on, which the statement reports.
    storeErrorCode = status != 0 ? status : int64_t{kHLIoFailed};
    return kRowFailed;
  }
  // A step that succeeds has read the class id of the row it stands on.
  // A walk gives each object of the list once, and the list has handed out
  // no more ids than its count: a walk far past that goes round a damaged
  // link in a circle, and ends as a failure instead of running on.
  if (cursorPos > 2 * ListCount() + 1024) {
    TUlmarHL* store = StoreOfThread();
    LastStoreError = kHLIoFailed;
    (void)store->Error(__LINE__);
    if (cursor != nullptr) (void)store->FreeCursor(cursor);
    cursor = nullptr;
    DropPage();
    storeErrorCode = kHLIoFailed;
    return kRowFailed;
  }
  if (position != nullptr) *position = cursorPos;
  if (ahead == nullptr || !ahead->active || ahead->next == 0) {
    if (objectId != nullptr) *objectId = cursor->ObjNum;
    return ReadCurrentRow(object, templ, rowTest, rowTestContext, &walkView);
  }
  // The row a page read ahead.
  const ObjectPageRow& row = ahead->rows[ahead->next - 1];
  const PageRowRead pre = {row.ObjectId, row.ClassId, row.Status, ahead->bytes + row.At + RowPage::kPrefix,
                           ahead->map, ahead->owner, ahead->handle, row.PageNo, row.Offset};
  if (objectId != nullptr) *objectId = row.ObjectId;
  if (rowTest != nullptr) {
    const int64_t tested = TestPageRow(&pre, rowTest, rowTestContext, templ);
    // A row that passed is built without being tested again.
    if (tested == kPageRowPassed) return ReadCurrentRow(object, templ, nullptr, nullptr, &walkView, &pre);
    if (tested != kPageRowUntested) return tested;
  }
  return ReadCurrentRow(object, templ, rowTest, rowTestContext, &walkView, &pre);
}

bool TCollection::FixedPartTurnsDown(void* context, const uint8_t* image, uint32_t objectId) {
  // The statement may drop its test while a page is read.
  auto* c = static_cast<TCollection*>(context);
  return c->fixedTest != nullptr && c->fixedTest(c->rowTestContext, c->ahead->tested, image, objectId);
}

bool TCollection::ReadPage(TUlmarHL* store) {
  auto* d = static_cast<TemplateDescriptor*>(currentTemplate);
  if (pageWalk == 0 || d == nullptr || d->mode != 0 || d->projection == nullptr || cursor == nullptr ||
      d->number != cursor->ClassId || cursor->Pointer == nullptr || store->File == nullptr) {
    return false;
  }
  // The page never steps past where the circular-walk guard would stop
  // the walk: each row given takes at most one entry.
  const uint64_t limit = 2 * ListCount() + 1024;
  if (cursorPos >= limit) return false;
  if (ahead == nullptr) {
    ahead = static_cast<RowPage*>(AllocSFill(sizeof(RowPage), 0));
    if (ahead == nullptr) return false;
  }
  uint32_t count = limit - cursorPos < RowPage::kRows ? static_cast<uint32_t>(limit - cursorPos) : RowPage::kRows;
  ahead->owner = cursor->Owner;
  ahead->handle = cursor->Pointer->Handle;
  ahead->map = d->projection;
  // The image's fixed part as a read of one row clears it.
  const uint64_t fixed = d->fixedSize > d->projection->ImageSize ? d->fixedSize : d->projection->ImageSize;
  bool unread = false;
  bool ended = false;
  // The test of the rows' fixed parts runs in the page read, through the
  // template the page is read for.
  FixedPartTest test = {FixedPartTurnsDown, this};
  const bool tested = fixedTest != nullptr && rowTest != nullptr;
  if (tested && fixedWordsOf != nullptr) test.Words = fixedWordsOf(rowTestContext, d, &test.WordsEnd);
  ahead->tested = tested ? d : nullptr;
  ahead->after = store->ReadObjectPage(cursor, d->projection, fixed, ahead->rows, &count, ahead->bytes,
                                       RowPage::kBytes, &walkView, &unread, &ended, tested ? &test : nullptr);
  ahead->changes = store->File->PageChanges();
  ahead->count = count;
  ahead->next = 0;
  ahead->unread = unread;
  ahead->ended = ended;
  ahead->active = true;
  return true;
}

int64_t TCollection::NextRow(uint64_t object, uint64_t* position, uint32_t* objectId, void** templ) {
  TUlmarHL* store = StoreOfThread();
  if (store == nullptr) return kRowFailed;
  for (;;) {
    int64_t answer = kRowFailed;
    bool given = false;
    if (ahead != nullptr && ahead->active) {
      ahead->active = false;
      if (ahead->next > 0 && (cursor == nullptr || store->File == nullptr ||
                              store->File->PageChanges() != ahead->changes)) {
        // A page of the store was written since the rows were read (by
        // this thread, between two rows of its walk, or by another): the
        // walk goes on from the last row given, as a walk by rows would.
        if (cursor == nullptr) return kRowFailed;
        const ObjectPageRow& last = ahead->rows[ahead->next - 1];
        TUlmarHL::PlaceCursor(cursor, last.PageNo, last.Offset, last.ObjectId, last.ClassId);
        answer = RowAfterStep(store->AdvanceCursor(&cursor), object, position, objectId, templ);
        given = true;
      } else if (ahead->next < ahead->count) {
        ahead->active = true;
        // The rows turned down in a run are stepped over in one go; the
        // walk then looks at the page again as before each row.
        if (stepOverTurnedDown != 0 && rowTest != nullptr && StepOverTurnedDownRows(store, position, objectId, templ)) {
          continue;
        }
        ahead->next += 1;
        answer = RowAfterStep(5, object, position, objectId, templ);
        given = true;
      } else {
        // The step after the rows: onto a row it did not read, or one that
        // ended the walk (which frees the cursor) or failed.
        if (ahead->ended && cursor != nullptr) {
          (void)store->FreeCursor(cursor);
          cursor = nullptr;
        }
        if (ahead->unread || ahead->after != 5) {
          answer = RowAfterStep(ahead->after, object, position, objectId, templ);
          given = true;
        }
        // Otherwise the cursor stands on the last row given: the walk
        // reads on.
      }
    }
    if (!given) {
      if (cursor == nullptr) return kRowFailed;
      if (ReadPage(store)) continue;
      answer = RowAfterStep(store->AdvanceCursor(&cursor), object, position, objectId, templ);
    }
    // A statement that takes a turned-down row as one that does not match
    // has the walk step over it here, each such row keeping its entry.
    if (answer != kRowTurnedDown || stepOverTurnedDown == 0) return answer;
  }
}

int64_t TCollection::ReadRowAt(uint64_t object, uint32_t* objectId, void** templ) {
  TUlmarHL* store = StoreOfThread();
  if (store == nullptr || listHandle == nullptr || objectId == nullptr) return kRowFailed;
  ObjectCursor* element = nullptr;
  if (const int64_t status = store->OpenCursorWithClass(listHandle, &element, *objectId, StoreKey()); status != 5) {
    if (element != nullptr) (void)store->FreeCursor(element);
    // An id that names no row (never given, or its row deleted) is a read
    // that finds none, as a walk that meets no match: the statement says
    // so in its own way. Anything else is a failure with its status.
    if (status == 14) return kNoMoreRows;
    storeErrorCode = status;
    return kRowFailed;
  }
  // Reads by id one after another need the table's first entry only.
  GiveBackSpentResults();
  // The walk's own cursor, if any, stays where it was.
  ObjectCursor* walk = cursor;
  cursor = element;
  const uint64_t kept = cursorPos;
  cursorPos = 0;
  const int64_t read = ReadCurrentRow(object, templ);
  // The row read holds the table's first entry, which an update of the row
  // names: a table that held none before holds that one now.
  if (kept > cursorPos) cursorPos = kept;
  (void)store->FreeCursor(element);
  cursor = walk;
  return read;
}

int64_t TCollection::FirstRow(uint64_t object, uint32_t* objectId, void** templ) {
  cursorPos = 0;
  resultsGivenBack = 0;
  // A walk keeps the views of the template records it meets only while
  // it runs: the store may have been closed and opened since the last.
  walkView = {};
  DropPage();
  TUlmarHL* store = StoreOfThread();
  if (store == nullptr || listHandle == nullptr) return kRowFailed;
  if (cursor != nullptr) (void)store->FreeCursor(cursor);
  cursor = nullptr;
  const int64_t status = store->OpenFirstCursorWithClass(listHandle, &cursor, StoreKey());
  // A first row that cannot be reached is damage, which the statement
  // reports with the store's status, never an empty list.
  if (status == 14 || cursor == nullptr) {
    if (cursor != nullptr) (void)store->FreeCursor(cursor);
    cursor = nullptr;
    if (status == 5 || status == 14) return kNoMoreRows;
    storeErrorCode = status;
    return kRowFailed;
  }
  if (status != 5) {
    (void)store->FreeCursor(cursor);
    cursor = nullptr;
    storeErrorCode = status;
    return kRowFailed;
  }
  if (objectId != nullptr) *objectId = cursor->ObjNum;
  return ReadCurrentRow(object, templ, rowTest, rowTestContext, &walkView);
}

int64_t TCollection::PurgeList() {
  TUlmarHL* store = StoreOfThread();
  if (store == nullptr || listHandle == nullptr) return 0;
  return store->ClearList(listHandle, 1);
}

}  // namespace zav
