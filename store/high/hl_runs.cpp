// Moving data between the store and a caller's buffer: runs of object
// versions read from a cursor on, and the bytes of a BINARY field's atom,
// which the first write makes.
#include "memory/memory.h"
#include "store/base/store_internal.h"
#include "store/high/body_walk.h"
#include "store/high/base_services.h"
#include "store/high/ulmar_hl.h"

namespace zav {

using namespace store_detail;

namespace {

constexpr uint64_t kRunPrefixBytes = 16;

}  // namespace

int32_t g_UlmarHLPageSeesAtOnce = 1;

// The conditions are those under which CheckForDeleted, looking at the
// same header, takes the record as the one its reader sees on its first
// look and StepToVisible leaves the pointer on it: the window stands (its
// store, serial and count of changes) and holds the record short of the
// list's end; the state word is committed (2 or 6) and was not written or
// ended after the reader's transaction began; the record has no older
// version and the list no other record of the object; it ended before
// the first transaction or, for a reader in a transaction, before it.
// A header of an older format is left to the step.
[[gnu::always_inline]] inline bool TUlmarHL::SeenAtOnce(ListHandle* reader, const StorePointer* at,
                                                        uint32_t* objectId, PageWindow* window, WindowLook* look,
                                                        uint64_t listGate, const VersionSetEntry* versions) {
  if (g_UlmarHLPageSeesAtOnce == 0 || window == nullptr || !window->EndKnown ||
      !WindowGives(File, window, at, 0, false)) {
    return false;
  }
  if (at->PageNo == window->EndPage && at->Offset >= window->EndOffset) return false;
  look->Hold(window);
  if (ObjectRecordBytes() != sizeof(ObjectRecord) || !look->Gives(at, sizeof(ObjectRecord) + 12, true)) {
    return false;
  }
  ObjectRecord r;
  __builtin_memcpy(&r, look->Window->Bytes + (at->Offset - look->From), sizeof r);
  if ((r.Flags != kObjCommitted && r.Flags != 6) || r.VersionGate != 0) return false;
  const TransactionRecord* mine = reader->Binding;
  const int64_t readerStart = mine == nullptr ? 0 : mine->Log.StartTime;
  const auto time = static_cast<int64_t>(r.EndTime);
  if (mine != nullptr && (static_cast<int64_t>(r.TransTime) > readerStart || time > readerStart)) return false;
  if (OneRecordIn(versions, listGate, r.ObjId) != 1) return false;
  const int64_t firstStart = __atomic_load_n(&FirstTxStart, __ATOMIC_ACQUIRE);
  if (mine != nullptr && time >= firstStart && (time > readerStart || time <= 0)) return false;
  *objectId = r.ObjId;
  IntegrityFailed = 0;
  return true;
}

// The steps of ReadObjectBody for such a body, in its order, with the
// plan's places: the data part is read from the look (or through it), the
// fields the image takes copied, the tails' lengths put; then the test,
// and the tails stepped over or appended. A turned-down row whose tails
// lie whole in the look steps over them at once: each skip on its own
// would have found its bytes there too.
[[gnu::always_inline]] inline int64_t TUlmarHL::ReadPlannedBody(const BodyPlan& plan, StorePointer* p, FieldMap* map,
                                                                uint8_t* image, int64_t* budget, uint64_t* used,
                                                                TemplateViewMemo* memo, WindowLook* look,
                                                                const FixedPartTest* test, uint32_t objectId) {
  IntegrityFailed = 0;
  UlmarPageCheckFailed = 0;
  if (memo != nullptr && memo->Record != plan.Template) {
    memo->Record = plan.Template;
    memo->View = plan.View;
  }
  map->ObjectNumber += 1;
  uint8_t chunk[kDataChunkBytes];
  const uint8_t* data = chunk;
  if (look->Gives(p, plan.DataSize, true)) {
    data = look->Window->Bytes + (p->Offset - look->From);
    p->Offset += plan.DataSize;
  } else if (look->Read(File, p, chunk, plan.DataSize) != kUlmarOk) {
    return FailBodyRead(__LINE__);
  }
  uint16_t lengths[TailList::kInlineNodes];
  uint32_t tails = 0;
  uint64_t tailBytes = 0;
  for (uint32_t i = 0; i < plan.Count; ++i) {
    const BodyPlan::Field& f = plan.Fields[i];
    const uint8_t* at = data + f.At;
    if (f.Tail) {
      const uint16_t length = LoadU16(at);
      if (f.Slot != kNoSlot) __builtin_memcpy(image + f.Slot + 4, &length, 2);
      lengths[tails++] = length;
      tailBytes += length;
      continue;
    }
    switch (f.Size) {
      case 1: image[f.Slot] = *at; break;
      case 2: __builtin_memcpy(image + f.Slot, at, 2); break;
      case 4: __builtin_memcpy(image + f.Slot, at, 4); break;
      case 8: __builtin_memcpy(image + f.Slot, at, 8); break;
      default: __builtin_memcpy(image + f.Slot, at, f.Size); break;
    }
  }
  map->FieldNumber = plan.DataFields;
  const bool down = test != nullptr && (test->Words != nullptr ? FixedWordsTurnDown(test->Words, test->WordsEnd, image)
                                                               : test->TurnsDown(test->Context, image, objectId));
  if (down && look->Gives(p, tailBytes, false)) {
    p->Offset += tailBytes;
    return kHLFixedPartTurnedDown;
  }
  TailList list;
  for (uint32_t i = 0, n = 0; i < plan.Count; ++i) {
    if (plan.Fields[i].Tail) (void)list.Add(lengths[n++], plan.Fields[i].Slot);
  }
  int64_t status = kHLOk;
  if (down) {
    status = SkipBodyTails(list, p, look);
    if (status == kHLOk) status = kHLFixedPartTurnedDown;
  } else {
    status = ReadBodyTails(list, p, image, budget, used, look);
  }
  list.Clear();
  return status;
}

int64_t TUlmarHL::ReadObjects(ObjectCursor* cursor, FieldMap* map, uint32_t* count, uint8_t* out, int64_t* budget,
                              TemplateViewMemo* memo) {
  // Asked as the walk's step asks it, without the store semaphore: a row
  // read is the walk's most frequent call, and the answer of a look under
  // the semaphore holds no longer than this one's once it is let go.
  if (File == nullptr || !File->IsOpen() || cursor == nullptr) return Fail(kHLNotOpen, __LINE__);
  if (cursor->Kind == 1) return kHLCursorKind;
  // A template whose field map could not be made (its stored record is
  // damaged) gives no image to read into.
  if (map == nullptr) return Fail(kHLIoFailed, __LINE__);
  const uint64_t token = LockObject(cursor, __LINE__);
  // The record's bytes on its page are copied in one look; the pieces are
  // read from the copy, which the walk's step before may have made.
  PageWindow* window = ThreadWalkWindow();
  auto leave = [&](int64_t status) {
    EndWalkWindowUse(window);
    (void)UnlockObject(cursor, __LINE__, token);
    return status;
  };
  if (cursor->Pointer == nullptr || cursor->Pointer->Handle == nullptr) return leave(Fail(kHLIoFailed, __LINE__));
  // The read runs on a pointer in this frame: no other thread sees it, and
  // the cursor's list stays open while the cursor lives.
  StorePointer run = FramePointer(cursor->Pointer);
  StorePointer* r = &run;
  const uint32_t headerBytes = ObjectRecordBytes();
  const uint32_t wanted = *count;
  map->ObjectNumber = 0;
  cursor->BodyStartPage = 0;
  for (uint32_t n = 0; n < wanted; ++n) {
    uint8_t header[sizeof(ObjectRecord)];
    ClearRecordTail(header, headerBytes);
    uint32_t words[2] = {};
    // A header of the current format is copied with its size known.
    const int64_t headerRead = headerBytes == sizeof header ? File->ReadVia(window, r, header, sizeof header)
                                                            : File->ReadVia(window, r, header, headerBytes);
    if (headerRead != kUlmarOk ||
        File->ReadVia(window, r, words, 8) != kUlmarOk) {
      return leave(Fail(kHLIoFailed, __LINE__));
    }
    const uint8_t* t = GetTemplate(words[0], words[1]);
    if (t == nullptr) return leave(LastStoreError);
    if (File->SkipVia(window, r, 4) != kUlmarOk) return leave(Fail(kHLIoFailed, __LINE__));
    if (words[0] != map->ClassId) {
      uint32_t levels = 0;
      LastStoreError = IsAncestorClass(t, map->ClassId, &levels);
      if (LastStoreError != kHLOk) return leave(LastStoreError);
    }
    // The prefix and the fixed part of the image must fit before any byte
    // of them is written; the strings are bounded by the rest.
    const uint64_t fixed = kRunPrefixBytes + map->ImageSize;
    if (*budget < 0 || static_cast<uint64_t>(*budget) < fixed) {
      *count = n;
      return leave(kHLBufferShort);
    }
    *budget -= static_cast<int64_t>(fixed);
    uint64_t used = map->ImageSize;
    map->FieldNumber = 0;
    map->ObjectNumber = 0;
    const uint32_t id = reinterpret_cast<const ObjectRecord*>(header)->ObjId;
    __builtin_memcpy(out, header + 56, 8);
    __builtin_memcpy(out + 8, header + 64, 4);
    __builtin_memcpy(out + 12, &id, 4);
    out += kRunPrefixBytes;
    LastStoreError = ReadObjectBody(t, r, map, out, budget, &used, window, memo);
    if (LastStoreError == kHLBufferShort) {
      *count = n;
      return leave(kHLBufferShort);
    }
    if (LastStoreError != kHLOk) return leave(LastStoreError);
    out += used;
  }
  // A read of one whole record leaves r where its body ends: the cursor's
  // next step starts there.
  if (wanted == 1) NoteBodyEnd(cursor, r);
  *count = wanted;
  return leave(kHLOk);
}

int64_t TUlmarHL::ReadObjectPage(ObjectCursor* c, FieldMap* map, uint64_t fixedBytes, ObjectPageRow* rows,
                                 uint32_t* count, uint8_t* out, uint64_t room, TemplateViewMemo* memo, bool* unread,
                                 bool* ended, const FixedPartTest* test) {
  const uint32_t wanted = *count;
  *count = 0;
  *unread = false;
  *ended = false;
  if (File == nullptr || !File->IsOpen()) return Fail(kHLNotOpen, __LINE__);
  if (c == nullptr) return Fail(kHLBadArgument, __LINE__);
  if (c->Kind == 1) return kHLCursorKind;
  if (c->Pointer == nullptr || c->Pointer->Handle == nullptr) return Fail(kHLIoFailed, __LINE__);
  AccessRecord* list = c->Owner->Access;
  const uint64_t token = LockList(list, __LINE__);
  // The thread's window goes on from step to read to step: a page is
  // copied once for all the records it holds, while nothing changes a page
  // in between.
  PageWindow* window = ThreadWalkWindow();
  auto leave = [&](int64_t status) {
    EndWalkWindowUse(window);
    (void)UnlockList(list, __LINE__, token);
    return status;
  };
  StorePointer step = FramePointer(c->Pointer);
  const int64_t past = StepPastRecord(c, &step);
  if (past != kHLOk) return leave(past);
  const uint32_t headerBytes = ObjectRecordBytes();
  if (fixedBytes < map->ImageSize) fixedBytes = map->ImageSize;
  uint64_t filled = 0;
  // The template of the last row read, by its class and revision: the rows
  // of a page most often share one, and a template once loaded stays.
  const uint8_t* lastTemplate = nullptr;
  uint32_t lastWords[2] = {};
  // Each step's look at the window stands for the read of the row it found.
  WindowLook look;
  // The plan of the last template met (PlanBody): the map stays as it is
  // while the page is read, and a template record where it is.
  BodyPlan plan;
  // The list's first page and its set of ids, for the rows the window
  // gives (SeenAtOnce).
  const StoreHandle* listPage = c->Owner->Access != nullptr ? c->Owner->Access->Page : nullptr;
  const uint64_t listGate = listPage != nullptr && listPage != NoHandle() ? listPage->FirstPage : 0;
  const VersionSetEntry* versions = ListVersionsEntry(listGate);
  // The steps of the page's rows share one record of the pages they stood on.
  WalkPageWatch pages(step.PageNo);
  for (uint32_t n = 0; n < wanted; ++n) {
    uint32_t id = c->ObjNum;
    if (!SeenAtOnce(c->Owner, &step, &id, window, &look, listGate, versions)) {
      const int64_t stepped = StepToVisible(c->Owner, &step, &id, nullptr, window, ended, &look, &pages);
      if (stepped != kHLOk) return leave(stepped);
    }
    // The header and the class id and revision that follow it, read as the
    // step and ReadObjects read them, on a pointer in this frame.
    StorePointer run = FramePointer(&step);
    StorePointer* r = &run;
    uint8_t header[sizeof(ObjectRecord)];
    ClearRecordTail(header, headerBytes);
    uint32_t words[2] = {};
    // The header, the words and the 4 bytes after them most often lie in
    // the window whole: the step's look gives all three, which are read
    // one by one otherwise (each whole on one page, the next on the next).
    bool skipped = false;
    if (headerBytes == sizeof header && look.Gives(r, sizeof header + 12, true)) {
      const uint8_t* from = look.Window->Bytes + (r->Offset - look.From);
      __builtin_memcpy(header, from, sizeof header);
      __builtin_memcpy(words, from + sizeof header, 8);
      r->Offset += sizeof header + 12;
      skipped = true;
    } else {
      const int64_t headerRead = headerBytes == sizeof header ? look.Read(File, r, header, sizeof header)
                                                              : look.Read(File, r, header, headerBytes);
      if (headerRead != kUlmarOk || look.Read(File, r, words, 8) != kUlmarOk) {
        (void)Fail(kHLIoFailed, __LINE__);
        return leave(kHLIoFailed);
      }
    }
    PlaceCursor(c, step.PageNo, step.Offset, id, words[0]);
    if (c->ClassId != map->ClassId || filled + kRunPrefixBytes + fixedBytes > room) {
      *unread = true;
      return leave(kHLOk);
    }
    // The row is read as ReadObjects reads one.
    ObjectPageRow& row = rows[n];
    row.ObjectId = c->ObjNum;
    row.ClassId = c->ClassId;
    row.PageNo = step.PageNo;
    row.Offset = step.Offset;
    row.At = filled;
    uint8_t* at = out + filled;
    __builtin_memset(at, 0, kRunPrefixBytes + fixedBytes);
    auto failed = [&](int64_t status) {
      row.Status = status;
      *count = n + 1;
      return leave(kHLOk);
    };
    // Revision 0 names the class's current template, which may change.
    const bool same = lastTemplate != nullptr && words[1] != 0 && words[0] == lastWords[0] && words[1] == lastWords[1];
    const uint8_t* t = same ? lastTemplate : GetTemplate(words[0], words[1]);
    if (t == nullptr) return failed(LastStoreError);
    lastTemplate = t;
    lastWords[0] = words[0];
    lastWords[1] = words[1];
    if (!skipped && look.Skip(File, r, 4) != kUlmarOk) return failed(Fail(kHLIoFailed, __LINE__));
    // The prefix and the fixed part fit (the room was looked at first); the
    // strings are bounded by the rest.
    int64_t budget = static_cast<int64_t>(room - filled - kRunPrefixBytes - map->ImageSize);
    uint64_t used = map->ImageSize;
    map->FieldNumber = 0;
    map->ObjectNumber = 0;
    const uint32_t recordId = reinterpret_cast<const ObjectRecord*>(header)->ObjId;
    __builtin_memcpy(at, header + 56, 8);
    __builtin_memcpy(at + 8, header + 64, 4);
    __builtin_memcpy(at + 12, &recordId, 4);
    if (plan.Template != t) PlanBody(t, map, &plan);
    const int64_t read =
        plan.Usable
            ? ReadPlannedBody(plan, r, map, at + kRunPrefixBytes, &budget, &used, memo, &look, test, row.ObjectId)
            : ReadObjectBody(t, r, map, at + kRunPrefixBytes, &budget, &used, window, memo, &look, test, row.ObjectId);
    LastStoreError = read == kHLFixedPartTurnedDown ? int64_t{kHLOk} : read;
    if (read == kHLBufferShort) {
      // Its strings do not fit what is left: it is read alone, as a row
      // too long for one read is.
      *unread = true;
      *count = n;
      return leave(kHLOk);
    }
    if (read != kHLOk && read != kHLFixedPartTurnedDown) return failed(read);
    row.Status = read;
    *count = n + 1;
    if (used < fixedBytes) used = fixedBytes;
    filled += (kRunPrefixBytes + used + 7) & ~uint64_t{7};
    step = FramePointer(r);
    if (n + 1 == wanted || filled + kRunPrefixBytes + fixedBytes > room) {
      NoteBodyEnd(c, r);
      break;
    }
  }
  return leave(kHLOk);
}

int64_t TUlmarHL::GetBinarySize(ListHandle* handle, uint64_t* size) {
  *size = HasListPage(handle) == 0 ? 0 : File->AtomSize(handle->Access->Page);
  return kHLOk;
}

int64_t TUlmarHL::TruncateBinary(ListHandle* handle, uint64_t size) {
  if (HasListPage(handle) == 0 || File->TruncateAtom(handle->Access->Page, size) != kUlmarOk) {
    return Fail(kHLIoFailed, __LINE__);
  }
  return kHLOk;
}

int64_t TUlmarHL::WriteBinary(ListHandle* handle, const void* buffer, const uint64_t* position, uint64_t n) {
  AllocStamp = handle->Binding == nullptr ? 0 : handle->Binding->Log.Number;
  auto leave = [&](int64_t status) {
    AllocStamp = 0;
    return status;
  };
  AccessRecord* a = handle->Access;
  if (HasListPage(handle) == 0) {
    StorePointer* p = File->NewPointer(a->Root->RootAccess.Page);
    if (p == nullptr) return leave(Fail(kHLIoFailed, __LINE__));
    p->PageNo = reinterpret_cast<uint64_t>(handle->AnchorPage);
    p->Offset = handle->AnchorPos;
    uint64_t gate = 0;
    if (CreateFieldAtom(p, handle->AnchorOffset, handle->AnchorField, &gate, handle->AnchorFieldCount, 0) != kHLOk) {
      (void)File->ReleasePointer(p);
      LastStoreError = 1;
      return leave(0);
    }
    void* context = PageCtx;
    if (context == nullptr && File->EncMode == 1) context = File->HeaderPrefix;
    StoreHandle* page = File->OpenList(gate, context);
    if (page == nullptr) {
      (void)File->ReleasePointer(p);
      return leave(Fail(kHLIoFailed, __LINE__));
    }
    a->Page = page;
    if (a->Lazy == 1) (void)File->AttachSidePage(gate, context);
    (void)File->ReleasePointer(p);
  }
  if (File->WriteAtomData(a->Page, buffer, n, *position) != kUlmarOk) return leave(Fail(kHLIoFailed, __LINE__));
  return leave(kHLOk);
}

int64_t TUlmarHL::ReadBinary(ListHandle* handle, void* buffer, uint64_t* position, uint64_t n) {
  const uint64_t size = HasListPage(handle) == 0 ? 0 : File->AtomSize(handle->Access->Page);
  if (*position > size || n > size - *position) {
    *position = size;
    return kHLBufferShort;
  }
  if (n != 0 && File->ReadAtomData(handle->Access->Page, buffer, n, *position) != kUlmarOk) {
    return Fail(kHLIoFailed, __LINE__);
  }
  return kHLOk;
}

}  // namespace zav
