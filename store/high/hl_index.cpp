// The list index: a digital tree of 16-way nodes in the list's index atom,
// from an object id to the position of the object's newest record. Leaves
// hang as high as the keys allow; a second key with the same leading digits
// pushes the first one down.
//
// Every new leaf or node is written whole before the slot that leads to
// it is rewritten. A split writes its new nodes from the deepest up, each
// naming the one below it, and rewrites the holder's slot last, so the old
// leaf stays reachable until the one write that links the whole new branch.
#include "memory/memory.h"
#include "store/base/store_internal.h"
#include "store/high/ulmar_hl.h"

namespace zav {

namespace {

constexpr uint32_t kMaxKeyWords = 8;

// Whether the key has a digit after the current one.
bool HasNextDigit(const IndexCursor* c) {
  const uint32_t width = c->WordWidths != nullptr && c->WordWidths[c->WordIndex] == 1 ? 64 : 32;
  if (c->BitPosition + 4 < width) return true;
  return c->WordIndex + 1 < c->KeyWords;
}

uint32_t WordBytes(const IndexCursor* c, uint32_t i) {
  return c->WordWidths != nullptr && c->WordWidths[i] == 1 ? 8 : 4;
}

}  // namespace

void TUlmarHL::IndexNextDigit(IndexCursor* c, const uint64_t* words) {
  c->BitPosition += 4;
  const bool wide = c->WordWidths != nullptr && c->WordWidths[c->WordIndex] == 1;
  if (!wide && c->BitPosition > 31) {
    c->BitPosition -= 32;
    c->WordIndex += 1;
  } else if (wide && c->BitPosition > 63) {
    c->BitPosition -= 64;
    c->WordIndex += 1;
  }
  c->Digit = static_cast<uint32_t>(words[c->WordIndex] >> c->BitPosition) & 15;
  c->Depth += 4;
}

int64_t TUlmarHL::IndexFail(IndexCursor*, int64_t site, StorePointer* a, StorePointer* b) {
  if (a != nullptr) (void)File->ReleasePointer(a);
  if (b != nullptr) (void)File->ReleasePointer(b);
  return Fail(kHLIoFailed, site);
}

// Makes sure the leaf buffer holds one leaf of the cursor's size.
static bool EnsureLeafBuffer(IndexCursor* c) {
  c->LeafSize = 24 + 4 * c->KeyUnits;
  if (c->LeafBuffer != nullptr && c->LeafBufferSize != c->LeafSize) {
    (void)FreeS(c->LeafBuffer);
    c->LeafBuffer = nullptr;
  }
  if (c->LeafBuffer == nullptr) {
    c->LeafBuffer = static_cast<uint8_t*>(AllocSFill(c->LeafSize, 0));
    if (c->LeafBuffer == nullptr) return false;
    c->LeafBufferSize = c->LeafSize;
  }
  return true;
}

// The cursor's value and key into the leaf buffer.
static void FillLeaf(IndexCursor* c) {
  uint8_t* b = c->LeafBuffer;
  for (uint32_t i = 0; i < c->LeafSize; ++i) b[i] = 0;
  __builtin_memcpy(b, &c->ValueGate, 8);
  __builtin_memcpy(b + 8, &c->ValueOffset, 4);
  uint32_t at = 24;
  for (uint32_t i = 0; i < c->KeyWords && at < c->LeafSize; ++i) {
    const uint32_t n = WordBytes(c, i);
    if (at + n > c->LeafSize) break;
    const uint64_t word = c->Key[i];
    __builtin_memcpy(b + at, &word, n);
    at += n;
  }
}

static void NoteTouched(IndexCursor* c, uint64_t page) {
  for (uint32_t i = 0; i < c->TouchedCount && i < sizeof c->Touched / sizeof c->Touched[0]; ++i) {
    if (c->Touched[i] == page) return;
  }
  if (c->TouchedCount < sizeof c->Touched / sizeof c->Touched[0]) c->Touched[c->TouchedCount] = page;
  c->TouchedCount += 1;
}

namespace {
// Inside a transaction's work the index's pages are kept for the commit
// like the rest: an append (role 1) or a link (role 2) gives them their
// place in the commit's write, so that a link reaches the file only after
// the records it names, their pages' gates and the atom's end (see
// UlmarChainOrder). Outside such work every write goes through at once,
// in the order it is made.
class ChainOrder {
 public:
  ChainOrder(TUlmarLL* file, const IndexCursor* c, int64_t role) {
    if (!store_detail::KeepsWritesForCommit()) return;
    const StoreHandle* atom = c->IndexPage != nullptr                             ? c->IndexPage
                              : c->Pointer != nullptr && c->Pointer->Handle != nullptr ? c->Pointer->Handle
                                                                                         : nullptr;
    savedRole_ = UlmarChainOrder;
    savedFirst_ = UlmarChainFirstOffset;
    UlmarChainOrder = role;
    UlmarChainFirstOffset = atom != nullptr ? store_detail::LoadedPageOffset(file, atom->FirstPage) : ~uint64_t{0};
    active_ = true;
  }
  ~ChainOrder() {
    if (!active_) return;
    UlmarChainOrder = savedRole_;
    UlmarChainFirstOffset = savedFirst_;
  }
  ChainOrder(const ChainOrder&) = delete;
  ChainOrder& operator=(const ChainOrder&) = delete;
  bool Active() const { return active_; }

 private:
  bool active_ = false;
  int64_t savedRole_ = 0;
  uint64_t savedFirst_ = 0;
};
}  // namespace

// Appends one record at the atom's end through p; its position into out.
// The pages the write began and ended on are noted in the cursor.
namespace {
// The head every page of an object chain begins with, up to the end of
// its used bytes (at the same place in the first page and the others).
struct __attribute__((packed)) ChainPageEnd {
  StorePage Common;
  uint16_t UsedEnd;
};
static_assert(offsetof(ChainPageEnd, UsedEnd) == offsetof(ObjectFirstPage, UsedEnd));
}  // namespace

static int64_t AppendRecord(TUlmarLL* file, IndexCursor* c, StorePointer* p, const void* bytes, uint64_t n,
                            IndexSlot* out) {
  // The open, the record and the end under one hold of the store's
  // semaphore and of its file's (each takes them only where the caller
  // does not hold them): the record's page and the commit's two are
  // written through the file's.
  store_detail::HeldSem held(file->hSem);
  store_detail::HeldSem io(file->hIoSem);
  const ChainOrder order(file, c, 1);
  if (file->BeginAtomObject(p) != kUlmarOk) return kHLIoFailed;
  // The index's records are never taken back: a slot may name any of them.
  // Past the atom's committed end its last page can hold records whose end
  // the first page does not name yet (a kill between the transaction's
  // write of that page, with a slot naming them, and of the first page):
  // the append goes on after them instead of over them, which would leave
  // the slot naming bytes past the page's end or another key's leaf.
  const auto* last = static_cast<const ChainPageEnd*>(file->ReadCPage(p->PageNo, p->Handle->Key));
  if (last != nullptr && last->UsedEnd > p->Offset) p->Offset = last->UsedEnd;
  NoteTouched(c, p->PageNo);
  const int64_t written = file->WriteRecord(p, bytes, n);
  const int64_t ended = file->EndWrite(p);
  NoteTouched(c, p->PageNo);
  if (written != kUlmarOk || ended != kUlmarOk || p->Offset < n) return kHLIoFailed;
  out->Gate = p->PageNo;
  out->Offset = static_cast<uint32_t>(p->Offset - n);
  return kHLOk;
}

namespace {
// Raised while the index writes a link, which goes to the file at once:
// an insert that has ended is in the file. IndexLinkReady has written what
// it names before; when the cursor could not list all of that, every page
// the transaction keeps is written first instead.
struct OrderedLink {
  explicit OrderedLink(const IndexCursor* c) {
    UlmarOrderedWrites = c->TouchedCount <= sizeof c->Touched / sizeof c->Touched[0] ? 2 : 1;
  }
  ~OrderedLink() { UlmarOrderedWrites = 0; }
};
}  // namespace

// A link names records this insert appended. Before it reaches the file, so
// must they, on pages the file maps (their gate pages) and inside the
// atom's committed end (its first page), or a reopen could read past the
// end or append over them; the rest the transaction keeps (its rows, the
// list's pages) stays kept for the commit.
int64_t TUlmarHL::IndexLinkReady(IndexCursor* c, uint64_t link) {
  if (c->TouchedCount > sizeof c->Touched / sizeof c->Touched[0]) return kHLOk;  // OrderedLink writes all
  uint64_t pages[sizeof c->Touched / sizeof c->Touched[0] + 1];
  uint64_t n = 0;
  for (uint32_t i = 0; i < c->TouchedCount; ++i) pages[n++] = c->Touched[i];
  if (c->IndexPage != nullptr) pages[n++] = c->IndexPage->FirstPage;
  return File->WriteKeptPagesOf(pages, n, link) == kUlmarOk ? kHLOk : kHLIoFailed;
}

// Writes a new leaf into the empty slot of the holder image and the holder
// over its place at p (a working pointer of the search, on its stack).
int64_t TUlmarHL::IndexInsertLeaf(IndexCursor* c, StorePointer* p, IndexSlot* slot, const void* holder,
                                  uint64_t holderBytes, int64_t) {
  // The leaf's record and commit, the kept pages the link names and the
  // link itself go through the file's semaphore under one hold, taken after
  // the store's as everywhere (nothing that holds the file's takes the
  // store's).
  store_detail::HeldSem held(File->hSem);
  store_detail::HeldSem io(File->hIoSem);
  StorePointer append = FramePointer(p);
  if (!EnsureLeafBuffer(c)) return IndexFail(c, __LINE__, nullptr, nullptr);
  FillLeaf(c);
  IndexSlot at = {};
  if (AppendRecord(File, c, &append, c->LeafBuffer, c->LeafSize, &at) != kHLOk) {
    return IndexFail(c, __LINE__, nullptr, nullptr);
  }
  *slot = at;
  int64_t linked = kUlmarOk;
  if (const ChainOrder order(File, c, 2); order.Active()) {
    linked = File->WriteBytes(p, holder, holderBytes, 1);
  } else {
    if (IndexLinkReady(c, p->PageNo) != kHLOk) return IndexFail(c, __LINE__, nullptr, nullptr);
    OrderedLink ordered(c);
    linked = File->WriteBytes(p, holder, holderBytes, 1);
  }
  if (linked != kUlmarOk) return IndexFail(c, __LINE__, nullptr, nullptr);
  c->Result = 2;
  return kHLOk;
}

void TUlmarHL::ReleaseIndexPointer(IndexCursor* c) {
  if (c->Pointer != nullptr && c->Pointer != &c->Own) (void)File->ReleasePointer(c->Pointer);
  c->Pointer = nullptr;
}

namespace {
// Notes the cursor's digit state and the key in the stop.
void NoteStop(IndexStop* stop, const IndexCursor* c, uint32_t kind) {
  if (stop == nullptr) return;
  stop->Kind = kind;
  stop->Key = c->Key[0];
  stop->Digit = c->Digit;
  stop->WordIndex = c->WordIndex;
  stop->BitPosition = c->BitPosition;
  stop->Depth = c->Depth;
}
}  // namespace

int64_t TUlmarHL::IndexFind(IndexCursor* c, IndexStop* stop) {
  if (stop != nullptr) stop->Kind = kIndexStopNone;
  // Only a find of a one-word key notes where it stops.
  if (c->Mode != 0 || c->KeyWords != 1) stop = nullptr;
  // The whole search, and the writes of an insert's leaf and nodes, under
  // one hold of the store's semaphore: every file call below takes it only
  // where the caller does not hold it, and none takes a semaphore that is
  // taken before it elsewhere (the file's, the pointer nodes', the heap's
  // and the log's come after it everywhere).
  store_detail::HeldSem held(File->hSem);
  c->LeafSize = 28;
  c->TouchedCount = 0;
  if (c->IndexPage != nullptr && c->Pointer == nullptr) {
    if (c->OwnPointer != 0) {
      c->Own = StorePointer{};
      c->Own.Handle = c->IndexPage;
      c->Own.PageNo = c->IndexPage->FirstPage;
      c->Own.Offset = kChainDataStart;
      c->Pointer = &c->Own;
    } else {
      c->Pointer = File->NewPointer(c->IndexPage);
    }
    uint8_t preamble[kIndexPreambleBytes];
    if (c->Pointer == nullptr || File->ReadBytes(c->Pointer, preamble, sizeof preamble) != kUlmarOk ||
        File->ReadBytes(c->Pointer, &c->RootImage, kIndexRootBytes) != kUlmarOk ||
        File->SkipBack(c->Pointer, kIndexRootBytes) != kUlmarOk) {
      ReleaseIndexPointer(c);
      return IndexFail(c, __LINE__, nullptr, nullptr);
    }
    c->RootPage = c->Pointer->PageNo;
    c->RootOffset = c->Pointer->Offset;
  }
  if (c->Pointer == nullptr || c->Pointer->Handle == nullptr || c->Key == nullptr || c->KeyWords == 0 ||
      c->KeyWords > kMaxKeyWords) {
    return IndexFail(c, __LINE__, nullptr, nullptr);
  }
  c->BitPosition = c->FirstBit;
  c->Depth = c->FirstBit;
  c->WordIndex = 0;
  c->Digit = static_cast<uint32_t>(c->Key[c->KeyWords - 1] >> c->FirstBit) & 15;
  // The walk's pointer lives on this call's stack: a search runs for every
  // insert and every row a walk checks, and a pointer node taken and
  // quarantined per search was a good part of its cost.
  StorePointer walk = FramePointer(c->Pointer);
  StorePointer* p = &walk;
  IndexSlot s = c->RootImage.Slots[c->Digit];
  if (s.Gate == 0) {
    if (c->Mode == 0) {
      NoteStop(stop, c, kIndexStopRootSlot);
      c->Result = 3;
      return kHLOk;
    }
    return IndexInsertLeaf(c, p, &c->RootImage.Slots[c->Digit], &c->RootImage, kIndexRootBytes, 1);
  }
  if ((s.Offset & kIndexNodeBit) == 0) {
    // An insert splits against this leaf whatever the find reads past it.
    NoteStop(stop, c, kIndexStopRootLeaf);
    const int64_t status = IndexLeafStep(c, s.Gate, s.Offset, p, 1);
    if (stop != nullptr) {
      stop->LeafGate = s.Gate;
      stop->LeafOffset = s.Offset;
      if (status != kHLOk || c->Result != 3) stop->Kind = kIndexStopNone;
    }
    return status;
  }
  IndexNode node = {};
  uint64_t nodeGate = s.Gate;
  uint32_t nodeOffset = s.Offset & ~kIndexNodeBit;
  for (int64_t steps = 1;; ++steps) {
    if (steps > 100000 || !HasNextDigit(c)) return IndexFail(c, __LINE__, nullptr, nullptr);
    IndexNextDigit(c, c->Key);
    p->PageNo = nodeGate;
    p->Offset = nodeOffset;
    if (File->ReadBytes(p, &node, kIndexNodeBytes) != kUlmarOk) return IndexFail(c, __LINE__, nullptr, nullptr);
    const IndexSlot child = node.Slots[c->Digit];
    if (stop != nullptr && (child.Gate == 0 || (child.Offset & kIndexNodeBit) == 0)) {
      NoteStop(stop, c, child.Gate == 0 ? kIndexStopNodeSlot : kIndexStopNodeLeaf);
      stop->NodeGate = nodeGate;
      stop->NodeOffset = nodeOffset;
      stop->AfterGate = p->PageNo;
      stop->AfterOffset = p->Offset;
      stop->LeafGate = child.Gate;
      stop->LeafOffset = child.Offset;
      stop->Node = node;
    }
    if (child.Gate == 0) {
      if (c->Mode == 0) {
        c->Result = 0;
        return kHLOk;
      }
      p->PageNo = nodeGate;
      p->Offset = nodeOffset;
      return IndexInsertLeaf(c, p, &node.Slots[c->Digit], &node, kIndexNodeBytes, 0);
    }
    if ((child.Offset & kIndexNodeBit) == 0) {
      c->ParentNode = &node;
      c->Pointer->PageNo = nodeGate;
      c->Pointer->Offset = nodeOffset;
      const int64_t status = IndexLeafStep(c, child.Gate, child.Offset, p, 0);
      c->ParentNode = nullptr;
      if (stop != nullptr && (status != kHLOk || c->Result != 3)) stop->Kind = kIndexStopNone;
      return status;
    }
    nodeGate = child.Gate;
    nodeOffset = child.Offset & ~kIndexNodeBit;
  }
}

int64_t TUlmarHL::IndexInsertFrom(IndexCursor* c, const IndexStop* stop) {
  if (stop == nullptr || stop->Kind == kIndexStopNone || c->Mode != 1 || c->Pointer == nullptr ||
      c->Pointer->Handle == nullptr || c->Key == nullptr || c->KeyWords != 1 || c->Key[0] != stop->Key) {
    return IndexFind(c);
  }
  // As IndexFind would reach the stop: under one hold of the store's
  // semaphore, the cursor's digit state as the walk leaves it there.
  store_detail::HeldSem held(File->hSem);
  c->LeafSize = 28;
  c->TouchedCount = 0;
  c->Digit = stop->Digit;
  c->WordIndex = stop->WordIndex;
  c->BitPosition = stop->BitPosition;
  c->Depth = stop->Depth;
  StorePointer walk = FramePointer(c->Pointer);
  StorePointer* p = &walk;
  switch (stop->Kind) {
    case kIndexStopRootSlot:
      return IndexInsertLeaf(c, p, &c->RootImage.Slots[c->Digit], &c->RootImage, kIndexRootBytes, 1);
    case kIndexStopRootLeaf:
      return IndexLeafStep(c, stop->LeafGate, stop->LeafOffset, p, 1);
    case kIndexStopNodeSlot: {
      IndexNode node = stop->Node;
      p->PageNo = stop->NodeGate;
      p->Offset = stop->NodeOffset;
      return IndexInsertLeaf(c, p, &node.Slots[c->Digit], &node, kIndexNodeBytes, 0);
    }
    case kIndexStopNodeLeaf: {
      IndexNode node = stop->Node;
      p->PageNo = stop->AfterGate;
      p->Offset = stop->AfterOffset;
      c->ParentNode = &node;
      c->Pointer->PageNo = stop->NodeGate;
      c->Pointer->Offset = stop->NodeOffset;
      const int64_t status = IndexLeafStep(c, stop->LeafGate, stop->LeafOffset, p, 0);
      c->ParentNode = nullptr;
      return status;
    }
    default:
      return IndexFail(c, __LINE__, nullptr, nullptr);
  }
}

int64_t TUlmarHL::IndexLeafStep(IndexCursor* c, uint64_t leafGate, uint32_t leafOffset, StorePointer* p,
                                int64_t inRoot) {
  if (!EnsureLeafBuffer(c)) return Fail(kHLIoFailed, __LINE__);
  c->HolderGate = p->PageNo;
  c->HolderOffset = static_cast<uint32_t>(p->Offset);
  p->PageNo = leafGate;
  p->Offset = leafOffset;
  for (;;) {
    if (File->ReadBytes(p, c->LeafBuffer, c->LeafSize) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
    bool match = true;
    uint32_t at = 24;
    for (uint32_t i = 0; i < c->KeyWords && match; ++i) {
      const uint32_t n = WordBytes(c, i);
      uint64_t stored = 0;
      if (at + n > c->LeafSize) {
        match = false;
        break;
      }
      __builtin_memcpy(&stored, c->LeafBuffer + at, n);
      const uint64_t want = n == 4 ? (c->Key[i] & 0xFFFFFFFFu) : c->Key[i];
      match = stored == want;
      at += n;
    }
    if (match) {
      if (File->SkipBack(p, c->LeafSize) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
      __builtin_memcpy(&c->FoundGate, c->LeafBuffer, 8);
      __builtin_memcpy(&c->FoundOffset, c->LeafBuffer + 8, 4);
      c->Pointer->PageNo = p->PageNo;
      c->Pointer->Offset = p->Offset;
      c->Result = 1;
      return kHLOk;
    }
    if (c->Mode == 1) return IndexSplit(c, leafGate, leafOffset, p, inRoot);
    uint64_t further = 0;
    __builtin_memcpy(&further, c->LeafBuffer + 12, 8);
    if (further == 0) {
      c->Result = 3;
      return kHLOk;
    }
  }
}

// The leaf at the holder's current digit holds another key: the digits both
// keys share below it become a run of inner nodes, and the node where they
// part holds the old leaf and the new one.
int64_t TUlmarHL::IndexSplit(IndexCursor* c, uint64_t leafGate, uint32_t leafOffset, StorePointer* p,
                             int64_t inRoot) {
  // Its records, nodes and link under one hold of each, as a new leaf's.
  store_detail::HeldSem held(File->hSem);
  store_detail::HeldSem io(File->hIoSem);
  uint64_t oldWords[kMaxKeyWords] = {};
  uint32_t at = 24;
  for (uint32_t i = 0; i < c->KeyWords; ++i) {
    const uint32_t n = WordBytes(c, i);
    if (at + n <= c->LeafSize) __builtin_memcpy(&oldWords[i], c->LeafBuffer + at, n);
    at += n;
  }
  const uint32_t holderDigit = c->Digit;
  uint32_t shared[kMaxKeyWords * 16];
  uint32_t m = 0;
  uint32_t oldDigit = 0;
  for (;;) {
    c->PreviousDigit = c->Digit;
    if (!HasNextDigit(c) || m >= sizeof shared / sizeof shared[0]) return Fail(kHLIoFailed, __LINE__);
    const uint32_t bit = c->BitPosition;
    const uint32_t depth = c->Depth;
    const uint32_t word = c->WordIndex;
    IndexNextDigit(c, oldWords);
    oldDigit = c->Digit;
    c->BitPosition = bit;
    c->Depth = depth;
    c->WordIndex = word;
    IndexNextDigit(c, c->Key);
    if (c->Digit != oldDigit) break;
    shared[m++] = c->Digit;
  }
  FillLeaf(c);
  IndexSlot newLeaf = {};
  if (AppendRecord(File, c, p, c->LeafBuffer, c->LeafSize, &newLeaf) != kHLOk) return Fail(kHLIoFailed, __LINE__);
  IndexNode branch = {};
  branch.Slots[oldDigit] = {leafGate, leafOffset};
  branch.Slots[c->Digit] = newLeaf;
  // Every node but the topmost is appended here, each named by the next.
  while (m > 0) {
    IndexSlot below = {};
    if (AppendRecord(File, c, p, &branch, kIndexNodeBytes, &below) != kHLOk) return Fail(kHLIoFailed, __LINE__);
    below.Offset |= kIndexNodeBit;
    branch = IndexNode{};
    branch.Slots[shared[--m]] = below;
  }
  c->PreviousDigit = holderDigit;
  const int64_t linked = IndexAddNode(c, p, &branch, inRoot);
  if (linked != kHLOk) return linked == 0 ? 0 : Fail(kHLIoFailed, __LINE__);
  c->Result = 2;
  return kHLOk;
}

// A leaf that names another version of its object is a link like a node's:
// the version it names, written on a page of the list the transaction
// keeps, reaches the file first, or a kill between the two writes would
// leave the index naming a record past the list's end, where every walk
// that asks the index for that object stops. Outside such work every write
// goes through in the order it is made, the record's before this.
int64_t TUlmarHL::IndexRelink(IndexCursor* c) {
  const ChainOrder order(File, c, 2);
  return File->WriteBytes(c->Pointer, c->LeafBuffer, c->LeafSize, 0);
}

int64_t TUlmarHL::IndexAddNode(IndexCursor* c, StorePointer* p, IndexNode* image, int64_t inRoot) {
  IndexSlot at = {};
  if (AppendRecord(File, c, p, image, kIndexNodeBytes, &at) != kHLOk) return Fail(kHLIoFailed, __LINE__);
  at.Offset |= kIndexNodeBit;
  int64_t written = kHLIoFailed;
  auto link = [&]() {
    if (inRoot == 1) {
      c->RootImage.Slots[c->PreviousDigit] = at;
      written = File->WriteBytes(c->Pointer, &c->RootImage, kIndexRootBytes, 1);
    } else if (c->ParentNode != nullptr) {
      c->ParentNode->Slots[c->PreviousDigit] = at;
      written = File->WriteBytes(c->Pointer, c->ParentNode, kIndexNodeBytes, 1);
    }
  };
  if (const ChainOrder order(File, c, 2); order.Active()) {
    link();
  } else if (IndexLinkReady(c, c->Pointer->PageNo) == kHLOk) {
    OrderedLink ordered(c);
    link();
  }
  if (written != kUlmarOk) {
    c->Result = 0;
    LastStoreError = kHLIoFailed;
    (void)Error(__LINE__);
    return 0;
  }
  return kHLOk;
}

}  // namespace zav
