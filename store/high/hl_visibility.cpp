// Which version of an object a reader sees. Every change appends a version
// in front of the object's older ones (the list index names the newest);
// the walk down that chain classifies each version by its state word and,
// for versions of transactions not yet finished, by the transaction's slot,
// and keeps the one the reader's transaction sees.
#include <cstdio>

#include "memory/memory.h"
#include "platform/processes/process_services.h"
#include "store/base/store_internal.h"
#include "store/high/ulmar_hl.h"

namespace zav {

namespace {

constexpr uint64_t kChainStepLimit = 1000000;
constexpr int64_t kChainMessageCap = 200;
int64_t g_SelfLinkMessages = 0;
int64_t g_StepLimitMessages = 0;

bool Visible(uint32_t state) { return state == 2 || state == 6 || state == 3 || state == 7; }
bool Live(uint32_t state) { return state == 2 || state == 6; }

}  // namespace

void (*g_UlmarHLBeforeWriterLook)(TUlmarHL*) = nullptr;

int64_t TUlmarHL::IsValidObject(ListHandle* reader, StorePointer* at, uint32_t objectId, int64_t* valid,
                                int64_t exact, uint32_t* classId, uint32_t* revision) {
  *valid = 0;
  IndexCursor c = {};
  uint64_t key = objectId;
  const uint8_t widths[1] = {0};
  c.FirstBit = 0;
  c.KeyBits = 32;
  c.KeyWords = 1;
  c.KeyUnits = 1;
  c.Mode = 0;
  c.WordWidths = widths;
  c.Key = &key;
  c.ValueGate = at->PageNo;
  c.ValueOffset = static_cast<uint32_t>(at->Offset);
  c.IndexPage = reader->IndexPage;
  if (c.IndexPage == nullptr) return Fail(kHLIoFailed, __LINE__);
  // The search's pointer lives in the cursor on this frame too: one taken
  // from the node pool and quarantined per search was a good part of an
  // open by id.
  c.OwnPointer = 1;
  // The leaf of a one-word key lives on the stack: a walk asks this for
  // every row, and a heap block taken and given back each time was a
  // good part of its cost. The index keeps a buffer of the leaf's size.
  uint8_t leaf[24 + 4] = {};
  c.LeafBuffer = leaf;
  c.LeafBufferSize = sizeof leaf;
  if (at->Handle == nullptr) return Fail(kHLNoMemory, __LINE__);
  // The chain's walk runs on a pointer in this frame: a reader asks this for
  // many rows, and no other thread sees the pointer.
  StorePointer chain = FramePointer(at);
  StorePointer* h = &chain;
  auto freeLeaf = [&] {
    if (c.LeafBuffer != nullptr && c.LeafBuffer != leaf) (void)FreeS(c.LeafBuffer);
    c.LeafBuffer = nullptr;
  };
  // The search and the reads of the id's versions under one hold of the
  // store's semaphore (each takes it only where the caller does not hold
  // it), given back before a look at a writer's transaction, which takes
  // this store's own semaphore and may stop at a test's hook.
  store_detail::HeldSem held(File->hSem);
  const int64_t found = IndexFind(&c);
  ReleaseIndexPointer(&c);
  if (found != kHLOk) {
    (void)Error(__LINE__);
    freeLeaf();
    return LastStoreError;
  }
  if (c.Result == 0 || c.Result == 3 || c.LeafBuffer == nullptr) {
    freeLeaf();
    return kHLOk;
  }
  uint64_t gate = 0;
  uint32_t offset = 0;
  __builtin_memcpy(&gate, c.LeafBuffer, 8);
  __builtin_memcpy(&offset, c.LeafBuffer + 8, 4);
  freeLeaf();
  h->PageNo = gate;
  h->Offset = offset;

  const uint32_t headerBytes = ObjectRecordBytes();
  TransactionRecord* mine = reader->Binding;
  const int64_t readerStart = mine == nullptr ? 0 : mine->Log.StartTime;
  const int64_t firstStart = __atomic_load_n(&FirstTxStart, __ATOMIC_ACQUIRE);
  uint64_t bestGate = 0;
  uint64_t bestOffset = 0;
  uint32_t bestState = 0;
  int64_t bestTime = 0;
  bool ownTaken = false;
  uint64_t steps = 0;
  auto readFailed = [&](int64_t site) {
    return Fail(kHLIoFailed, site);
  };
  // A leaf that names no record of the object (past the list's end, or
  // where later records now lie) is what an older engine left when a kill
  // came after its write of the leaf and before the write of the version it
  // names: that version never reached the file, and the newest record of
  // the object the list holds heads its chain instead.
  bool headChecked = false;
  for (;;) {
    const uint64_t cGate = h->PageNo;
    const uint64_t cOffset = h->Offset;
    if (cGate == 0) break;
    ObjectRecord r = {};
    const bool read = File->ReadBytes(h, &r, headerBytes) == kUlmarOk;
    if (!headChecked) {
      headChecked = true;
      if (!read || r.ObjId != objectId) {
        held.Give();
        uint64_t newest = 0;
        uint64_t newestOffset = 0;
        const StoreHandle* list = reader->Access != nullptr ? reader->Access->Page : nullptr;
        if (list == nullptr || list == NoHandle() ||
            FindNewestRecord(reader->Access->Page, objectId, &newest, &newestOffset) != kHLOk) {
          return readFailed(__LINE__);
        }
        h->PageNo = newest;
        h->Offset = newestOffset;
        continue;
      }
    }
    if (!read) return readFailed(__LINE__);
    uint32_t state = r.Flags;
    auto time = static_cast<int64_t>(r.EndTime);
    bool own = false;
    if ((r.Flags & 5) == 5) {
      held.Give();
      if (g_UlmarHLBeforeWriterLook != nullptr) g_UlmarHLBeforeWriterLook(this);
      bool settled = false;
      const uint32_t code = CeWaitForSemaphore(hSem);
      const uint64_t n = r.TransNumber;
      TransactionRecord* writer =
          n >= 1 && n <= static_cast<uint64_t>(TxLastNumber) && TxSlots != nullptr ? TxSlots[n - 1] : nullptr;
      // The slot's transaction wrote the version only when its start time
      // is the version's: a slot the log no longer shows taken (its record
      // lost, or cut as a torn tail) is taken again, and its number then
      // names the new transaction, the reader's own among them.
      if (writer != nullptr && writer->Log.StartTime == static_cast<int64_t>(r.TransTime)) {
        const uint32_t classified = (r.Flags & kObjFlagDel) != 0 ? kObjCommittedDelete : kObjCommitted;
        if (writer->Log.State == kTxCommitAsked) {
          state = classified;
          time = writer->Log.EndTime;
          settled = true;
        } else if (writer == mine) {
          state = classified;
          own = true;
          settled = true;
        }
      }
      (void)CeSetSemaphore(hSem, code);
      // The finisher rewrites a record before it lets go of the slot: a
      // slot that no longer tells may mean the header has its final state.
      if (!settled) {
        ObjectRecord now = {};
        if (File->SkipBack(h, headerBytes) != kUlmarOk || File->ReadBytes(h, &now, headerBytes) != kUlmarOk) {
          return readFailed(__LINE__);
        }
        if ((now.Flags & 5) != 5) {
          state = now.Flags;
          time = static_cast<int64_t>(now.EndTime);
        }
      }
    }
    if (Visible(state)) {
      bool take = false;
      if (own) {
        take = !ownTaken;
      } else if (!ownTaken) {
        const bool eligible =
            mine == nullptr || time < firstStart || (time <= readerStart && bestTime < time);
        take = eligible && (bestTime == 0 || bestTime < time);
      }
      if (take) {
        if (Live(state)) {
          uint32_t words[2] = {};
          if (File->ReadBytes(h, words, 8) != kUlmarOk) return readFailed(__LINE__);
          *classId = words[0];
          *revision = words[1];
        }
        bestGate = cGate;
        bestOffset = cOffset;
        bestState = state;
        bestTime = time;
        if (own) ownTaken = true;
      }
    }
    if (r.VersionGate == 0) break;
    if (r.VersionGate == cGate && r.VersionOffset == cOffset) {
      if (__atomic_fetch_add(&g_SelfLinkMessages, 1, __ATOMIC_RELAXED) < kChainMessageCap) {
        std::fprintf(stderr,
                     "IsValidObject: self-referencing version chain at ObjId %lu (gate %lu) list=%lu pgate=%lu "
                     "tid=%ld - treating as end of chain\n",
                     static_cast<unsigned long>(objectId), static_cast<unsigned long>(cGate),
                     static_cast<unsigned long>(reader->AnchorFieldCount),
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(reader->AnchorPage)),
                     static_cast<long>(platform_gettid()));
        std::fflush(stderr);
      }
      break;
    }
    if (++steps > kChainStepLimit) {
      if (__atomic_fetch_add(&g_StepLimitMessages, 1, __ATOMIC_RELAXED) < kChainMessageCap) {
        std::fprintf(stderr,
                     "IsValidObject: version chain exceeded %lu steps at ObjId %lu list=%lu pgate=%lu tid=%ld - "
                     "treating as end of chain\n",
                     static_cast<unsigned long>(kChainStepLimit), static_cast<unsigned long>(objectId),
                     static_cast<unsigned long>(reader->AnchorFieldCount),
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(reader->AnchorPage)),
                     static_cast<long>(platform_gettid()));
        std::fflush(stderr);
      }
      break;
    }
    h->PageNo = r.VersionGate;
    h->Offset = r.VersionOffset;
  }
  if (bestGate != 0 && bestState != 3 && bestState != 7) {
    if (exact == 0) {
      *valid = 1;
      at->PageNo = bestGate;
      at->Offset = bestOffset;
    } else if (bestGate == at->PageNo && bestOffset == at->Offset) {
      *valid = 1;
    } else {
      // A position at a page's end stands for the record at the next page's start.
      h->PageNo = at->PageNo;
      h->Offset = at->Offset;
      ObjectRecord r = {};
      if (File->ReadBytes(h, &r, headerBytes) == kUlmarOk && File->SkipBack(h, headerBytes) == kUlmarOk) {
        *valid = bestGate == h->PageNo && bestOffset == h->Offset ? 1 : 0;
      }
    }
  }
  return kHLOk;
}

bool TUlmarHL::RecordOfObjectAt(const StorePointer* on, uint32_t objectId, uint64_t gate, uint64_t offset) {
  // A pointer in this frame: a writer asks this for every new version.
  StorePointer probe = FramePointer(on);
  probe.PageNo = gate;
  probe.Offset = offset;
  ObjectRecord r = {};
  return File->ReadBytes(&probe, &r, ObjectRecordBytes()) == kUlmarOk && r.ObjId == objectId;
}

int64_t TUlmarHL::FindNewestRecord(StoreHandle* list, uint32_t objectId, uint64_t* gate, uint64_t* offset,
                                   uint64_t stopGate, uint64_t stopOffset) {
  *gate = 0;
  *offset = 0;
  StorePointer* p = File->NewPointer(list);
  if (p == nullptr) return Fail(kHLNoMemory, __LINE__);
  const uint32_t headerBytes = ObjectRecordBytes();
  int64_t status = File->SkipForward(p, ListHeaderBytes()) == kUlmarOk ? kHLOk : kHLIoFailed;
  // A damaged link that brings the walk back to a page it left fails it.
  store_detail::WalkPageWatch pages(p->PageNo);
  while (status == kHLOk && File->IsAtEnd(p) == 0) {
    if (pages.CameBack(p->PageNo)) {
      status = kHLIoFailed;
      break;
    }
    ObjectRecord r;
    ClearRecordTail(&r, headerBytes);
    if (File->ReadBytes(p, &r, headerBytes) != kUlmarOk) {
      status = kHLIoFailed;
      break;
    }
    // A read never splits its bytes over two pages: the header lies just
    // before the pointer.
    if (p->PageNo == stopGate && p->Offset - headerBytes == stopOffset) break;
    if (r.ObjId == objectId) {
      *gate = p->PageNo;
      *offset = p->Offset - headerBytes;
    }
    // A deletion has no body: marked while open, state 3 or 7 once ended.
    const uint32_t state = r.Flags & 0xFF;
    if ((r.Flags & kObjFlagDel) != 0 || state == 3 || state == 7) continue;
    uint32_t words[2] = {};
    if (File->ReadBytes(p, words, 8) != kUlmarOk) {
      status = kHLIoFailed;
      break;
    }
    p->Offset -= 8;
    const uint8_t* t = GetTemplate(words[0], words[1]);
    int32_t budget = -1;
    if (t == nullptr || SkipObjectBody(t, p, &budget) != kHLOk) status = kHLIoFailed;
  }
  (void)File->ReleasePointer(p);
  if (status != kHLOk) return Fail(status, __LINE__);
  return kHLOk;
}

}  // namespace zav
