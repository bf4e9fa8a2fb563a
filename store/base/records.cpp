// Object records: a write opened on a pointer (BeginAtomObject), records
// appended whole within one page each (WriteRecord) and committed by
// EndWrite; and the operations on a single page or a whole chain beside
// them: a chain moved under another key, the first index page, the
// reference count and mark of a list atom, one-page blocks and the chain
// value.
//
// A page pointer from the page cache is good only until the next page is
// read (that read may evict it), so a page is read again before each change.
#include <cstring>

#include "memory/memory.h"
#include "store/base/gates.h"
#include "store/base/handles.h"
#include "store/base/store_internal.h"
#include "text/printf.h"

namespace zav {

using namespace store_detail;

namespace {

void* const kRawKey = reinterpret_cast<void*>(~uintptr_t{0});
constexpr uint64_t kWalkLimit = 1000000;
constexpr uint64_t kPlainRecordMax = kPlainPageLimit - kObjectNextDataStart;   // 3982
constexpr uint64_t kKeyedRecordMax = kSealedPageLimit - kObjectNextDataStart;  // 3950

// The fields of an object chain's page that records use.
struct __attribute__((packed)) RecordPage {
  StorePage Common;
  uint16_t UsedEnd;
  uint16_t PendingEnd;
  uint16_t StartSkip;  // a further page; the first page's LastPage begins here
};
static_assert(sizeof(RecordPage) == 114);

bool Committed(uint8_t flags) { return flags == kPageFlagStable || flags == kPageFlagOld; }

}  // namespace

namespace store_detail {

bool CommittedFlags(uint8_t flags) { return Committed(flags); }

int64_t BlockStaleSuccessor(TUlmar* store, uint64_t page, void* key) {
  if (page == 0) return kUlmarOk;
  auto* p = static_cast<StorePage*>(store->ReadCPage(page, key));
  if (p == nullptr || !Committed(p->Flags)) return kUlmarOk;  // the roll-forward stops there anyway
  p->Flags = kPageFlagAllocated;
  const int64_t written = store->WriteCPage(page, key, 0);
  if (written != kUlmarOk) (void)store->Error(__LINE__);
  return written;
}

}  // namespace store_detail

int64_t TUlmar::BeginAtomObject(StorePointer* pointer) {
  if (pointer == nullptr || pointer->Handle == nullptr) return Fail(kUlmarBadArgument, __LINE__);
  StoreHandle* h = pointer->Handle;
  void* key = h->Key;
  HeldSem held(hSem);
  auto release = [&](int64_t status) {
    held.Give();
    return status;
  };
  auto readFail = [&](int64_t site) {
    (void)Error(site);
    return release(ReadFailure());
  };
  auto first = [&]() { return static_cast<ObjectFirstPage*>(ReadCPage(h->FirstPage, key)); };
  auto page = [&](uint64_t n) { return static_cast<RecordPage*>(ReadCPage(n, key)); };
  auto writeFirst = [&](int64_t site) -> int64_t {
    const int64_t written = WriteCPage(h->FirstPage, key, 0);
    if (written != kUlmarOk) (void)Fail(written, site);
    return written;
  };
  if (h->WriteMark != nullptr && h->WriteMark != pointer) return release(FailQuiet(kUlmarMarkHeld));
  if (h->WriteMark != pointer) {
    ObjectFirstPage* f = first();
    if (f == nullptr) return readFail(__LINE__);
    uint64_t lastPage = f->LastPage;
    pointer->PageNo = lastPage;
    pointer->Offset = f->LastEnd;
    if (lastPage != h->FirstPage) {
      RecordPage* last = page(lastPage);
      if (last == nullptr) return readFail(__LINE__);
      if (last->Common.PrevPage == 0) {
        // Torn end: the last page names no page before it. Walk the chain
        // to see whether it reaches that page at all.
        const uint64_t oldLast = lastPage;
        uint64_t reached = h->FirstPage;
        uint64_t steps = 0;
        bool met = false;
        const RecordPage* cur = page(h->FirstPage);
        while (cur != nullptr && cur->Common.NextPage != 0 && steps < kWalkLimit) {
          const uint64_t next = cur->Common.NextPage;
          if (next == oldLast) met = true;
          reached = next;
          cur = page(next);
          ++steps;
        }
        if (!met && cur != nullptr) {
          const RecordPage* end = page(reached);
          const uint64_t usedEnd = end == nullptr ? 0 : end->UsedEnd;
          ObjectFirstPage* again = end == nullptr ? nullptr : first();
          if (again != nullptr) {
            (void)PrintfStdout(
                "WARN [T499b] BeginAtomObject: torn end marker on atom %d: old LastPage %d is not "
                "on its chain (PrevPage 0); the chain ends at %d off %d (%d pages walked) - "
                "repointed\n",
                static_cast<int64_t>(h->FirstPage), static_cast<int64_t>(oldLast),
                static_cast<int64_t>(reached), static_cast<int64_t>(usedEnd),
                static_cast<int64_t>(steps));
            again->LastPage = reached;
            again->LastEnd = static_cast<uint16_t>(usedEnd);
            if (const int64_t w = writeFirst(__LINE__); w != kUlmarOk) return release(w);
            pointer->PageNo = reached;
            pointer->Offset = usedEnd;
            lastPage = reached;
          }
        }
      }
      last = page(lastPage);
      if (lastPage != h->FirstPage && last != nullptr && last->Common.Flags == kPageFlagOld) {
        // Committed data whose end the first page does not name yet.
        const uint16_t usedEnd = last->UsedEnd;
        f = first();
        if (f == nullptr) return readFail(__LINE__);
        f->LastEnd = usedEnd;
        if (const int64_t w = writeFirst(__LINE__); w != kUlmarOk) return release(w);
        last = page(lastPage);
        if (last == nullptr) return readFail(__LINE__);
        last->Common.Flags = kPageFlagStable;
        const int64_t w = WriteCPage(lastPage, key, 0);
        if (w != kUlmarOk) return release(Fail(w, __LINE__));
        // The write goes on at the end just named, not over the data before it.
        pointer->Offset = usedEnd;
      }
    }
    // Roll forward over pages an interrupted commit already made stable.
    f = first();
    if (f == nullptr) return readFail(__LINE__);
    const RecordPage* at = page(f->LastPage);
    uint64_t farthest = 0;
    uint64_t farthestEnd = 0;
    bool whole = false;
    for (uint64_t steps = 0; at != nullptr && steps < kWalkLimit; ++steps) {
      const uint64_t next = at->Common.NextPage;
      if (next == 0) {
        whole = true;
        break;
      }
      const RecordPage* np = page(next);
      if (np == nullptr || !Committed(np->Common.Flags)) {
        // A link from the chain's own stable pages to one that is not
        // stable: a page the chain let go ends a whole run as its last
        // link does; any other (a page never written, or one still free)
        // is a page a power loss lost, and the record that runs onto it
        // may be cut short.
        whole = np != nullptr && np->Common.Type == kPageObjectNext && np->Common.Flags == kPageFlagAllocated &&
                np->Common.OwnerWordA == at->Common.OwnerWordA && np->Common.OwnerWordB == at->Common.OwnerWordB;
        break;
      }
      farthest = next;
      farthestEnd = np->UsedEnd;
      at = np;
    }
    // Only a whole run of stable pages is rolled over: the records of one
    // that stops at a lost page may end on bytes never written, and the
    // write goes on at the named end instead, taking its linked pages over.
    if (!whole) farthest = 0;
    if (farthest != 0) {
      f = first();
      if (f == nullptr) return readFail(__LINE__);
      f->LastPage = farthest;
      f->LastEnd = static_cast<uint16_t>(farthestEnd);
      if (const int64_t w = writeFirst(__LINE__); w != kUlmarOk) return release(w);
      pointer->PageNo = farthest;
      pointer->Offset = farthestEnd;
    }
    h->WriteMark = pointer;
  }
  (void)release(kUlmarOk);
  h->WriteStartPage = pointer->PageNo;
  h->WriteStartOff = pointer->Offset;
  return kUlmarOk;
}

int64_t TUlmar::WriteRecord(StorePointer* pointer, const void* bytes, uint64_t n) {
  if (pointer == nullptr || pointer->Handle == nullptr) return Fail(kUlmarBadArgument, __LINE__);
  StoreHandle* h = pointer->Handle;
  if (h->WriteMark == nullptr) return FailQuiet(kUlmarNoWriteMark);
  if (h->WriteMark != pointer) return FailQuiet(kUlmarMarkHeld);
  void* key = h->Key;
  HeldSem held(hSem);
  auto page = [&](uint64_t p) { return static_cast<RecordPage*>(ReadCPage(p, key)); };
  auto readFail = [&](int64_t site) {
    (void)Error(site);
    return ReadFailure();
  };
  if (page(pointer->PageNo) == nullptr) return readFail(__LINE__);
  if (n > (key != nullptr ? kKeyedRecordMax : kPlainRecordMax)) return FailQuiet(kUlmarOutOfRange);
  const uint64_t usable = key != nullptr ? kSealedPageLimit : kPlainPageLimit;
  if (pointer->Offset + n > usable) {
    const uint64_t from = pointer->PageNo;
    uint64_t next = page(from)->Common.NextPage;
    bool fresh = next == 0;
    if (!fresh) {
      // A page linked after the committed end is taken over. What follows
      // it belongs to an earlier life of the chain: a roll-forward from the
      // new end must not reach it. A link to a page the file does not map
      // (a power loss kept the link and lost the gate page that mapped the
      // page) is no page to take: the chain gets a new one.
      UlmarLastStatus = kUlmarOk;
      const RecordPage* taken = page(next);
      if (taken == nullptr && UlmarLastStatus != kUlmarOk) return readFail(__LINE__);
      if (taken == nullptr) {
        fresh = true;
      } else {
        const int64_t blocked = BlockStaleSuccessor(this, taken->Common.NextPage, key);
        if (blocked != kUlmarOk) return blocked;
      }
    }
    if (fresh) {
      next = AllocPage();
      if (next == 0) {
        (void)Error(__LINE__);  // the allocator's status stands
        return UlmarLastStatus;
      }
      RecordPage* cur = page(from);
      if (cur == nullptr) return readFail(__LINE__);
      cur->Common.NextPage = next;
      const int64_t w = WriteCPage(from, key, 0);
      if (w != kUlmarOk) return Fail(w, __LINE__);
    }
    if (h->WriteStartPage == pointer->PageNo && h->WriteStartOff == pointer->Offset) {
      h->WriteStartPage = next;
      h->WriteStartOff = kObjectNextDataStart;
    }
    const RecordPage* left = page(from);
    if (left == nullptr) return readFail(__LINE__);
    const uint64_t ownerA = left->Common.OwnerWordA;
    const uint64_t ownerB = left->Common.OwnerWordB;
    RecordPage* np = page(next);
    if (np == nullptr) return readFail(__LINE__);
    np->Common.Type = kPageObjectNext;
    np->Common.PrevPage = from;
    // A page taken from the free chain reads as the file holds it once its
    // cleared copy has left the cache: its link to the next free page must
    // not become the chain's.
    if (fresh) np->Common.NextPage = 0;
    np->Common.OwnerWordA = ownerA;
    np->Common.OwnerWordB = ownerB;
    np->UsedEnd = kObjectNextDataStart;
    np->StartSkip = 0;  // the record starts at the data start
    pointer->PageNo = next;
    pointer->Offset = kObjectNextDataStart;
  }
  RecordPage* target = page(pointer->PageNo);
  if (target == nullptr) return readFail(__LINE__);
  std::memcpy(reinterpret_cast<uint8_t*>(target) + pointer->Offset, bytes, n);
  target->PendingEnd = static_cast<uint16_t>(pointer->Offset + n);
  // The record and the header (its pending end, a new page's links) are
  // all this write changed.
  const int64_t written = WriteCPageSpan(pointer->PageNo, key, pointer->WriteFlags, pointer->Offset, n);
  if (written != kUlmarOk) return Fail(written, __LINE__);
  pointer->Offset += n;
  return kUlmarOk;
}

int64_t TUlmar::WriteRecords(StorePointer* pointer, const uint8_t* bytes, const uint32_t* lengths, uint64_t count) {
  if (pointer == nullptr || pointer->Handle == nullptr) return Fail(kUlmarBadArgument, __LINE__);
  StoreHandle* h = pointer->Handle;
  uint64_t total = 0;
  for (uint64_t i = 0; i < count; ++i) total += lengths[i];
  void* key = h->Key;
  const uint64_t usable = key != nullptr ? kSealedPageLimit : kPlainPageLimit;
  if (count > 1 && total != 0 && h->WriteMark == pointer && pointer->Offset + total <= usable) {
    // Every record fits where the one before it ends, on this page: the
    // page takes them all, and the pending end the last one's.
    HeldSem held(hSem);
    auto* target = static_cast<RecordPage*>(ReadCPage(pointer->PageNo, key));
    if (target == nullptr) {
      (void)Error(__LINE__);
      return ReadFailure();
    }
    std::memcpy(reinterpret_cast<uint8_t*>(target) + pointer->Offset, bytes, total);
    target->PendingEnd = static_cast<uint16_t>(pointer->Offset + total);
    const int64_t written = WriteCPageSpan(pointer->PageNo, key, pointer->WriteFlags, pointer->Offset, total);
    if (written != kUlmarOk) return Fail(written, __LINE__);
    pointer->Offset += total;
    return kUlmarOk;
  }
  for (uint64_t i = 0; i < count; ++i) {
    if (lengths[i] == 0) continue;
    const int64_t written = WriteRecord(pointer, bytes, lengths[i]);
    if (written != kUlmarOk) return written;
    bytes += lengths[i];
  }
  return kUlmarOk;
}

int64_t TUlmar::ChangeChainKey(StoreHandle* handle, void* key) {
  if (handle == nullptr || handle == NoHandle()) return Fail(kUlmarBadArgument, __LINE__);
  void* oldKey = handle->Key;
  HeldSem held(hSem);
  const auto* first = static_cast<const StorePage*>(ReadCPage(handle->FirstPage, oldKey));
  if (first == nullptr) return ReadFailure();
  // A plain one-page chain is sealed where it is; a page already under a
  // key is copied like a longer chain, since its cached copy keeps its key.
  if (first->NextPage == 0 && oldKey == nullptr) {
    const int64_t written = WriteCPage(handle->FirstPage, key, 0);
    if (written != kUlmarOk) return Fail(written, __LINE__);
    handle->Key = key;
    return kUlmarOk;
  }
  const uint64_t oldLast = reinterpret_cast<const ObjectFirstPage*>(first)->LastPage;
  const uint64_t firstCopy = AllocPage();
  if (firstCopy == 0) {
    (void)Error(__LINE__);
    return UlmarLastStatus;
  }
  if (ReadCPage(firstCopy, nullptr) == nullptr) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  uint8_t* image = TakePages(1);
  if (image == nullptr) return Fail(kUlmarNoMemory, __LINE__);
  auto done = [&](int64_t status) {
    WipeAndReleasePages(image, 1);
    return status;
  };
  uint64_t source = handle->FirstPage;
  uint64_t copy = firstCopy;
  uint64_t prevCopy = 0;
  uint64_t lastCopy = 0;
  while (source != 0) {
    const auto* p = static_cast<const uint8_t*>(ReadCPage(source, oldKey));
    if (p == nullptr) {
      (void)Error(__LINE__);
      return done(ReadFailure());
    }
    StrUtil.MemCopy(image, p, kStorePageBytes);
    auto* head = reinterpret_cast<StorePage*>(image);
    const uint64_t next = head->NextPage;
    uint64_t nextCopy = 0;
    if (next != 0) {
      nextCopy = AllocPage();
      if (nextCopy == 0) {
        (void)Error(__LINE__);
        return done(UlmarLastStatus);
      }
    }
    if (source == oldLast) lastCopy = copy;
    // Links name the numbers the copies have once the first one is
    // exchanged into the chain's first page number.
    head->PrevPage = prevCopy == firstCopy ? handle->FirstPage : prevCopy;
    head->NextPage = nextCopy;
    head->SelfPage = copy;
    // The cache's own bits stay behind; the sealing sets its bits itself.
    head->Flags = static_cast<uint8_t>(head->Flags &
                                       ~(kPageFlagEncrypted | kPageFlagOpened | kPageFlagDirty));
    auto* target = static_cast<uint8_t*>(ReadCPage(copy, nullptr));
    if (target == nullptr) {
      (void)Error(__LINE__);
      return done(ReadFailure());
    }
    if (next == 0 && lastCopy == 0) lastCopy = copy;
    StrUtil.MemCopy(target, image, kStorePageBytes);
    const int64_t written = WriteCPage(copy, key, 0);
    if (written != kUlmarOk) return done(Fail(written, __LINE__));
    prevCopy = copy;
    copy = nextCopy;
    source = next;
  }
  // The first copy names the copy of the committed last page, under the
  // number that copy keeps.
  (void)done(kUlmarOk);
  auto* head = static_cast<ObjectFirstPage*>(ReadCPage(firstCopy, key));
  if (head == nullptr) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  if (head->Common.Type == kPageObjectFirst) {
    head->LastPage = lastCopy == firstCopy ? handle->FirstPage : lastCopy;
    const int64_t written = WriteCPage(firstCopy, key, 0);
    if (written != kUlmarOk) return Fail(written, __LINE__);
  }
  const int64_t exchanged = ExchangePages(handle->FirstPage, firstCopy, 1);
  if (exchanged != kUlmarOk) return Fail(exchanged, __LINE__);
  for (uint64_t old = firstCopy; old != 0;) {
    const auto* p = static_cast<const StorePage*>(ReadCPage(old, kRawKey));
    if (p == nullptr) {
      (void)Error(__LINE__);
      return ReadFailure();
    }
    const uint64_t next = p->NextPage;
    const int64_t freed = FreePage(old, 1);
    if (freed != kUlmarOk) return Fail(freed, __LINE__);
    old = next;
  }
  handle->Key = key;
  return kUlmarOk;
}

int64_t TUlmar::AddIndexPage(uint64_t page, void* key) {
  HeldSem held(hSem);
  auto atom = [&]() { return static_cast<ListPage*>(ReadCPage(page, key)); };
  const ListPage* a = atom();
  if (a == nullptr) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  if (a->IndexPage != 0) return Fail(kUlmarHasIndex, __LINE__);
  const uint64_t ownerA = a->Common.OwnerWordA;
  const uint64_t ownerB = a->Common.OwnerWordB;
  const uint64_t index = AllocPage();
  if (index == 0) {
    (void)Error(__LINE__);
    return UlmarLastStatus;
  }
  auto* ip = static_cast<StorePage*>(ReadCPage(index, nullptr));
  if (ip == nullptr) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  ip->OwnerWordA = ownerA;
  ip->OwnerWordB = ownerB;
  ip->Type = kPageIndex;
  ip->Flags = 0;
  int64_t written = WriteCPage(index, key, 2);
  if (written != kUlmarOk) return Fail(written, __LINE__);
  ListPage* again = atom();
  if (again == nullptr) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  again->IndexPage = index;
  written = WriteCPage(page, key, 2);
  if (written != kUlmarOk) return Fail(written, __LINE__);
  return kUlmarOk;
}

uint64_t TUlmar::NewBlock(uint64_t ownerA, uint64_t ownerB) {
  HeldSem held(hSem);
  const uint64_t n = AllocPage();
  if (n == 0) {
    (void)Error(__LINE__);
    return 0;
  }
  auto* p = static_cast<StorePage*>(ReadCPage(n, nullptr));
  if (p == nullptr) {
    (void)Error(__LINE__);
    return 0;
  }
  p->Type = kPageBlock;
  p->Flags = kPageFlagStable;
  p->OwnerWordA = ownerA;
  p->OwnerWordB = ownerB;
  const int64_t written = WriteCPage(n, nullptr, 0);
  if (written != kUlmarOk) {
    (void)Fail(written, __LINE__);
    return 0;
  }
  return n;
}

int64_t TUlmar::WriteBlock(StoreHandle* handle, const void* bytes, uint64_t n, uint64_t offset) {
  if (offset > BlockCapacity() || n > BlockCapacity() - offset) return FailQuiet(kUlmarOutOfRange);
  HeldSem held(hSem);
  auto* p = static_cast<uint8_t*>(ReadCPage(handle->FirstPage, nullptr));
  if (p == nullptr) {
    (void)Error(__LINE__);
    return 0;
  }
  StrUtil.MemCopy(p + kBlockDataStart + offset, bytes, n);
  const int64_t written = WriteCPage(handle->FirstPage, nullptr, 0);
  if (written != kUlmarOk) (void)Fail(written, __LINE__);
  return written;
}

int64_t TUlmar::ReadBlock(StoreHandle* handle, void* bytes, uint64_t n, uint64_t offset) {
  if (offset > BlockCapacity() || n > BlockCapacity() - offset) return FailQuiet(kUlmarOutOfRange);
  HeldSem held(hSem);
  const auto* p = static_cast<const uint8_t*>(ReadCPage(handle->FirstPage, nullptr));
  if (p == nullptr) {
    (void)Error(__LINE__);
    return 0;
  }
  StrUtil.MemCopy(bytes, p + kBlockDataStart + offset, n);
  return kUlmarOk;
}

int64_t TUlmar::DeleteBlock(StoreHandle* handle) {
  {
    HeldSem held(hSem);
    const int64_t freed = FreePage(handle->FirstPage, 1);
    if (freed != kUlmarOk) return Fail(freed, __LINE__);
  }
  return CloseHandle(handle);
}

int64_t TUlmar::SetAtomMark(StoreHandle* handle, int64_t on) {
  HeldSem held(hSem);
  auto* p = static_cast<StorePage*>(ReadCPage(handle->FirstPage, kRawKey));
  if (p == nullptr) {
    (void)Error(__LINE__);
    return 0;
  }
  p->Flags = static_cast<uint8_t>(on == 1 ? p->Flags | kPageFlagMarked : p->Flags & ~kPageFlagMarked);
  const int64_t written = WriteCPage(handle->FirstPage, kRawKey, 0);
  if (written != kUlmarOk) return Fail(written, __LINE__);
  return kUlmarOk;
}

int64_t TUlmar::IsAtomMarked(StoreHandle* handle) {
  HeldSem held(hSem);
  const auto* p = static_cast<const StorePage*>(ReadCPage(handle->FirstPage, kRawKey));
  if (p == nullptr) {
    (void)Error(__LINE__);
    return 0;
  }
  return (p->Flags & kPageFlagMarked) != 0 ? 1 : 0;
}

int64_t TUlmar::AddAtomRef(uint64_t page, void* key) {
  HeldSem held(hSem);
  auto* p = static_cast<ListPage*>(ReadCPage(page, key));
  if (p == nullptr) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  p->RefCount += 1;
  const int64_t written = WriteCPage(page, key, 0);
  if (written != kUlmarOk) return Fail(written, __LINE__);
  return kUlmarOk;
}

int64_t TUlmar::ReleaseAtomChainRef(uint64_t page, void* key) {
  bool last = false;
  {
    HeldSem held(hSem);
    auto* p = static_cast<ListPage*>(ReadCPage(page, key));
    if (p == nullptr) {
      (void)Error(__LINE__);
      return ReadFailure();
    }
    if (p->RefCount > 1) {
      p->RefCount -= 1;
      const int64_t written = WriteCPage(page, key, 0);
      if (written != kUlmarOk) return Fail(written, __LINE__);
    } else {
      last = true;
    }
  }
  return last ? ReleaseChain(page, key) : int64_t{kUlmarOk};
}

int64_t TUlmar::SetChainValue(StoreHandle* handle, uint64_t value) {
  HeldSem held(hSem);
  auto* p = static_cast<ObjectFirstPage*>(ReadCPage(handle->FirstPage, handle->Key));
  if (p == nullptr) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  p->ChainValue = value;
  const int64_t written = WriteCPage(handle->FirstPage, handle->Key, 0);
  if (written != kUlmarOk) return Fail(written, __LINE__);
  return kUlmarOk;
}

int64_t TUlmar::GetChainValue(StoreHandle* handle, uint64_t* value) {
  HeldSem held(hSem);
  const auto* p = static_cast<const ObjectFirstPage*>(ReadCPage(handle->FirstPage, handle->Key));
  if (p == nullptr) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  *value = p->ChainValue;
  return kUlmarOk;
}

}  // namespace zav
