// Walking a list as a reader sees it. The list atom holds every version of
// every object in the order written; the walk steps record by record over
// the ones its reader does not see (by state word, by the writer's slot and
// by the version chain) and stops on the next one it sees. Records whose
// write began and never ended, left by a writer that died, are reported or
// re-flagged on request.
#include <cstdio>

#include "memory/memory.h"
#include "store/base/nodes.h"
#include "store/base/store_internal.h"
#include "store/high/ulmar_hl.h"

namespace zav {

namespace {

constexpr int64_t kNodeCursor = 5;
constexpr int64_t kTornTailMessageCap = 20;
constexpr uint64_t kPlausibleFrom = 1704067200000000000ULL;
constexpr uint64_t kPlausibleTo = 1924991999000000000ULL;

int64_t g_TornTailMessages = 0;
int64_t g_TornRecordMessages = 0;

// Whether the bytes are the header of a record of the list: a state word
// the store writes, a transaction number and an object id in range, and a
// start time like the one of the record the walk comes from (or like any
// the store writes). A body's bytes, text above all, do not pass.
struct HeaderLook {
  uint32_t Bytes;
  uint64_t NearTime;
};
bool LooksLikeHeader(const uint8_t* bytes, const void* context) {
  const auto* look = static_cast<const HeaderLook*>(context);
  ObjectRecord r;
  ClearRecordTail(&r, look->Bytes);
  __builtin_memcpy(&r, bytes, look->Bytes);
  constexpr uint64_t kNear = uint64_t{1} << 55;  // about a year
  auto plausible = [&](uint64_t t) {
    return (t >= kPlausibleFrom && t <= kPlausibleTo) ||
           (t + kNear >= look->NearTime && t <= look->NearTime + kNear);
  };
  const uint32_t state = r.Flags & 0xFF;
  return state >= 1 && state <= 7 && (r.Flags & ~(0xFFu | kObjFlagDel | 0x80000000u)) == 0 &&
         r.TransNumber < 0x80000000ULL && r.ObjId != 0 && r.ObjId < 0x80000000u && plausible(r.TransTime) &&
         (r.EndTime == 0 || plausible(r.EndTime));
}

// The calling thread's records of the pages its cursors' walks stood on,
// one per cursor for the last few cursors it stepped: a record holds while
// its cursor stands where the step that kept it left the cursor. Cursors
// walked in turn (the sources of one statement, a list and its sub-lists)
// each keep theirs.
struct CursorWalk {
  const ObjectCursor* Cursor = nullptr;
  uint64_t PageNo = 0;
  uint64_t Offset = 0;
  store_detail::WalkPageWatch Pages{0};
};
constexpr uint32_t kCursorWalks = 8;
thread_local CursorWalk t_CursorWalks[kCursorWalks];
thread_local uint32_t t_NextCursorWalk = 0;

// The record of the cursor's walk, begun anew on the page the cursor
// stands on when it has none or was put elsewhere since its last step.
CursorWalk* CursorWalkOf(const ObjectCursor* c) {
  CursorWalk* kept = nullptr;
  for (CursorWalk& w : t_CursorWalks) {
    if (w.Cursor == c) {
      kept = &w;
      break;
    }
  }
  const StorePointer* at = c->Pointer;
  if (kept != nullptr && kept->PageNo == at->PageNo && kept->Offset == at->Offset) return kept;
  if (kept == nullptr) {
    kept = &t_CursorWalks[t_NextCursorWalk];
    t_NextCursorWalk = (t_NextCursorWalk + 1) % kCursorWalks;
  }
  kept->Cursor = c;
  kept->Pages = store_detail::WalkPageWatch(at->PageNo);
  return kept;
}

int64_t RepairMode() {
  int64_t mode = __atomic_load_n(&g_StaleBeginRepairMode, __ATOMIC_ACQUIRE);
  if (mode != -1) return mode;
  mode = store_detail::StaleBeginRepairSetting();
  __atomic_store_n(&g_StaleBeginRepairMode, mode, __ATOMIC_RELEASE);
  return mode;
}

}  // namespace

int64_t g_StaleBeginRepairMode = -1;

int64_t TUlmarHL::CheckForDeleted(ListHandle* reader, StorePointer* ptr, uint32_t* objectId, PageWindow* window,
                                  WindowLook* windowLook, store_detail::WalkPageWatch* pages) {
  if (windowLook == nullptr) {
    WindowLook own;
    return CheckForDeleted(reader, ptr, objectId, window, &own, pages);
  }
  const uint32_t headerBytes = ObjectRecordBytes();
  WindowLook& seen = *windowLook;
  seen.Window = window;
  seen.Drop();
  if (ptr == nullptr || ptr->Handle == nullptr) return Fail(kHLNoMemory, __LINE__);
  store_detail::WalkPageWatch ownPages(ptr->PageNo);
  if (pages == nullptr) pages = &ownPages;
  // The walk's own pointers stand in this frame: one per row taken from the
  // node pool and given back through the quarantine was a good part of a
  // walk's cost, and no other thread can reach these.
  StorePointer start = FramePointer(ptr);
  StorePointer* q = &start;
  TransactionRecord* mine = reader->Binding;
  const int64_t readerStart = mine == nullptr ? 0 : mine->Log.StartTime;
  const StoreHandle* listPage = reader->Access != nullptr ? reader->Access->Page : nullptr;
  const uint64_t listGate = listPage != nullptr && listPage != NoHandle() ? listPage->FirstPage : 0;
  // Steps ptr, standing on a body, over it; 5 or the failure.
  auto skipBody = [&]() -> int64_t {
    // A read never splits its bytes over two pages: after it the bytes lie
    // just before the pointer, on the page it stands on.
    uint32_t words[2] = {};
    if (seen.Read(File, ptr, words, 8) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
    ptr->Offset -= 8;
    const uint8_t* t = GetTemplate(words[0], words[1]);
    if (t == nullptr) {
      (void)Error(__LINE__);
      return 0;
    }
    int32_t budget = -1;
    const int64_t skipped = SkipObjectBody(t, ptr, &budget);
    if (skipped != kHLOk) {
      LastStoreError = skipped;
      (void)Error(__LINE__);
    }
    return skipped;
  };
  uint64_t lastGate = 0;
  uint64_t lastOffset = ~uint64_t{0};
  int32_t stalls = 0;
  for (;;) {
    // Each record is looked at in the window once, where the walk reaches
    // it: the look that tells the chain's end stands for its reads.
    seen.Drop();
    int64_t atEnd = 0;
    if (window != nullptr && window->EndKnown && ptr->Handle != nullptr && WindowGives(File, window, ptr, 0, false)) {
      seen.Hold(window);
      atEnd = ptr->PageNo == window->EndPage && ptr->Offset >= window->EndOffset ? 1 : 0;
    } else {
      atEnd = File->IsAtEndVia(window, ptr);
    }
    if (atEnd != 0) return kHLEndOfList;
    // A chain linked back to a page the walk left: records that the reader
    // does not see would take it round within this call, records that it
    // sees step by step.
    if (pages->CameBack(ptr->PageNo)) return Fail(kHLIoFailed, __LINE__);
    if (ptr->PageNo == lastGate && ptr->Offset == lastOffset) {
      if (++stalls >= 2) {
        std::printf("CheckForDeleted: walk stalled at gate %d off %d (corrupt object) - ending list\n",
                    static_cast<int>(ptr->PageNo), static_cast<int>(ptr->Offset));
        std::fflush(stdout);
        return kHLEndOfList;
      }
    } else {
      lastGate = ptr->PageNo;
      lastOffset = ptr->Offset;
    }
    ObjectRecord r;
    ClearRecordTail(&r, headerBytes);
    // The copy of a header of the current format is made with its size
    // known, which the compiler turns into a few moves.
    const int64_t read = headerBytes == sizeof r ? seen.Read(File, ptr, &r, sizeof r)
                                                 : seen.Read(File, ptr, &r, headerBytes);
    if (read == kUlmarPastLast) {
      if (__atomic_fetch_add(&g_TornTailMessages, 1, __ATOMIC_RELAXED) < kTornTailMessageCap) {
        std::printf("CheckForDeleted: torn list tail at gate %d off %d (end marker past the data) - ending list\n",
                    static_cast<int>(ptr->PageNo), static_cast<int>(ptr->Offset));
        std::fflush(stdout);
      }
      return kHLEndOfList;
    }
    if (read != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
    // q on the record's start, on the page the header was found on.
    q->PageNo = ptr->PageNo;
    q->Offset = ptr->Offset - headerBytes;
    *objectId = r.ObjId;
    // The finisher rewrites a record before it lets go of the slot: when
    // the slot no longer tells, the header is read again and the record
    // treated by what it now says (its state only moves forward).
    auto changed = [&](bool* failed) {
      // The header is read from the store itself: the window's copy no
      // longer stands for the record.
      seen.Drop();
      StorePointer again = FramePointer(q);
      ObjectRecord now = {};
      *failed = File->ReadBytes(&again, &now, headerBytes) != kUlmarOk;
      if (*failed || now.Flags == r.Flags) return false;
      r = now;
      return true;
    };
    uint32_t state = 0;
    bool candidate = false;
    // What the slot of a record still marked as being processed said, for
    // the one-record answer below: the writer asked to commit (and when it
    // ended), or the writer is the reader itself.
    bool writerCommitting = false;
    bool writerIsReader = false;
    int64_t writerEnd = 0;
    for (int32_t look = 0;; ++look) {
      state = r.Flags & 0xFF;
      candidate = false;
      bool failed = false;
      if (mine != nullptr &&
          (static_cast<int64_t>(r.TransTime) > readerStart || static_cast<int64_t>(r.EndTime) > readerStart)) {
        // Written or ended after the reader's transaction began.
      } else if (state == 3 || state == 7) {
      } else if (state == 1) {
        bool running = false;
        {
          if (g_UlmarHLBeforeWriterLook != nullptr) g_UlmarHLBeforeWriterLook(this);
          const uint32_t code = CeWaitForSemaphore(hSem);
          const uint64_t n = r.TransNumber;
          TransactionRecord* w =
              n >= 1 && n <= static_cast<uint64_t>(TxLastNumber) && TxSlots != nullptr ? TxSlots[n - 1] : nullptr;
          const bool slot = w != nullptr && w->Log.StartTime == static_cast<int64_t>(r.TransTime);
          const uint32_t writerState = slot ? w->Log.State : 0;
          (void)CeSetSemaphore(hSem, code);
          uint64_t openedAt = 0;
          running = slot && LookupOpenStore(this, &openedAt) == 1 && r.TransTime >= openedAt &&
                    writerState != kTxCommitAsked && writerState != kTxRollbackAsked;
        }
        if (running) return kHLEndOfList;
        if (look < 3 && changed(&failed)) continue;
        if (failed) return Fail(kHLIoFailed, __LINE__);
        seen.Drop();
      } else if (state == 5) {
        if (g_UlmarHLBeforeWriterLook != nullptr) g_UlmarHLBeforeWriterLook(this);
        const uint32_t code = CeWaitForSemaphore(hSem);
        const uint64_t n = r.TransNumber;
        TransactionRecord* w =
            n >= 1 && n <= static_cast<uint64_t>(TxLastNumber) && TxSlots != nullptr ? TxSlots[n - 1] : nullptr;
        const bool slot = w != nullptr && w->Log.StartTime == static_cast<int64_t>(r.TransTime);
        // The reader's own versions show to it as its own.
        writerCommitting = slot && w->Log.State == kTxCommitAsked;
        writerIsReader = slot && w == mine;
        writerEnd = writerCommitting ? w->Log.EndTime : 0;
        candidate = writerCommitting || writerIsReader;
        (void)CeSetSemaphore(hSem, code);
        if (!candidate && look < 3 && changed(&failed)) continue;
        if (failed) return Fail(kHLIoFailed, __LINE__);
      } else if (r.Flags == 2 || r.Flags == 6) {
        candidate = true;
      }
      break;
    }
    const bool deletion = (r.Flags & kObjFlagDel) != 0;
    // A deletion record has no body: skipping it is skipping its header.
    auto skipRecord = [&]() -> int64_t { return deletion ? static_cast<int64_t>(kHLOk) : skipBody(); };
    if (candidate) {
      int64_t valid = 0;
      const bool settled = r.Flags == kObjCommitted || r.Flags == 6;
      if ((settled || r.Flags == kObjProcessing) && r.VersionGate == 0 && OneRecordOf(listGate, r.ObjId) == 1) {
        // The list holds no other record of the object: the version chain
        // is this record alone, and the reader sees it unless it ended too
        // late for the reader's transaction (as IsValidObject decides). A
        // record the finisher has not yet rewritten takes its end from the
        // committing writer's slot, and a reader's own record shows to it;
        // a commit of many rows leaves them so for a while after it.
        const int64_t firstStart = __atomic_load_n(&FirstTxStart, __ATOMIC_ACQUIRE);
        if (settled || writerCommitting) {
          const int64_t time = settled ? static_cast<int64_t>(r.EndTime) : writerEnd;
          valid = mine == nullptr || time < firstStart || (time <= readerStart && time > 0) ? 1 : 0;
        } else {
          valid = writerIsReader ? 1 : 0;
        }
      } else {
        uint32_t classId = 0;
        uint32_t revision = 0;
        const int64_t checked = IsValidObject(reader, q, r.ObjId, &valid, 1, &classId, &revision);
        seen.Drop();
        if (checked != kHLOk) {
          LastStoreError = checked;
          return checked;
        }
      }
      if (valid == 1) {
        ptr->PageNo = q->PageNo;
        ptr->Offset = q->Offset;
        return kHLOk;
      }
    }
    if (state == 3 || state == 7) continue;
    const int64_t skipped = skipRecord();
    if (state == 1) {
      // A record whose write began and never ended may be cut short: an
      // older engine let a write that could get no page for the rest of a
      // body end with what it had written, and the records after it begin
      // where that piece ends, inside the body its header describes. The
      // next header at or after the body's start tells where the walk goes
      // on; a whole record's next one is where its body ends.
      seen.Drop();
      StorePointer next = FramePointer(q);
      next.Offset += headerBytes;
      const HeaderLook look{headerBytes, r.TransTime};
      const int64_t found = File->SeekBytes(&next, headerBytes, &LooksLikeHeader, &look);
      if (found != kUlmarOk && found != kUlmarPastLast) return Fail(kHLIoFailed, __LINE__);
      if (!RecordStartsAt(ptr, skipped, found == kUlmarOk ? &next : nullptr)) {
        if (__atomic_fetch_add(&g_TornRecordMessages, 1, __ATOMIC_RELAXED) < kTornTailMessageCap) {
          std::printf("CheckForDeleted: torn record of obj %d at gate %d off %d (a write cut short) - %s\n",
                      static_cast<int>(r.ObjId), static_cast<int>(q->PageNo), static_cast<int>(q->Offset),
                      found == kUlmarOk ? "the walk goes on at the next record" : "ending list");
          std::fflush(stdout);
        }
        if (found == kUlmarPastLast) return kHLEndOfList;
        ptr->PageNo = next.PageNo;
        ptr->Offset = next.Offset;
        continue;
      }
      // A whole one may be reported or re-flagged; a torn one keeps its
      // state, by which the walk knows to look for the next header.
      RepairStaleBegin(reader, q, &r);
    }
    if (skipped != kHLOk) return skipped;
  }
}

bool TUlmarHL::RecordStartsAt(StorePointer* at, int64_t skipped, const StorePointer* next) {
  if (skipped != kHLOk) return false;
  StorePointer probe = FramePointer(at);
  if (next == nullptr) return File->IsAtEnd(&probe) == 1;
  // A position at a page's end stands for the record at the next page's start.
  ObjectRecord r = {};
  const uint32_t headerBytes = ObjectRecordBytes();
  if (File->ReadBytes(&probe, &r, headerBytes) != kUlmarOk || File->SkipBack(&probe, headerBytes) != kUlmarOk) {
    return false;
  }
  return probe.PageNo == next->PageNo && probe.Offset == next->Offset;
}

void TUlmarHL::RepairStaleBegin(ListHandle* reader, StorePointer* at, const ObjectRecord* header) {
  const int64_t mode = RepairMode();
  if (mode == 0) return;
  const uint32_t headerBytes = ObjectRecordBytes();
  int32_t phantom = 0;
  StorePointer* again = File->CopyPointer(at);
  ObjectRecord reread = {};
  if (again == nullptr || File->ReadBytes(again, &reread, headerBytes) != kUlmarOk ||
      __builtin_memcmp(&reread, header, headerBytes) != 0) {
    phantom = 1;
  }
  if (again != nullptr) (void)File->ReleasePointer(again);
  if (header->TransTime < kPlausibleFrom || header->TransTime > kPlausibleTo) phantom = 2;
  if (header->ObjId > reader->NextObjId || header->TransNumber >= 0x80000000ULL) phantom = 3;
  if (phantom != 0) {
    std::fprintf(stderr,
                 "[ULM-REPAIR] SKIPPED implausible header (phantom %d) obj %llu at gate %llu off %llu flag 0x%x "
                 "(TransNumber %lu, TransTime %llu): nothing written\n",
                 phantom, static_cast<unsigned long long>(header->ObjId),
                 static_cast<unsigned long long>(at->PageNo), static_cast<unsigned long long>(at->Offset),
                 header->Flags, static_cast<unsigned long>(header->TransNumber),
                 static_cast<unsigned long long>(header->TransTime));
    std::fflush(stderr);
  }
  const bool deletion = (header->Flags & kObjFlagDel) != 0;
  int64_t written = -1;
  if (mode == 1 && phantom == 0) {
    ObjectRecord copy = *header;
    if (deletion) {
      copy.Flags = kObjProcessing | kObjFlagDel;
      copy.TransNumber = 0;
    } else {
      copy.Flags = kObjCanceled;
    }
    written = File->WriteBytes(at, &copy, headerBytes, 0);
  }
  const char* action = written != -1 ? (deletion ? "re-flagged PROCESSING|DEL (delete record)" : "re-flagged CANCELED")
                       : phantom != 0 ? "phantom (not written)"
                                      : "found";
  std::fprintf(stderr,
               "[ULM-REPAIR] %s stale F_OBJ_BEGIN obj %llu at gate %llu off %llu flag 0x%x (TransNumber %lu, "
               "TransTime %llu)%s%d\n",
               action, static_cast<unsigned long long>(header->ObjId), static_cast<unsigned long long>(at->PageNo),
               static_cast<unsigned long long>(at->Offset), header->Flags,
               static_cast<unsigned long>(header->TransNumber), static_cast<unsigned long long>(header->TransTime),
               mode == 1 ? " write=" : " mode=", mode == 1 ? static_cast<int>(written) : 2);
  std::fflush(stderr);
}

int64_t TUlmarHL::ReadCursorClassId(ObjectCursor* cursor, PageWindow* window) {
  const uint32_t headerBytes = ObjectRecordBytes();
  if (cursor->Pointer == nullptr) return Fail(kHLIoFailed, __LINE__);
  // The class id follows the header; the read runs on a copy, so the
  // cursor stays on the record's start.
  StorePointer at = FramePointer(cursor->Pointer);
  uint32_t classId = 0;
  if (File->SkipVia(window, &at, headerBytes) != kUlmarOk || File->ReadVia(window, &at, &classId, 4) != kUlmarOk) {
    return Fail(kHLIoFailed, __LINE__);
  }
  cursor->ClassId = classId;
  return kHLOk;
}

void TUlmarHL::NoteBodyEnd(ObjectCursor* cursor, const StorePointer* end) {
  cursor->BodyStartPage = 0;
  const StorePointer* start = cursor->Pointer;
  if (start == nullptr || end == nullptr) return;
  constexpr uint64_t kPages = uint64_t{1} << 32;
  constexpr uint64_t kOffsets = uint64_t{1} << 16;
  if (start->PageNo == 0 || start->PageNo >= kPages || end->PageNo >= kPages || start->Offset >= kOffsets ||
      end->Offset >= kOffsets) {
    return;
  }
  cursor->BodyStartOffset = static_cast<uint16_t>(start->Offset);
  cursor->BodyEndOffset = static_cast<uint16_t>(end->Offset);
  cursor->BodyEndPage = static_cast<uint32_t>(end->PageNo);
  cursor->BodyStartPage = static_cast<uint32_t>(start->PageNo);
}

int64_t TUlmarHL::StepPastRecord(ObjectCursor* c, StorePointer* q) {
  const uint32_t headerBytes = ObjectRecordBytes();
  // Where the last whole read of the record found its body's end, the step
  // starts there; otherwise it steps over the header and the body.
  const bool noted = c->BodyStartPage != 0 && c->BodyStartPage == c->Pointer->PageNo &&
                     c->BodyStartOffset == c->Pointer->Offset;
  c->BodyStartPage = 0;
  ObjectRecord r;
  ClearRecordTail(&r, headerBytes);
  if (noted) {
    q->PageNo = c->BodyEndPage;
    q->Offset = c->BodyEndOffset;
  } else if (File->ReadBytes(q, &r, headerBytes) != kUlmarOk) {
    return Fail(kHLIoFailed, __LINE__);
  }
  if (!noted && (r.Flags & kObjFlagDel) == 0) {
    uint32_t words[2] = {};
    if (File->ReadBytes(q, words, 8) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
    q->Offset -= 8;
    const uint8_t* t = GetTemplate(words[0], words[1]);
    if (t == nullptr) {
      (void)Error(__LINE__);
      return 0;
    }
    int32_t budget = -1;
    const int64_t skipped = SkipObjectBody(t, q, &budget);
    if (skipped != kHLOk) return Fail(skipped, __LINE__);
  }
  return kHLOk;
}

int64_t TUlmarHL::AdvanceCursor(ObjectCursor** ref) {
  if (File == nullptr || !File->IsOpen()) return Fail(kHLNotOpen, __LINE__);
  ObjectCursor* c = *ref;
  if (c == nullptr) return Fail(kHLBadArgument, __LINE__);
  if (c->Kind == 1) return kHLCursorKind;
  if (c->Pointer == nullptr || c->Pointer->Handle == nullptr) return Fail(kHLIoFailed, __LINE__);
  // The step runs on a pointer in this frame (no other thread sees it); the
  // cursor's own pointer takes its place at the end.
  StorePointer step = FramePointer(c->Pointer);
  StorePointer* q = &step;
  const int64_t past = StepPastRecord(c, q);
  if (past != kHLOk) return past;
  // The thread's window goes on from the last step and to the row's read:
  // a page is copied once for all the records it holds, while nothing
  // changes a page in between.
  PageWindow* window = ThreadWalkWindow();
  uint32_t id = c->ObjNum;
  uint32_t classId = 0;
  bool ended = false;
  CursorWalk* walk = CursorWalkOf(c);
  const int64_t walked = StepToVisible(c->Owner, q, &id, &classId, window, &ended, nullptr, &walk->Pages);
  EndWalkWindowUse(window);
  if (ended) {
    walk->Cursor = nullptr;
    (void)File->ReleasePointer(c->Pointer);
    const uint64_t token = LockObject(c, __LINE__);
    UnchainCursor(c);
    (void)UnlockObject(c, __LINE__, token);
    UlmarNodeFree(c, kNodeCursor);
    *ref = nullptr;
    return walked;
  }
  if (walked != kHLOk) return walked;
  PlaceCursor(c, q->PageNo, q->Offset, id, classId);
  walk->PageNo = q->PageNo;
  walk->Offset = q->Offset;
  return kHLOk;
}

void TUlmarHL::ForgetCursorWalk(const ObjectCursor* cursor) {
  for (CursorWalk& w : t_CursorWalks) {
    if (w.Cursor == cursor) w.Cursor = nullptr;
  }
}

int64_t TUlmarHL::StepToVisible(ListHandle* reader, StorePointer* q, uint32_t* id, uint32_t* classId,
                                PageWindow* window, bool* ended, WindowLook* look,
                                store_detail::WalkPageWatch* pages) {
  if (look == nullptr) {
    WindowLook own;
    return StepToVisible(reader, q, id, classId, window, ended, &own, pages);
  }
  *ended = false;
  IntegrityFailed = 0;
  WindowLook& seen = *look;
  int64_t walked = CheckForDeleted(reader, q, id, window, &seen, pages);
  if (IntegrityFailed != 0) {
    walked = kHLCheckFailed;
    LastStoreError = kHLCheckFailed;
  }
  if (walked != kHLOk) {
    if (walked != kHLEndOfList) (void)Error(__LINE__);
    *ended = true;
    return walked;
  }
  // Short of the page's data end the step leaves q where it is.
  if (!seen.Gives(q, 1, true) && File->StepToNextPageVia(window, q) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  if (classId == nullptr) return kHLOk;
  // The class id follows the header; it is read on a copy, so q stays on
  // the record's start.
  StorePointer at = FramePointer(q);
  if (seen.Skip(File, &at, ObjectRecordBytes()) != kUlmarOk || seen.Read(File, &at, classId, 4) != kUlmarOk) {
    (void)Fail(kHLIoFailed, __LINE__);
    return kHLIoFailed;
  }
  return kHLOk;
}

void TUlmarHL::PlaceCursor(ObjectCursor* c, uint64_t pageNo, uint64_t offset, uint32_t objectId, uint32_t classId) {
  c->Pointer->PageNo = pageNo;
  c->Pointer->Offset = offset;
  c->ObjNum = objectId;
  c->ClassId = classId;
  c->BodyStartPage = 0;
}

int64_t TUlmarHL::OpenCursor(ListHandle* handle, ObjectCursor** out, uint32_t objectId, void* key,
                             uint32_t* classId, uint32_t* revision) {
  {
    const uint32_t code = CeWaitForSemaphore(hSem);
    const bool open = File != nullptr && File->IsOpen();
    if (!open) (void)Fail(kHLNotOpen, __LINE__);
    (void)CeSetSemaphore(hSem, code);
    if (!open) return kHLNotOpen;
  }
  *out = nullptr;
  if (handle == nullptr) return kHLBadArgument;
  if (HasListPage(handle) == 0) return kHLEndOfList;
  if (!KeyAllowed(handle->Access->Page, key)) return kUlmarMarked;
  StorePointer* p = File->NewPointerAtStart(handle->Access->Page);
  if (p == nullptr) return Fail(kHLNoMemory, __LINE__);
  auto drop = [&](int64_t status) {
    (void)File->ReleasePointer(p);
    return status;
  };
  ListHeader header = {};
  const bool hadIndex = handle->IndexGate != 0;
  if (File->ReadBytes(p, &header, ListHeaderBytes()) != kUlmarOk) return drop(Fail(kHLIoFailed, __LINE__));
  if (!hadIndex || handle->IndexPage == nullptr) {
    const uint64_t token = LockHandle(handle);
    if (handle->IndexGate == 0) handle->IndexGate = header.IndexGate;
    if (handle->IndexPage == nullptr) handle->IndexPage = File->OpenObject(handle->IndexGate, PageCtx);
    (void)UnlockHandle(handle, token);
    if (handle->IndexPage == nullptr) return drop(Fail(kHLNoPointer, __LINE__));
  }
  handle->NextObjId = header.NextObjId;
  uint32_t scratchClass = 0;
  uint32_t scratchRevision = 0;
  if (classId == nullptr) classId = &scratchClass;
  if (revision == nullptr) revision = &scratchRevision;
  uint32_t found = objectId;
  int64_t r = kHLOk;
  if (objectId == 0) {
    PrepareListVersions(handle->Access->Page->FirstPage, header, p);
    r = CheckForDeleted(handle, p, &found);
    *classId = 0xFFFFFFFF;
    *revision = 0;
  } else {
    int64_t valid = 0;
    r = IsValidObject(handle, p, objectId, &valid, 0, classId, revision);
    if (r == kHLOk && valid == 0) r = kHLEndOfList;
  }
  if (r == kHLEndOfList) return drop(kHLEndOfList);
  if (r != kHLOk) {
    (void)Error(__LINE__);
    LastStoreError = r;
    return drop(r);
  }
  auto* c = static_cast<ObjectCursor*>(UlmarNodeAlloc(kNodeCursor));
  if (c == nullptr) return drop(Fail(kHLNoMemory, __LINE__));
  const uint64_t token = LockList(handle->Access, __LINE__);
  c->Owner = handle;
  c->Pointer = p;
  c->Binding = handle->Binding;
  c->ObjNum = found;
  c->BodyStartPage = 0;
  ChainCursor(c);
  (void)UnlockList(handle->Access, __LINE__, token);
  *out = c;
  return kHLOk;
}

int64_t TUlmarHL::OpenCursorWithClass(ListHandle* handle, ObjectCursor** out, uint32_t objectId, void* key) {
  uint32_t classId = 0;
  uint32_t revision = 0;
  const int64_t opened = OpenCursor(handle, out, objectId, key, &classId, &revision);
  if (opened != kHLOk) return opened;
  // The search by id has read the class id of the version it found (the
  // words after that version's header), which is what a second read from
  // the cursor's record would give.
  if (objectId != 0) {
    (*out)->ClassId = classId;
    return kHLOk;
  }
  return ReadCursorClassId(*out);
}

int64_t TUlmarHL::OpenFirstCursorWithClass(ListHandle* handle, ObjectCursor** out, void* key) {
  uint32_t classId = 0;
  uint32_t revision = 0;
  const int64_t opened = OpenCursor(handle, out, 0, key, &classId, &revision);
  if (opened != kHLOk) return opened;
  if (*out == nullptr) return kHLEndOfList;
  return ReadCursorClassId(*out);
}

}  // namespace zav
