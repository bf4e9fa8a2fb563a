// Cutting chains back: the transaction log at its first damaged record,
// a chain emptied with its later pages put on the free chain, a chain
// emptied in its first page only, a whole chain freed, an object deleted,
// a plain chain cut at a position, and the pages of a chain listed.
//
// Pages that stay linked after a new end keep what an earlier life of the
// chain left in them. The page directly after the new end is made one that
// the roll-forward of the next write stops at, before the new end is
// written, so that no crash in between and no later write brings the cut
// records back.
#include "store/base/gates.h"
#include "store/base/handles.h"
#include "store/base/store_internal.h"

namespace zav {

using namespace store_detail;

namespace {

void* const kRawKey = reinterpret_cast<void*>(~uintptr_t{0});

struct __attribute__((packed)) CutPage {
  StorePage Common;
  uint16_t UsedEnd;
  uint16_t PendingEnd;
};

// Makes the first page a chain of its first `keep` data bytes that names
// itself as its end.
void MakeEmpty(ObjectFirstPage* p, uint64_t self, uint64_t keep = 0) {
  p->Common.Flags = kPageFlagStable;
  p->UsedEnd = static_cast<uint16_t>(kObjectFirstDataStart + keep);
  p->LastEnd = static_cast<uint16_t>(kObjectFirstDataStart + keep);
  p->LastPage = self;
}

}  // namespace

int64_t TUlmar::TruncateTxLog(StoreHandle* handle, uint64_t page, uint64_t offset) {
  if (handle == nullptr || handle == NoHandle() || page == 0 || offset == 0 ||
      offset > kStorePageBytes) {
    return FailQuiet(kUlmarBadGate);
  }
  void* key = handle->Key;
  const uint64_t firstPage = handle->FirstPage;
  uint64_t tail = 0;
  {
    HeldSem held(hSem);
    auto* cut = static_cast<CutPage*>(ReadCPage(page, key));
    if (cut == nullptr) {
      (void)Error(__LINE__);
      return ReadFailure();
    }
    tail = cut->Common.NextPage;
    // The tail first stops the roll-forward, then the first page names the
    // cut, then the cut page ends there: a crash between any two of these
    // writes leaves a chain that reads and appends at the cut or, before
    // the first page's write, the whole log as it was. Each is durable
    // before the next is written, since a power loss may keep any part of
    // the writes since the last sync.
    int64_t status = BlockStaleSuccessor(this, tail, key);
    if (status == kUlmarOk) status = Flush();
    if (status != kUlmarOk) return status;
    if (page != firstPage) {
      auto* first = static_cast<ObjectFirstPage*>(ReadCPage(firstPage, key));
      if (first == nullptr) {
        (void)Error(__LINE__);
        return ReadFailure();
      }
      first->LastPage = page;
      first->LastEnd = static_cast<uint16_t>(offset);
      first->Common.Flags = kPageFlagStable;
      status = WriteCPage(firstPage, key, 0);
      if (status != kUlmarOk) return Fail(status, __LINE__);
      status = Flush();
      if (status != kUlmarOk) return status;
    }
    cut = static_cast<CutPage*>(ReadCPage(page, key));
    if (cut == nullptr) {
      (void)Error(__LINE__);
      return ReadFailure();
    }
    cut->UsedEnd = static_cast<uint16_t>(offset);
    cut->PendingEnd = static_cast<uint16_t>(offset);
    cut->Common.NextPage = 0;
    cut->Common.Flags = kPageFlagStable;
    if (page == firstPage) {
      auto* first = reinterpret_cast<ObjectFirstPage*>(cut);
      first->LastPage = page;
      first->LastEnd = static_cast<uint16_t>(offset);
    }
    status = WriteCPage(page, key, 0);
    if (status != kUlmarOk) return Fail(status, __LINE__);
  }
  StoreDiag("ULMAR-TXLOG: truncated at gate=%ld off=%ld (first=%ld, unlinked tail from gate=%ld)\n",
            static_cast<long>(page), static_cast<long>(offset), static_cast<long>(firstPage),
            static_cast<long>(tail));
  return kUlmarOk;
}

int64_t TUlmar::ClearAndTruncate(uint64_t firstPage, void* key, uint64_t keep) {
  HeldSem held(hSem);
  auto* first = static_cast<ObjectFirstPage*>(ReadCPage(firstPage, key));
  if (first == nullptr) {
    StoreDiag("[ClearAndTruncate] ReadCPage(first %llu) failed err=%d crypto=%p\n",
              static_cast<unsigned long long>(firstPage), UlmarLastStatus, key);
    (void)Error(__LINE__);
    return ReadFailure();
  }
  if (keep != 0 && first->UsedEnd < kObjectFirstDataStart + keep) return FailQuiet(kUlmarBadArgument);
  MakeEmpty(first, firstPage, keep);
  const uint64_t next = first->Common.NextPage;
  first->Common.NextPage = 0;
  const int64_t status = WriteCPage(firstPage, key, 0);
  if (status != kUlmarOk) {
    UlmarLastStatus = static_cast<int32_t>(status);
    StoreDiag("[ClearAndTruncate] WriteCPage(first %llu) failed err=%d\n",
              static_cast<unsigned long long>(firstPage), UlmarLastStatus);
    (void)Error(__LINE__);
    return status;
  }
  // The emptied first page is durable before any page it let go is freed.
  held.Give();
  return FreeLetGoPages(next, 0);
}

int64_t TUlmar::ResetChain(StoreHandle* handle) {
  HeldSem held(hSem);
  void* key = handle->Key;
  auto* first = static_cast<ObjectFirstPage*>(ReadCPage(handle->FirstPage, key));
  if (first == nullptr) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  // The pages still linked hold the records just emptied out.
  int64_t status = BlockStaleSuccessor(this, first->Common.NextPage, key);
  if (status != kUlmarOk) return status;
  first = static_cast<ObjectFirstPage*>(ReadCPage(handle->FirstPage, key));
  if (first == nullptr) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  MakeEmpty(first, handle->FirstPage);
  status = WriteCPage(handle->FirstPage, key, 0);
  if (status != kUlmarOk) return Fail(status, __LINE__);
  return kUlmarOk;
}

int64_t TUlmar::FreePageChain(uint64_t firstPage, int64_t compact) {
  for (uint64_t page = firstPage; page != 0;) {
    const auto* p = static_cast<const StorePage*>(ReadCPage(page, kRawKey));
    if (p == nullptr) {
      (void)Error(__LINE__);
      return ReadFailure();
    }
    const uint64_t next = p->NextPage;
    const int64_t status = FreePage(page, compact);
    if (status != kUlmarOk) return Fail(status, __LINE__);
    page = next;
  }
  return kUlmarOk;
}

// A power loss keeps any part of the writes since the last sync: a page
// still naming pages that were freed (and perhaps handed out again) could
// not be read, so the write that stops naming them is durable first. The
// sync runs outside the store's semaphore (the flush takes the locks it
// needs), so other threads reach the store while the disk works: the pages
// let go are named by nothing, and nothing changes them until they are
// freed under the semaphore.
int64_t TUlmar::FreeLetGoPages(uint64_t firstPage, int64_t compact) {
  if (firstPage == 0) return kUlmarOk;
  const int64_t synced = Flush();
  if (synced != kUlmarOk) return synced;
  HeldSem held(hSem);
  return FreePageChain(firstPage, compact);
}

int64_t TUlmar::DeleteObject(StoreHandle* handle) {
  const int64_t reset = ResetChain(handle);
  if (reset != kUlmarOk) return reset;
  // The emptied first page, and what its caller wrote before to stop
  // naming the object, are durable before any of its pages is freed.
  const int64_t freed = FreeLetGoPages(handle->FirstPage, 1);
  if (freed != kUlmarOk) return freed;
  return CloseHandle(handle);
}

int64_t TUlmar::TruncateChainAt(uint64_t firstPage, uint64_t page, uint64_t offset) {
  HeldSem held(hSem);
  auto* cut = static_cast<CutPage*>(ReadCPage(page, nullptr));
  auto* first = cut == nullptr ? nullptr : static_cast<ObjectFirstPage*>(ReadCPage(firstPage, nullptr));
  if (first == nullptr) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  cut = static_cast<CutPage*>(ReadCPage(page, nullptr));
  if (cut == nullptr) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  uint64_t next = cut->Common.NextPage;
  int64_t status = BlockStaleSuccessor(this, next, nullptr);
  if (status != kUlmarOk) return status;
  first = static_cast<ObjectFirstPage*>(ReadCPage(firstPage, nullptr));
  if (first == nullptr) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  first->Common.Flags = kPageFlagStable;
  first->LastEnd = static_cast<uint16_t>(offset);
  first->LastPage = page;
  status = WriteCPage(firstPage, nullptr, 0);
  if (status != kUlmarOk) return Fail(status, __LINE__);
  cut = static_cast<CutPage*>(ReadCPage(page, nullptr));
  if (cut == nullptr) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  cut->UsedEnd = static_cast<uint16_t>(offset);
  cut->Common.NextPage = 0;
  status = WriteCPage(page, nullptr, 0);
  if (status != kUlmarOk) return Fail(status, __LINE__);
  // The cut is durable before the pages after it are freed.
  held.Give();
  return FreeLetGoPages(next, 1);
}

int64_t TUlmar::ChainPageNumbers(uint64_t firstPage, uint64_t* pages, uint64_t capacity, uint64_t* count) {
  // A chain that runs on past this many pages loops.
  constexpr uint64_t kChainLimit = uint64_t{1} << 28;
  HeldSem held(hSem);
  uint64_t n = 0;
  for (uint64_t page = firstPage; page != 0; ++n) {
    if (n == kChainLimit) return Fail(kUlmarBadGate, __LINE__);
    const auto* p = static_cast<const StorePage*>(ReadCPage(page, kRawKey));
    if (p == nullptr) {
      (void)Error(__LINE__);
      return ReadFailure();
    }
    if (n < capacity) pages[n] = page;
    page = p->NextPage;
  }
  *count = n;
  return kUlmarOk;
}

}  // namespace zav
