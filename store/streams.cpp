// Byte streams over the page chain of an object: a pointer reads and
// skips along the chain's data, page by page. A page's data run from its
// data start (146 on the chain's first page, 114 + StartSkip on a further
// one) to its UsedEnd; a pointer at UsedEnd continues on the next page.
// A forward move that finds the next page's PrevPage wrong mends it.
#include "memory/memory.h"
#include "store/detail/store_internal.h"
#include "store/gates.h"
#include "store/handles.h"

namespace zav {

using namespace store_detail;

namespace {

constexpr uint64_t kFurtherDataStart = 114;

// The fields a stream reads of a page of an object chain.
struct __attribute__((packed)) ChainPageHead {
  StorePage Common;
  uint16_t UsedEnd;
  uint16_t PendingEnd;
  uint16_t StartSkip;  // on a further page only
};
static_assert(sizeof(ChainPageHead) == 114);

// Semaphore held for the life of the object.
class HeldSem {
 public:
  explicit HeldSem(uint64_t h) : h_(h), code_(CeWaitForSemaphore(h)) {}
  ~HeldSem() { (void)CeSetSemaphore(h_, code_); }
  HeldSem(const HeldSem&) = delete;
  HeldSem& operator=(const HeldSem&) = delete;

 private:
  uint64_t h_;
  uint32_t code_;
};

bool IsObjectPage(const ChainPageHead* p) {
  return p->Common.Type == kPageObjectFirst || p->Common.Type == kPageObjectNext;
}

uint64_t FurtherStart(const ChainPageHead* p) { return kFurtherDataStart + p->StartSkip; }

// Reads the page next after `from` and mends its PrevPage; null with the
// failing status in *status (logged).
ChainPageHead* ReadNextMended(TUlmar* store, StoreHandle* h, uint64_t from, uint64_t next,
                              int64_t* status) {
  auto* p = static_cast<ChainPageHead*>(store->ReadCPage(next, h->Key));
  if (p == nullptr) {
    (void)store->Error(__LINE__);
    *status = UlmarLastStatus;
    return nullptr;
  }
  if (p->Common.PrevPage != from) {
    p->Common.PrevPage = from;
    const int64_t written = store->WriteCPage(next, h->Key, 0);
    if (written != kUlmarOk) {
      (void)store->Error(__LINE__);
      *status = written;
      return nullptr;
    }
  }
  *status = kUlmarOk;
  return p;
}

}  // namespace

int64_t TUlmar::ReadBytes(StorePointer* pointer, void* destination, uint64_t n) {
  if (pointer == nullptr || pointer->Handle == nullptr) return Fail(kUlmarBadArgument, __LINE__);
  StoreHandle* h = pointer->Handle;
  HeldSem held(hSem);
  auto typed = [&](const ChainPageHead* p) -> int64_t {
    if (p != nullptr && IsObjectPage(p)) return kUlmarOk;
    if (UlmarLastStatus == kUlmarOk) UlmarLastStatus = kUlmarBadArgument;
    (void)Error(__LINE__);
    return UlmarLastStatus;
  };
  const auto* page = static_cast<const ChainPageHead*>(ReadCPage(pointer->PageNo, h->Key));
  if (const int64_t t = typed(page); t != kUlmarOk) return t;
  if (n == 0) return kUlmarOk;
  if (pointer->Offset < page->UsedEnd) {
    if (pointer->Offset + n > page->UsedEnd) return Fail(kUlmarOutOfRange, __LINE__);
    StrUtil.MemCopy(destination, reinterpret_cast<const uint8_t*>(page) + pointer->Offset, n);
    pointer->Offset += n;
    return kUlmarOk;
  }
  const uint64_t from = pointer->PageNo;
  const uint64_t next = page->Common.NextPage;
  if (next == 0) return kUlmarPastLast;
  const auto* peek = static_cast<const ChainPageHead*>(ReadCPage(next, h->Key));
  if (const int64_t t = typed(peek); t != kUlmarOk) return t;
  int64_t status = kUlmarOk;
  const ChainPageHead* np = ReadNextMended(this, h, from, next, &status);
  if (np == nullptr) return status;
  if (np->UsedEnd < kFurtherDataStart || np->UsedEnd - kFurtherDataStart < n) {
    return Fail(kUlmarOutOfRange, __LINE__);
  }
  const uint64_t start = FurtherStart(np);
  StrUtil.MemCopy(destination, reinterpret_cast<const uint8_t*>(np) + start, n);
  pointer->PageNo = next;
  pointer->Offset = start + n;
  return kUlmarOk;
}

int64_t TUlmar::Skip(StorePointer* pointer, uint64_t n, int64_t advance) {
  if (pointer == nullptr || pointer->Handle == nullptr) return Fail(kUlmarBadArgument, __LINE__);
  StoreHandle* h = pointer->Handle;
  HeldSem held(hSem);
  const auto* page = static_cast<const ChainPageHead*>(ReadCPage(pointer->PageNo, h->Key));
  if (page == nullptr) {
    (void)Error(__LINE__);
    return UlmarLastStatus;
  }
  if (pointer->Offset + n <= page->UsedEnd) {
    if (advance == 1) pointer->Offset += n;
    return kUlmarOk;
  }
  uint64_t left = n - (page->UsedEnd > pointer->Offset ? page->UsedEnd - pointer->Offset : 0);
  uint64_t at = pointer->PageNo;
  while (true) {
    const uint64_t next = page->Common.NextPage;
    if (next == 0) return kUlmarPastLast;
    int64_t status = kUlmarOk;
    page = ReadNextMended(this, h, at, next, &status);
    if (page == nullptr) return status;
    at = next;
    const uint64_t offset = FurtherStart(page);
    if (offset + left <= page->UsedEnd) {
      pointer->PageNo = at;
      pointer->Offset = advance == 1 ? offset + left : offset;
      return kUlmarOk;
    }
    left -= page->UsedEnd > offset ? page->UsedEnd - offset : 0;
  }
}

int64_t TUlmar::SkipBack(StorePointer* pointer, uint64_t n) {
  if (pointer == nullptr || pointer->Handle == nullptr) return Fail(kUlmarBadArgument, __LINE__);
  StoreHandle* h = pointer->Handle;
  auto dataStart = [&](uint64_t pageNo) { return pageNo == h->FirstPage ? kChainDataStart : kFurtherDataStart; };
  HeldSem held(hSem);
  const auto* page = static_cast<const ChainPageHead*>(ReadCPage(pointer->PageNo, h->Key));
  if (page == nullptr) {
    (void)Error(__LINE__);
    return UlmarLastStatus;
  }
  const uint64_t start = dataStart(pointer->PageNo);
  if (pointer->Offset < start) return Fail(kUlmarBadArgument, __LINE__);
  if (n <= pointer->Offset - start) {
    pointer->Offset -= n;
    return kUlmarOk;
  }
  uint64_t left = n - (pointer->Offset - start);
  while (true) {
    const uint64_t prev = page->Common.PrevPage;
    if (prev == 0) return kUlmarBeforeFirst;
    page = static_cast<const ChainPageHead*>(ReadCPage(prev, h->Key));
    if (page == nullptr) {
      (void)Error(__LINE__);
      return UlmarLastStatus;
    }
    const uint64_t s = dataStart(prev);
    const uint64_t room = page->UsedEnd > s ? page->UsedEnd - s : 0;
    if (room >= left) {
      pointer->PageNo = prev;
      pointer->Offset = page->UsedEnd - left;
      return kUlmarOk;
    }
    left -= room;
  }
}

int64_t TUlmar::StepToNextPage(StorePointer* pointer) {
  if (pointer == nullptr || pointer->Handle == nullptr) return Fail(kUlmarBadArgument, __LINE__);
  StoreHandle* h = pointer->Handle;
  HeldSem held(hSem);
  const auto* page = static_cast<const ChainPageHead*>(ReadCPage(pointer->PageNo, h->Key));
  if (page == nullptr) {
    (void)Error(__LINE__);
    return UlmarLastStatus;
  }
  if (pointer->Offset < page->UsedEnd) return kUlmarOk;
  if (pointer->Offset > page->UsedEnd) return kUlmarFileOpenFailed;
  const uint64_t next = page->Common.NextPage;
  if (next == 0) return kUlmarPastLast;
  int64_t status = kUlmarOk;
  const ChainPageHead* np = ReadNextMended(this, h, pointer->PageNo, next, &status);
  if (np == nullptr) return status;
  pointer->PageNo = next;
  pointer->Offset = FurtherStart(np);
  return kUlmarOk;
}

}  // namespace zav
