// The one way a new object version enters a list: the record header with
// its begin mark, the body, the link into the transaction's chain, the
// object id into the list's index or the record in front of the object's
// older versions, and last the header's state of an open transaction.
// Each step is one write, in an order that leaves the list readable after
// a crash at any point.
#include <cstdio>

#include "memory/memory.h"
#include "store/base/store_internal.h"
#include "store/high/body_walk.h"
#include "store/high/ulmar_hl.h"

namespace zav {

namespace {

constexpr uint32_t kRepairLimit = 10000000;

// Prepares a search for one 32-bit key.
void PrepareSearch(IndexCursor* c, const uint64_t* key, const uint8_t* widths, uint32_t mode) {
  c->FirstBit = 0;
  c->KeyBits = 32;
  c->KeyWords = 1;
  c->KeyUnits = 1;
  c->Mode = mode;
  c->WordWidths = widths;
  c->Key = key;
}

}  // namespace

int64_t TUlmarHL::AddTransactionObjects(TransactionObject* t) {
  const uint32_t h = ObjectRecordBytes();
  auto fail = [&](int64_t status) {
    LastStoreError = status;
    return status;
  };
  t->IndexWidths[0] = 0;
  PrepareSearch(&t->Index, &t->IndexKey, t->IndexWidths, 1);
  // The search keeps its pointer and its one-word leaf in the transaction
  // object: nothing is allocated for them.
  if (t->Index.Pointer == nullptr) t->Index.OwnPointer = 1;
  if (t->Index.LeafBuffer == nullptr) {
    t->Index.LeafBuffer = t->IndexLeaf;
    t->Index.LeafBufferSize = sizeof t->IndexLeaf;
  }

  // Where the last probe below stopped: the insert of its id further down
  // goes on from there on the tree the probe read, instead of walking down
  // again (nothing writes the index in between: the list is locked).
  IndexStop stop;
  stop.Kind = kIndexStopNone;
  if (t->Mode == kWriteInsert && t->Index.IndexPage != nullptr) {
    uint64_t skipped = 0;
    bool rootFromProbe = false;
    for (;;) {
      IndexCursor probe = {};
      uint64_t key = t->ListHeaderImage->NextObjId;
      const uint8_t widths[1] = {0};
      uint8_t leaf[24 + 4] = {};
      PrepareSearch(&probe, &key, widths, 0);
      probe.ValueGate = t->WritePointer->PageNo;
      probe.ValueOffset = static_cast<uint32_t>(t->WritePointer->Offset);
      probe.IndexPage = t->Index.IndexPage;
      probe.OwnPointer = 1;
      probe.LeafBuffer = leaf;
      probe.LeafBufferSize = sizeof leaf;
      const int64_t r = IndexFind(&probe, &stop);
      if (probe.LeafBuffer != leaf) (void)FreeS(probe.LeafBuffer);
      const bool read = probe.Pointer != nullptr;
      ReleaseIndexPointer(&probe);
      if (read && t->Index.Pointer == nullptr && t->Index.OwnPointer != 0) {
        // The insert below searches the same index, which nothing writes in
        // between (the list is locked): it starts from the root this probe
        // read instead of reading it again.
        t->Index.RootImage = probe.RootImage;
        t->Index.Own = FramePointer(&probe.Own);
        t->Index.Own.PageNo = probe.RootPage;
        t->Index.Own.Offset = probe.RootOffset;
        t->Index.RootPage = probe.RootPage;
        t->Index.RootOffset = probe.RootOffset;
        t->Index.Pointer = &t->Index.Own;
        rootFromProbe = true;
      }
      if (r != kHLOk || probe.Result != 1) break;
      t->ListHeaderImage->NextObjId += 1;
      if (++skipped == kRepairLimit) break;
    }
    if (!rootFromProbe) stop.Kind = kIndexStopNone;
    if (skipped != 0) {
      store_detail::StoreDiag(
          "ULMAR: obj_id counter was behind the rows (T256): skipped %ld taken id(s), next auto id %ld\n",
          static_cast<long>(skipped), static_cast<long>(t->ListHeaderImage->NextObjId));
    }
  }

  // The open write, the list header's next id, the record and the step back
  // to its start under one hold of the store's semaphore and of its file's
  // (each call takes them only where the caller does not hold them). Nothing
  // in between takes a semaphore that is taken before these: the pointer
  // nodes' and the walks' list maps come after them everywhere. A body
  // whose templates are looked up (a map without its template, a template
  // with sub-bodies, a carried body) is written after the hold is given
  // back, since the template cache's semaphore is taken before the store's;
  // any other body, the end of the write, the index and the header's last
  // state are written under the same hold.
  const bool lookups = t->Mode != kWriteDelete && (t->CarryFrom != nullptr || t->Map == nullptr ||
                                                   t->Map->Template == nullptr || [&] {
                                                     TemplateView v;
                                                     (void)ViewTemplateLists(t->Map->Template, &v);
                                                     return store_detail::SubBodies(v) != 0;
                                                   }());
  store_detail::HeldSem held(File->hSem);
  store_detail::HeldSem io(File->hIoSem);
  if (File->BeginAtomObject(t->WritePointer) != kUlmarOk) return fail(kHLIoFailed);
  // From here a failure still ends the open write, so that the list's write
  // mark is not left behind with a pointer the caller gives back; but it
  // ends it empty. The pointer goes back to where the write began, so the
  // end commits nothing: a record cut short (its header and part of its
  // body written when a page could not be had) stays above the list's
  // committed end, where the next write goes over it, instead of entering
  // the list, where every later walk would stop on it and the records
  // written after it would never be reached.
  auto abandon = [&](int64_t status) {
    const StoreHandle* list = t->WritePointer->Handle;
    t->WritePointer->PageNo = list->WriteStartPage;
    t->WritePointer->Offset = list->WriteStartOff;
    (void)File->EndWrite(t->WritePointer);
    return fail(status);
  };
  auto* record = reinterpret_cast<ObjectRecord*>(t->RecordImage);
  StrUtil.ZeroMem(t->RecordImage, h);
  const uint32_t listHeaderBytes = ListHeaderBytes();
  if (t->Mode == kWriteInsert) {
    record->ObjId = t->ListHeaderImage->NextObjId;
    t->ObjectId = record->ObjId;
    t->ListHeaderImage->NextObjId += 1;
    if (File->WriteBytes(t->HeaderPointer, t->ListHeaderImage, listHeaderBytes, 0) != kUlmarOk) {
      return abandon(kHLIoFailed);
    }
  } else {
    if (t->Mode == kWriteInsertId && t->ObjectId != 0xFFFFFFFF && t->ObjectId >= t->ListHeaderImage->NextObjId) {
      t->ListHeaderImage->NextObjId = t->ObjectId + 1;
      if (File->WriteBytes(t->HeaderPointer, t->ListHeaderImage, listHeaderBytes, 0) != kUlmarOk) {
        return abandon(kHLIoFailed);
      }
    }
    record->ObjId = t->ObjectId;
  }
  t->IndexKey = t->ObjectId;
  // Walks learn of the id's new record before it is written.
  NoteListAppend(t->WritePointer->Handle != nullptr ? t->WritePointer->Handle->FirstPage : 0, record->ObjId,
                 t->ListHeaderImage != nullptr ? t->ListHeaderImage->NextObjId : 0);
  TransactionRecord* tx = t->Transaction;
  record->TransNumber = static_cast<uint64_t>(static_cast<int64_t>(tx->Log.Number));
  record->TransTime = static_cast<uint64_t>(tx->Log.StartTime);
  const bool deletion = t->Mode == kWriteDelete;
  record->Flags = deletion ? kObjBegin | kObjFlagDel : kObjBegin;
  record->NextGate = static_cast<uint64_t>(tx->Log.HeadGate);
  record->NextOffset = static_cast<uint32_t>(tx->Log.HeadOffset);
  if (t->CursorSlot != nullptr && *t->CursorSlot != nullptr) {
    (*t->CursorSlot)->Pointer = File->CopyPointer(t->WritePointer);
    if ((*t->CursorSlot)->Pointer == nullptr) return abandon(kHLIoFailed);
  }
  if (File->WriteRecord(t->WritePointer, t->RecordImage, h) != kUlmarOk) return abandon(kHLIoFailed);
  t->RecordPointer->PageNo = t->WritePointer->PageNo;
  t->RecordPointer->Offset = t->WritePointer->Offset;
  if (File->SkipBack(t->RecordPointer, h) != kUlmarOk) return abandon(kHLIoFailed);
  if (lookups) {
    io.Give();
    held.Give();
  }
  if (t->CursorSlot != nullptr && *t->CursorSlot != nullptr) {
    // The cursor stands on the record itself, also when the header went to
    // a new page.
    (*t->CursorSlot)->Pointer->PageNo = t->RecordPointer->PageNo;
    (*t->CursorSlot)->Pointer->Offset = t->RecordPointer->Offset;
  }
  const uint8_t* carriedTemplate = nullptr;
  // A text the body kept cut short leaves the object written: it is
  // finished like any other and the cut is the result.
  bool cut = false;
  if (!deletion && t->CarryFrom != nullptr) {
    // The carried body is of the map's own template (WriteVersionOf).
    carriedTemplate = t->Map->Template != nullptr ? t->Map->Template : GetTemplate(t->Map->ClassId, 0);
    if (carriedTemplate == nullptr) return abandon(LastStoreError);
    const int64_t copied = CopyObjectBody(carriedTemplate, t->CarryFrom, t->WritePointer);
    if (copied != kHLOk) return abandon(copied);
  } else if (!deletion) {
    t->Map->FieldNumber = 0;
    t->Map->ObjectNumber = 0;
    const int64_t written = WriteObjectBody(t->Map, t->WritePointer, t->Image);
    cut = written == kHLTailCut;
    if (written != kHLOk && !cut) return abandon(written);
  }
  int64_t ended = kUlmarOk;
  {
    // The commit writes two page heads through the file's semaphore: one
    // hold of it, after the store's, for both.
    store_detail::HeldSem endHeld(File->hSem);
    store_detail::HeldSem endIo(File->hIoSem);
    ended = File->EndWrite(t->WritePointer);
  }
  if (ended != kUlmarOk) return fail(kHLIoFailed);
  if (carriedTemplate != nullptr) {
    // The carried body now stands in the list: the image's values go over
    // it as an update in place writes them.
    StorePointer body = FramePointer(t->RecordPointer);
    if (File->SkipForward(&body, h) != kUlmarOk) return fail(kHLIoFailed);
    t->Map->FieldNumber = 0;
    t->Map->ObjectNumber = 0;
    const int64_t updated = UpdateObjectBody(carriedTemplate, &body, t->Map, t->Image);
    if (updated != kHLOk) return fail(updated);
  }
  {
    // A reset reads the head's two words together under the file's
    // semaphore: they change together under it.
    store_detail::HeldSem headHeld(File->hSem);
    tx->Log.HeadGate = static_cast<int64_t>(t->RecordPointer->PageNo);
    tx->Log.HeadOffset = static_cast<int64_t>(t->RecordPointer->Offset);
  }

  t->Index.ValueGate = t->RecordPointer->PageNo;
  t->Index.ValueOffset = static_cast<uint32_t>(t->RecordPointer->Offset);
  const int64_t found = IndexInsertFrom(&t->Index, &stop);
  if (found != kHLOk) return found;
  if (t->Index.Result != 2 && t->Index.LeafBuffer != nullptr) {
    uint8_t* leaf = t->Index.LeafBuffer;
    uint64_t leafGate = 0;
    uint32_t leafOffset = 0;
    __builtin_memcpy(&leafGate, leaf, 8);
    __builtin_memcpy(&leafOffset, leaf + 8, 4);
    const uint64_t gate = t->RecordPointer->PageNo;
    const auto offset = static_cast<uint32_t>(t->RecordPointer->Offset);
    if (leafGate == 0) {
      __builtin_memcpy(leaf, &gate, 8);
      __builtin_memcpy(leaf + 8, &offset, 4);
      if (IndexRelink(&t->Index) != kUlmarOk) return fail(kHLIoFailed);
    } else if (leafGate == gate && leafOffset == offset) {
      std::printf(
          "AddTransactionObjects: refusing self-link of obj chain at gate %d offset %d (already head) - relink "
          "skipped\n",
          static_cast<int>(gate), static_cast<int>(offset));
      std::fflush(stdout);
    } else {
      // A leaf that names no record of the object was left by an older
      // engine, killed after its write of the leaf and before that of the
      // version it named: the newest record of the object in the list is
      // the version this one comes in front of.
      if (!RecordOfObjectAt(t->RecordPointer, t->ObjectId, leafGate, leafOffset)) {
        // The walk looks templates up: the template cache's semaphore is
        // taken before the store's.
        io.Give();
        held.Give();
        uint64_t newest = 0;
        uint64_t newestOffset = 0;
        if (FindNewestRecord(t->WritePointer->Handle, t->ObjectId, &newest, &newestOffset, gate, offset) != kHLOk) {
          return fail(kHLIoFailed);
        }
        leafGate = newest;
        leafOffset = static_cast<uint32_t>(newestOffset);
      }
      record->VersionGate = leafGate;
      record->VersionOffset = leafOffset;
      if (File->WriteBytes(t->RecordPointer, t->RecordImage, h, 0) != kUlmarOk) return fail(kHLIoFailed);
      __builtin_memcpy(leaf, &gate, 8);
      __builtin_memcpy(leaf + 8, &offset, 4);
      if (IndexRelink(&t->Index) != kUlmarOk) return fail(kHLIoFailed);
    }
  }
  record->Flags = deletion ? kObjProcessing | kObjFlagDel : kObjProcessing;
  if (File->WriteBytes(t->RecordPointer, t->RecordImage, h, 0) != kUlmarOk) return fail(kHLIoFailed);
  if (cut) return fail(kHLTailCut);
  return kHLOk;
}

}  // namespace zav
