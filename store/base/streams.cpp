// Byte streams over the page chain of an object: a pointer reads and
// skips along the chain's data, page by page. A page's data run from its
// data start (146 on the chain's first page, 114 + StartSkip on a further
// one) to its UsedEnd; a pointer at UsedEnd continues on the next page.
// A forward move that finds the next page's PrevPage wrong mends it.
#include <cstring>
#include <new>
#include <strings.h>

#include "memory/memory.h"
#include "store/base/gates.h"
#include "store/base/handles.h"
#include "store/base/store_internal.h"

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

bool IsObjectPage(const ChainPageHead* p) {
  return p->Common.Type == kPageObjectFirst || p->Common.Type == kPageObjectNext;
}

uint64_t FurtherStart(const ChainPageHead* p) { return kFurtherDataStart + p->StartSkip; }

// Reads a page of the handle's chain; null with the failing status in
// *status (logged).
ChainPageHead* ReadChainPage(TUlmar* store, const StoreHandle* h, uint64_t n, int64_t* status) {
  auto* page = static_cast<ChainPageHead*>(store->ReadCPage(n, h->Key));
  if (page == nullptr) {
    (void)store->Error(__LINE__);
    *status = ReadFailure();
  }
  return page;
}

// Reads the page next after `from` and mends its PrevPage; null with the
// failing status in *status (logged).
ChainPageHead* ReadNextMended(TUlmar* store, StoreHandle* h, uint64_t from, uint64_t next,
                              int64_t* status) {
  auto* p = static_cast<ChainPageHead*>(store->ReadCPage(next, h->Key));
  if (p == nullptr) {
    (void)store->Error(__LINE__);
    *status = ReadFailure();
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
    return ReadFailure();
  };
  const auto* page = static_cast<const ChainPageHead*>(ReadCPage(pointer->PageNo, h->Key));
  if (const int64_t t = typed(page); t != kUlmarOk) return t;
  if (n == 0) return kUlmarOk;
  if (pointer->Offset < page->UsedEnd) {
    // A damaged UsedEnd past the page does not take the copy beyond it.
    if (pointer->Offset + n > page->UsedEnd || pointer->Offset + n > kStorePageBytes) {
      return Fail(kUlmarOutOfRange, __LINE__);
    }
    std::memcpy(destination, reinterpret_cast<const uint8_t*>(page) + pointer->Offset, n);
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
  if (np->UsedEnd < kFurtherDataStart || np->UsedEnd - kFurtherDataStart < n ||
      FurtherStart(np) + n > kStorePageBytes) {
    return Fail(kUlmarOutOfRange, __LINE__);
  }
  const uint64_t start = FurtherStart(np);
  std::memcpy(destination, reinterpret_cast<const uint8_t*>(np) + start, n);
  pointer->PageNo = next;
  pointer->Offset = start + n;
  return kUlmarOk;
}

int64_t TUlmar::SeekBytes(StorePointer* pointer, uint64_t n, bool (*accept)(const uint8_t*, const void*),
                          const void* context) {
  if (pointer == nullptr || pointer->Handle == nullptr || accept == nullptr || n == 0 || n > kStorePageBytes) {
    return Fail(kUlmarBadArgument, __LINE__);
  }
  StoreHandle* h = pointer->Handle;
  HeldSem held(hSem);
  // The committed end: a page linked after it belongs to an earlier life.
  const auto* first = static_cast<const ObjectFirstPage*>(ReadCPage(h->FirstPage, h->Key));
  if (first == nullptr) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  const uint64_t lastPage = first->LastPage;
  const uint64_t lastEnd = first->LastEnd;
  ChainLoopWatch watch(pointer->PageNo);
  uint64_t pageNo = pointer->PageNo;
  uint64_t offset = pointer->Offset;
  for (;;) {
    int64_t status = kUlmarOk;
    const ChainPageHead* page = ReadChainPage(this, h, pageNo, &status);
    if (page == nullptr) return status;
    uint64_t end = page->UsedEnd < kStorePageBytes ? page->UsedEnd : kStorePageBytes;
    if (pageNo == lastPage && lastEnd < end) end = lastEnd;
    const uint64_t start = pageNo == h->FirstPage ? kChainDataStart : FurtherStart(page);
    if (offset < start) offset = start;
    const auto* bytes = reinterpret_cast<const uint8_t*>(page);
    for (; offset + n <= end; ++offset) {
      if (accept(bytes + offset, context)) {
        pointer->PageNo = pageNo;
        pointer->Offset = offset;
        return kUlmarOk;
      }
    }
    const uint64_t next = page->Common.NextPage;
    if (pageNo == lastPage || next == 0) return kUlmarPastLast;
    if (watch.Returns(next)) return Fail(kUlmarCheckFailed, __LINE__);
    pageNo = next;
    offset = 0;
  }
}

int64_t TUlmar::Skip(StorePointer* pointer, uint64_t n, int64_t advance) {
  if (pointer == nullptr || pointer->Handle == nullptr) return Fail(kUlmarBadArgument, __LINE__);
  StoreHandle* h = pointer->Handle;
  HeldSem held(hSem);
  int64_t readStatus = kUlmarOk;
  const ChainPageHead* page = ReadChainPage(this, pointer->Handle, pointer->PageNo, &readStatus);
  if (page == nullptr) return readStatus;
  if (pointer->Offset + n <= page->UsedEnd) {
    if (advance == 1) pointer->Offset += n;
    return kUlmarOk;
  }
  uint64_t left = n - (page->UsedEnd > pointer->Offset ? page->UsedEnd - pointer->Offset : 0);
  uint64_t at = pointer->PageNo;
  ChainLoopWatch watch(at);
  while (true) {
    const uint64_t next = page->Common.NextPage;
    if (next == 0) return kUlmarPastLast;
    if (watch.Returns(next)) return Fail(kUlmarCheckFailed, __LINE__);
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
  int64_t readStatus = kUlmarOk;
  const ChainPageHead* page = ReadChainPage(this, pointer->Handle, pointer->PageNo, &readStatus);
  if (page == nullptr) return readStatus;
  const uint64_t start = dataStart(pointer->PageNo);
  if (pointer->Offset < start) return Fail(kUlmarBadArgument, __LINE__);
  if (n <= pointer->Offset - start) {
    pointer->Offset -= n;
    return kUlmarOk;
  }
  uint64_t left = n - (pointer->Offset - start);
  ChainLoopWatch watch(pointer->PageNo);
  while (true) {
    const uint64_t prev = page->Common.PrevPage;
    if (prev == 0) return kUlmarBeforeFirst;
    if (watch.Returns(prev)) return Fail(kUlmarCheckFailed, __LINE__);
    page = ReadChainPage(this, h, prev, &readStatus);
    if (page == nullptr) return readStatus;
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
  int64_t readStatus = kUlmarOk;
  const ChainPageHead* page = ReadChainPage(this, pointer->Handle, pointer->PageNo, &readStatus);
  if (page == nullptr) return readStatus;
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

namespace {

// A thread's window is made at its first walk and goes with the thread.
// Held in the thread's own static storage, its page copy would be zeroed
// at the start of every thread, walking or not (a page and more of every
// thread's start, the process's first thread's included).
constinit thread_local PageWindow* t_WalkWindow = nullptr;

// Frees the thread's window when the thread's storage ends. The word is
// cleared there (a word of its own: a store into the ending object itself
// may be dropped as dead), so that a walk made later, in an exit handler
// of the thread's, makes a window of its own instead of using the freed one.
struct WalkWindowEnd {
  bool armed = false;
  WalkWindowEnd() = default;
  WalkWindowEnd(const WalkWindowEnd&) = delete;
  WalkWindowEnd& operator=(const WalkWindowEnd&) = delete;
  ~WalkWindowEnd() {
    PageWindow* window = t_WalkWindow;
    t_WalkWindow = nullptr;
    if (window == nullptr) return;
    EndWalkWindowUse(window);
    delete window;
  }
};
thread_local WalkWindowEnd t_WalkWindowEnd;

}  // namespace

// Null when there is no memory for the window: the walks then read through
// the store without one.
PageWindow* ThreadWalkWindow() {
  PageWindow* window = t_WalkWindow;
  if (window != nullptr) return window;
  window = new (std::nothrow) PageWindow();
  if (window == nullptr) return nullptr;
  t_WalkWindowEnd.armed = true;  // the first touch of the thread's end, which makes it run
  t_WalkWindow = window;
  return window;
}

void EndWalkWindowUse(PageWindow* window) {
  if (window == nullptr || !window->Sealed) return;
  explicit_bzero(window->Bytes, window->Filled);
  window->Filled = 0;
  window->PageNo = 0;
  window->EndKnown = false;
  window->Sealed = false;
}

namespace {

// Copies the page's data from the offset to its data end into the window,
// for the look made at the store's count of changes. The chain's end the
// window knew stays known when it was found at the same count on the same
// chain. A sealed copy's bytes beyond the new one are wiped. Called under
// the store semaphore, with the offset short of the page's data end and of its end.
void CopyIntoWindow(const TUlmar* store, PageWindow* window, const StoreHandle* h, uint64_t pageNo,
                    const ChainPageHead* page, uint64_t offset, uint64_t changes) {
  const bool keepEnd = window->EndKnown && window->Store == store && window->StoreSerial == store->Serial() &&
                       window->Handle == h && window->Changes == changes;
  // A damaged UsedEnd past the page does not take the copy beyond it.
  const uint64_t end = page->UsedEnd < kStorePageBytes ? page->UsedEnd : kStorePageBytes;
  const uint64_t n = end - offset < PageWindow::kBytes ? end - offset : PageWindow::kBytes;
  std::memcpy(window->Bytes, reinterpret_cast<const uint8_t*>(page) + offset, n);
  if (window->Sealed && window->Filled > n) explicit_bzero(window->Bytes + n, window->Filled - n);
  window->Filled = n;
  window->Sealed = h->Key != nullptr;
  window->EndKnown = keepEnd;
  window->Store = store;
  window->StoreSerial = store->Serial();
  window->Handle = h;
  window->PageNo = pageNo;
  window->From = offset;
  window->To = offset + n;
  window->NextPage = offset + n == page->UsedEnd ? page->Common.NextPage : 0;
  window->Changes = changes;
}

// Empties the window; a sealed copy's bytes are wiped.
void EmptyWindow(PageWindow* window) {
  window->PageNo = 0;
  window->EndKnown = false;
  if (!window->Sealed) return;
  explicit_bzero(window->Bytes, window->Filled);
  window->Filled = 0;
  window->Sealed = false;
}

}  // namespace

void TUlmar::FillWindow(PageWindow* window, const StorePointer* pointer, bool withEnd) {
  if (pointer == nullptr || pointer->Handle == nullptr) {
    EmptyWindow(window);
    return;
  }
  HeldSem held(hSem);
  // The count is taken before the look: a change made while it runs leaves
  // the copy standing for this use only.
  const uint64_t changes = PageChanges();
  const StoreHandle* h = pointer->Handle;
  const auto* page = static_cast<const ChainPageHead*>(ReadCPage(pointer->PageNo, h->Key));
  if (page == nullptr || !IsObjectPage(page) || pointer->Offset >= page->UsedEnd ||
      pointer->Offset >= kStorePageBytes) {
    EmptyWindow(window);
    return;
  }
  CopyIntoWindow(this, window, h, pointer->PageNo, page, pointer->Offset, changes);
  if (withEnd && !window->EndKnown) {
    // The bytes are copied already: the first page may take the page's place in the cache.
    const auto* first = static_cast<const ObjectFirstPage*>(ReadCPage(h->FirstPage, h->Key));
    if (first == nullptr) {
      window->PageNo = 0;
      return;
    }
    window->EndPage = first->LastPage;
    window->EndOffset = first->LastEnd;
    window->EndKnown = true;
  }
}

int64_t TUlmar::ReadViaLook(PageWindow* window, StorePointer* pointer, void* destination, uint64_t n) {
  if (pointer == nullptr || pointer->Handle == nullptr || window == nullptr) {
    return ReadBytes(pointer, destination, n);
  }
  // ReadVia has found that the window does not give the bytes as it stands.
  if (n != 0 && window->NextPage != 0 && pointer->Offset == window->To &&
      WindowGives(this, window, pointer, 0, false)) {
    // The pointer stands at its page's data end as the window's look found
    // it: the read begins on the next page, which one look copies, when it
    // is what ReadBytes takes at once (an object page that names this one
    // as its previous and holds the bytes). Anything else goes the common
    // way, which mends a wrong back link or fails as it does.
    const StoreHandle* h = pointer->Handle;
    const uint64_t from = pointer->PageNo;
    const uint64_t next = window->NextPage;
    bool copied = false;
    uint64_t start = 0;
    {
      HeldSem held(hSem);
      const uint64_t changes = PageChanges();
      const auto* page = static_cast<const ChainPageHead*>(ReadCPage(next, h->Key));
      if (page == nullptr) {
        EmptyWindow(window);
        if (UlmarLastStatus == kUlmarOk) UlmarLastStatus = kUlmarBadArgument;
        (void)Error(__LINE__);
        return ReadFailure();
      }
      start = FurtherStart(page);
      if (IsObjectPage(page) && page->Common.PrevPage == from && start + n <= page->UsedEnd &&
          start + n <= kStorePageBytes) {
        CopyIntoWindow(this, window, h, next, page, start, changes);
        copied = true;
      }
    }
    if (!copied) {
      EmptyWindow(window);
      return ReadBytes(pointer, destination, n);
    }
    std::memcpy(destination, window->Bytes, n);
    pointer->PageNo = next;
    pointer->Offset = start + n;
    return kUlmarOk;
  }
  FillWindow(window, pointer);
  if (!WindowGives(this, window, pointer, n, true)) return ReadBytes(pointer, destination, n);
  std::memcpy(destination, window->Bytes + (pointer->Offset - window->From), n);
  pointer->Offset += n;
  return kUlmarOk;
}

int64_t TUlmar::IsAtEndVia(PageWindow* window, StorePointer* pointer) {
  if (pointer == nullptr || pointer->Handle == nullptr || window == nullptr) return IsAtEnd(pointer);
  // A window that holds the pointer is looked at once; one that does not
  // is filled, and looked at again.
  if (!window->EndKnown || !WindowGives(this, window, pointer, 0, false)) {
    FillWindow(window, pointer, true);
    if (!window->EndKnown || !WindowGives(this, window, pointer, 0, false)) return IsAtEnd(pointer);
  }
  if (pointer->PageNo != window->EndPage) return 0;
  return pointer->Offset >= window->EndOffset ? 1 : 0;
}

int64_t TUlmar::StepToNextPageVia(PageWindow* window, StorePointer* pointer) {
  // Short of the page's data end the step leaves the pointer where it is.
  if (pointer != nullptr && pointer->Handle != nullptr && WindowGives(this, window, pointer, 1, true)) return kUlmarOk;
  return StepToNextPage(pointer);
}

int64_t TUlmar::WriteBytes(StorePointer* pointer, const void* source, uint64_t n, int64_t cross) {
  if (pointer == nullptr || pointer->Handle == nullptr || pointer->PageNo == 0) {
    return Fail(kUlmarBadArgument, __LINE__);
  }
  StoreHandle* h = pointer->Handle;
  HeldSem held(hSem);
  auto read = [&](uint64_t n2) { return static_cast<ChainPageHead*>(ReadCPage(n2, h->Key)); };
  uint64_t targetPage = pointer->PageNo;
  ChainPageHead* page = read(targetPage);
  if (page == nullptr) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  uint64_t offset = pointer->Offset;
  if (offset >= page->UsedEnd && page->Common.NextPage != 0) {
    targetPage = page->Common.NextPage;
    page = read(targetPage);
    if (page == nullptr) {
      (void)Error(__LINE__);
      return ReadFailure();
    }
    offset = FurtherStart(page);
  }
  if (offset + n > page->UsedEnd) {
    if (cross == 0 || page->Common.NextPage == 0) return Fail(kUlmarOutOfRange, __LINE__);
    targetPage = page->Common.NextPage;
    page = read(targetPage);
    if (page == nullptr || page->StartSkip != 0) return Fail(kUlmarOutOfRange, __LINE__);
    offset = kFurtherDataStart;
  }
  const uint64_t limit = h->Key != nullptr ? kStorePageBytes - 32 : kStorePageBytes;
  if (offset < kFurtherDataStart || offset + n > limit || page->UsedEnd == 0) {
    return Fail(kUlmarBadArgument, __LINE__);
  }
  std::memcpy(reinterpret_cast<uint8_t*>(page) + offset, source, n);
  const int64_t written = WriteCPageSpan(targetPage, h->Key, 0, offset, n);
  UlmarLastStatus = static_cast<int32_t>(written);
  if (written != kUlmarOk) (void)Error(__LINE__);
  return written;
}

int64_t TUlmar::SkipByCapacity(StorePointer* pointer, uint64_t n) {
  if (pointer == nullptr || pointer->Handle == nullptr) return Fail(kUlmarBadArgument, __LINE__);
  StoreHandle* h = pointer->Handle;
  const uint64_t limit = h->Key != nullptr ? kStorePageBytes - 32 : kStorePageBytes;
  HeldSem held(hSem);
  int64_t readStatus = kUlmarOk;
  const ChainPageHead* page = ReadChainPage(this, pointer->Handle, pointer->PageNo, &readStatus);
  if (page == nullptr) return readStatus;
  uint64_t at = pointer->PageNo;
  uint64_t offset = pointer->Offset;
  uint64_t left = n;
  ChainLoopWatch watch(at);
  while (offset + left > limit) {
    left -= limit > offset ? limit - offset : 0;
    const uint64_t next = page->Common.NextPage;
    if (next == 0) return kUlmarPastLast;
    if (watch.Returns(next)) return Fail(kUlmarCheckFailed, __LINE__);
    page = ReadChainPage(this, h, next, &readStatus);
    if (page == nullptr) return readStatus;
    at = next;
    offset = FurtherStart(page);
  }
  pointer->PageNo = at;
  pointer->Offset = offset + left;
  return kUlmarOk;
}

int64_t TUlmar::SkipOnce(StorePointer* pointer, uint64_t n) {
  if (pointer == nullptr || pointer->Handle == nullptr) return Fail(kUlmarBadArgument, __LINE__);
  HeldSem held(hSem);
  int64_t readStatus = kUlmarOk;
  const ChainPageHead* page = ReadChainPage(this, pointer->Handle, pointer->PageNo, &readStatus);
  if (page == nullptr) return readStatus;
  if (pointer->Offset + n < page->UsedEnd) {
    pointer->Offset += n;
    return kUlmarOk;
  }
  if (page->Common.NextPage == 0) return kUlmarNoNextPage;
  pointer->PageNo = page->Common.NextPage;
  pointer->Offset = kFurtherDataStart + n;
  return kUlmarOk;
}

int64_t TUlmar::EndWrite(StorePointer* pointer) {
  if (pointer == nullptr || pointer->Handle == nullptr) return Fail(kUlmarBadArgument, __LINE__);
  StoreHandle* h = pointer->Handle;
  if (h->WriteMark != nullptr && h->WriteMark != pointer) return Fail(kUlmarMarkHeld, __LINE__);
  // No open write: a second commit would swap the pages' ends back.
  if (h->WriteMark == nullptr) return kUlmarOk;
  // One hold for the look at the first page and the commit's own.
  HeldSem held(hSem);
  if (ReadCPage(h->FirstPage, h->Key) == nullptr) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  const int64_t status = CommitWrite(pointer);
  UlmarLastStatus = static_cast<int32_t>(status);
  if (status == kUlmarOk) h->WriteMark = nullptr;
  return status;
}

int64_t TUlmar::CommitWrite(StorePointer* pointer) {
  StoreHandle* h = pointer->Handle;
  if (pointer->PageNo == h->WriteStartPage && pointer->Offset == h->WriteStartOff) return kUlmarOk;
  HeldSem held(hSem);
  // The state bits give way; what the page cache and the sealing keep in
  // the upper bits stays. Every word changed here (the ends, the state, the
  // first page's end) lies in the pages' headers.
  constexpr uint8_t kKept = kPageFlagEncrypted | kPageFlagMarked | kPageFlagOpened | kPageFlagDirty;
  auto pass = [&](uint64_t from, uint64_t to, bool forward) -> int64_t {
    ChainLoopWatch watch(from);
    for (uint64_t n = from; n != 0;) {
      ChainPageHead* page = static_cast<ChainPageHead*>(ReadCPage(n, h->Key));
      if (page == nullptr) {
        (void)Error(__LINE__);
        return ReadFailure();
      }
      if (forward) {
        const uint16_t used = page->UsedEnd;
        page->UsedEnd = page->PendingEnd;
        page->PendingEnd = used;
      }
      page->Common.Flags = static_cast<uint8_t>((page->Common.Flags & kKept) |
                                                (forward ? kPageFlagCommitting : kPageFlagStable));
      const int64_t written = WriteCPageSpan(n, h->Key, 0, 0, kChangedHeadBytes);
      if (written != kUlmarOk) {
        (void)Error(__LINE__);
        return written;
      }
      if (n == to) return kUlmarOk;
      n = forward ? page->Common.NextPage : page->Common.PrevPage;
      if (n != 0 && watch.Returns(n)) return Fail(kUlmarCheckFailed, __LINE__);
    }
    return Fail(kUlmarBadArgument, __LINE__);  // the chain ended before the write's end
  };
  if (h->WriteStartPage == pointer->PageNo) {
    // A write within one page takes its new end and its stable state in
    // one page write, and on the chain's first page the chain's end with
    // them: a crash can then leave only states that the two passes leave
    // too (the page before, or the page stable with the first page not
    // yet naming its end), one page write fewer per pass saved.
    auto* page = static_cast<ChainPageHead*>(ReadCPage(pointer->PageNo, h->Key));
    if (page == nullptr) {
      (void)Error(__LINE__);
      return ReadFailure();
    }
    const uint16_t used = page->UsedEnd;
    page->UsedEnd = page->PendingEnd;
    page->PendingEnd = used;
    page->Common.Flags = static_cast<uint8_t>((page->Common.Flags & kKept) | kPageFlagStable);
    if (pointer->PageNo == h->FirstPage) {
      auto* first = reinterpret_cast<ObjectFirstPage*>(page);
      first->LastPage = pointer->PageNo;
      first->LastEnd = static_cast<uint16_t>(pointer->Offset);
      const int64_t written = WriteCPageSpan(h->FirstPage, h->Key, 0, 0, kChangedHeadBytes);
      if (written != kUlmarOk) (void)Error(__LINE__);
      return written;
    }
    const int64_t written = WriteCPageSpan(pointer->PageNo, h->Key, 0, 0, kChangedHeadBytes);
    if (written != kUlmarOk) {
      (void)Error(__LINE__);
      return written;
    }
  } else {
    if (const int64_t s = pass(h->WriteStartPage, pointer->PageNo, true); s != kUlmarOk) return s;
    if (const int64_t s = pass(pointer->PageNo, h->WriteStartPage, false); s != kUlmarOk) return s;
  }
  auto* first = static_cast<ObjectFirstPage*>(ReadCPage(h->FirstPage, h->Key));
  if (first == nullptr) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  first->LastPage = pointer->PageNo;
  first->LastEnd = static_cast<uint16_t>(pointer->Offset);
  const int64_t written = WriteCPageSpan(h->FirstPage, h->Key, 0, 0, kChangedHeadBytes);
  if (written != kUlmarOk) {
    (void)Error(__LINE__);
    return written;
  }
  return kUlmarOk;
}

}  // namespace zav
