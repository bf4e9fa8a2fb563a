// Gates: the raw page I/O of the store file, the gate table and gate pages
// loaded and judged, the page check CRC, and the question whether a page
// is stored encrypted.
#include "store/base/gates.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "memory/memory.h"
#include "platform/files.h"
#include "store/base/nodes.h"
#include "store/base/store_lock.h"
#include "store/base/store_internal.h"
#include "text/files.h"

namespace zav {

using namespace store_detail;

namespace {

constexpr uint32_t kCrcPolynomial = 0xEDB88820u;

// The check's eight tables: row 0 is the CRC of each byte value, row k of
// that byte followed by k zero bytes, so that eight bytes are taken at a
// time with the very values of the bit-by-bit form.
struct CrcTables {
  uint32_t row[8][256];
  constexpr CrcTables() : row{} {
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t crc = b;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ kCrcPolynomial : crc >> 1;
      row[0][b] = crc;
    }
    for (uint32_t b = 0; b < 256; ++b) {
      for (int k = 1; k < 8; ++k) row[k][b] = (row[k - 1][b] >> 8) ^ row[0][row[k - 1][b] & 0xFF];
    }
  }
};
constexpr CrcTables kCrc;

// The check's register after k zero bytes is a linear map of the register
// before them (a zero byte shifts it and adds the table value of its low
// byte, and the table is linear). step[j] holds that map for 2^j zero
// bytes, as the image of each of the register's 32 bits.
struct CrcZeroSteps {
  uint32_t step[13][32];
  constexpr CrcZeroSteps() : step{} {
    for (int b = 0; b < 32; ++b) {
      const uint32_t bit = uint32_t{1} << b;
      step[0][b] = (bit >> 8) ^ kCrc.row[0][bit & 0xFF];
    }
    for (int j = 1; j < 13; ++j) {
      for (int b = 0; b < 32; ++b) step[j][b] = Apply(step[j - 1], step[j - 1][b]);
    }
  }
  static constexpr uint32_t Apply(const uint32_t (&map)[32], uint32_t reg) {
    uint32_t out = 0;
    for (int b = 0; b < 32; ++b) out ^= map[b] & (0u - ((reg >> b) & 1u));
    return out;
  }
};
constexpr CrcZeroSteps kCrcZero;

uint32_t CrcRegister(uint32_t crc, const uint8_t* data, uint64_t length) {
  uint64_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint32_t low = 0;
    uint32_t high = 0;
    std::memcpy(&low, data + i, 4);
    std::memcpy(&high, data + i + 4, 4);
    low ^= crc;
    crc = kCrc.row[7][low & 0xFF] ^ kCrc.row[6][(low >> 8) & 0xFF] ^ kCrc.row[5][(low >> 16) & 0xFF] ^
          kCrc.row[4][low >> 24] ^ kCrc.row[3][high & 0xFF] ^ kCrc.row[2][(high >> 8) & 0xFF] ^
          kCrc.row[1][(high >> 16) & 0xFF] ^ kCrc.row[0][high >> 24];
  }
  for (; i < length; ++i) crc = (crc >> 8) ^ kCrc.row[0][(crc ^ data[i]) & 0xFF];
  return crc;
}

}  // namespace

// Every page allocation checks a whole gate page, so the check goes eight
// bytes a step through the tables; the result is the bit-by-bit one.
uint32_t StoreCrc(const uint8_t* data, uint64_t length) {
  return ~CrcRegister(0xFFFFFFFFu, data, length);
}

// A gate page's bytes past its last entry are zero: their part of the check
// is taken by the zero-byte maps, one per set bit of their count, rather
// than byte by byte.
uint32_t StoreCrcWithZeroTail(const uint8_t* data, uint64_t length, uint64_t zeros) {
  uint32_t crc = CrcRegister(0xFFFFFFFFu, data, length);
  for (; zeros >= 4096; zeros -= 4096) crc = CrcZeroSteps::Apply(kCrcZero.step[12], crc);
  for (int j = 0; zeros != 0; ++j, zeros >>= 1) {
    if ((zeros & 1u) != 0) crc = CrcZeroSteps::Apply(kCrcZero.step[j], crc);
  }
  return ~crc;
}

thread_local int64_t UlmarSyncWrites = 0;
thread_local int64_t UlmarOrderedWrites = 0;
thread_local int64_t UlmarChainOrder = 0;
thread_local uint64_t UlmarChainFirstOffset = 0;
namespace store_detail {
thread_local int64_t KeptWriteKind = 0;
}  // namespace store_detail
thread_local uint64_t UlmarOwnerStamp = 0;
thread_local int64_t ThreadOpenTransactions = 0;
thread_local int64_t ThreadFinisherWriting = 0;
thread_local int64_t ThreadStatementTx = 0;
thread_local int64_t ThreadFlushOwed = 0;

void (*g_UlmarBeforeFileChange)() = nullptr;
void (*g_UlmarAfterSync)() = nullptr;
int (*g_UlmarDataSync)(int fd) = &platform_fdatasync;

int64_t CacheLoadCount = 0;
int64_t CacheNetPages = 0;
int64_t ReleasedGatePages = 0;

namespace store_detail {

bool KeepsWritesForCommit() {
  return ThreadStatementTx != 0 || ThreadFinisherWriting != 0 || ThreadOpenTransactions > 0;
}

int64_t SyncGrowth(TUlmarLL* store) {
  HeldSem io(store->hIoSem);
  if (__atomic_load_n(&store->CurOff, __ATOMIC_ACQUIRE) <= store->DurableEnd) return kUlmarOk;
  io.Give();
  return SyncWritten(store);
}

// Every page below the store's end as the sync begins is written, so the
// sync makes that end durable. The sync itself holds no semaphore of its
// own (the finisher's and a commit's end run it outside them all); the
// durable end changes under hIoSem, and a sync that began before the file
// was cut back does not raise it over the cut.
int64_t SyncWritten(TUlmarLL* store) {
  HeldSem io(store->hIoSem);
  const uint64_t end = __atomic_load_n(&store->CurOff, __ATOMIC_ACQUIRE);
  const uint64_t cuts = store->FileCuts;
  io.Give();
  if (g_UlmarDataSync(static_cast<int>(store->FileHandle)) != 0) {
    store->SysErrno = static_cast<int32_t>(LastErrno());
    return kUlmarSystemError;
  }
  HeldSem after(store->hIoSem);
  if (cuts == store->FileCuts && end > store->DurableEnd) store->DurableEnd = end;
  after.Give();
  if (g_UlmarAfterSync != nullptr) g_UlmarAfterSync();
  return kUlmarOk;
}

void NoteFileCut(TUlmarLL* store, uint64_t end) {
  HeldSem io(store->hIoSem);
  store->FileCuts += 1;
  __atomic_store_n(&store->CurOff, end, __ATOMIC_RELEASE);
  if (store->DurableEnd > end) store->DurableEnd = end;
}

uint64_t LoadedPageOffset(TUlmarLL* store, uint64_t n) {
  if (store->MmAdrGateMono == nullptr || store->GMaxCells <= 0 || n == 0 || GateIndexOf(n) >= static_cast<uint64_t>(store->GMaxCells)) {
    return ~uint64_t{0};
  }
  HeldSem held(store->hSem);
  const GateCell* cell = store->ReadGatePage(GateIndexOf(n));
  if (cell == nullptr || cell->GP == nullptr) return ~uint64_t{0};
  return MemGates(cell->GP)[GateSlotOf(n)].Adr;
}

namespace {

inline bool InTransactionWork() { return KeepsWritesForCommit(); }

// The page images a transaction changed, kept until its commit writes them
// (or until the set is full, or an ordered write must follow them): a page
// rewritten at every change of its rows reaches the file once. Nothing in
// the file depends on unsynced writes reaching it in their order, and every
// sync first writes what is kept, so what a sync promises is unchanged.
// A page written through is forgotten by freeing its slot, which the next
// kept page takes, so that no image moves.
// The images lie in blocks of kDeferredBlockPages slots, each made when
// its first slot is first taken, so a store whose transactions keep a few
// pages holds a block, not room for the whole set. A block starts on a page
// boundary, as the cache's page buffers do: the copy of a page at every
// keep then runs between buffers of the same alignment, which the
// processor's block copy does at about twice the speed of a copy to a
// buffer a few bytes off (the heap's own alignment is 16).
constexpr uint64_t kDeferredPageCap = 512;
constexpr uint64_t kDeferredBlockPages = 32;
// A run of kept pages is one gathered write of at most 1024 pieces.
static_assert(kDeferredPageCap <= 1024);
constexpr uint64_t kFreeSlot = ~uint64_t{0};
constexpr uint32_t kTailRank = ~uint32_t{0};
constexpr uint32_t kGateRank = ~uint32_t{0} - 1;
constexpr std::align_val_t kImageAlignment{kStorePageBytes};

struct ImageBlockFree {
  void operator()(uint8_t* block) const { ::operator delete[](block, kImageAlignment); }
};

// The kept pages' slots by file offset: open addressing with linear probes
// in a table of twice the set's cap, so a look is a few reads and neither a
// keep nor a write through allocates. A removal moves later entries of its
// run back, so that no look ever needs a mark of a removed entry.
class OffsetSlots {
 public:
  OffsetSlots() { std::fill(std::begin(keys_), std::end(keys_), kFreeSlot); }
  bool empty() const { return count_ == 0; }
  uint64_t size() const { return count_; }
  // The slot of the page at the offset, null when it is not kept.
  uint32_t* Find(uint64_t offset) {
    for (uint32_t i = Home(offset);; i = (i + 1) & kMask) {
      if (keys_[i] == offset) return &slots_[i];
      if (keys_[i] == kFreeSlot) return nullptr;
    }
  }
  // Enters an offset not yet kept; the set never holds more than its cap.
  void Insert(uint64_t offset, uint32_t slot) {
    uint32_t i = Home(offset);
    while (keys_[i] != kFreeSlot) i = (i + 1) & kMask;
    keys_[i] = offset;
    slots_[i] = slot;
    ++count_;
  }
  // Removes the entry that Find answered.
  void Erase(uint32_t* found) {
    auto hole = static_cast<uint32_t>(found - slots_);
    for (uint32_t j = (hole + 1) & kMask; keys_[j] != kFreeSlot; j = (j + 1) & kMask) {
      // The entry at j stays unless the hole lies on its way from its home.
      if (((j - Home(keys_[j])) & kMask) >= ((j - hole) & kMask)) {
        keys_[hole] = keys_[j];
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    keys_[hole] = kFreeSlot;
    --count_;
  }
  void clear() {
    if (count_ == 0) return;
    std::fill(std::begin(keys_), std::end(keys_), kFreeSlot);
    count_ = 0;
  }

 private:
  static constexpr uint32_t kBits = 10;
  static constexpr uint32_t kMask = (1u << kBits) - 1;
  static_assert((1u << kBits) >= 2 * kDeferredPageCap);
  static uint32_t Home(uint64_t offset) {
    return static_cast<uint32_t>(((offset / kStorePageBytes) * 0x9E3779B97F4A7C15ull) >> (64 - kBits));
  }
  uint64_t keys_[1u << kBits];  // file offsets, kFreeSlot where none
  uint32_t slots_[1u << kBits] = {};
  uint64_t count_ = 0;
};

struct DeferredPages {
  OffsetSlots slots;  // file offset -> image slot
  std::vector<std::unique_ptr<uint8_t[], ImageBlockFree>> blocks;  // the image blocks made so far, in slot order
  std::vector<uint64_t> offsets;                 // offset of each slot, kFreeSlot when free
  std::vector<uint32_t> free;                    // the free slots below offsets.size()
  // Per slot, the buffer its image was last copied from whole, for a later
  // write of the same buffer that names the few bytes it changed.
  std::vector<const uint8_t*> sources;
  // Per slot, its place in the write of a chain whose records name one
  // another (UlmarChainOrder): 0 none, kTailRank a rewritten slot's page or
  // the chain's first page, else the order in which it was first appended
  // to since the set was last written, from 1.
  std::vector<uint32_t> ranks;
  uint32_t nextRank = 1;
  // One past the highest slot taken since the room was last given back.
  uint64_t reached = 0;

  uint8_t* Image(uint32_t slot) {
    return blocks[slot / kDeferredBlockPages].get() + (slot % kDeferredBlockPages) * kStorePageBytes;
  }
  // Makes the blocks that slots below `slotCount` lie in; false when no
  // memory could be had (the blocks made stay for a later keep).
  bool Cover(uint64_t slotCount) {
    while (blocks.size() * kDeferredBlockPages < slotCount) {
      auto* block = static_cast<uint8_t*>(
          ::operator new[](kDeferredBlockPages * kStorePageBytes, kImageAlignment, std::nothrow));
      if (block == nullptr) return false;
      blocks.emplace_back(block);
    }
    return true;
  }
};

[[gnu::noinline]] DeferredPages* MakeDeferred(TUlmarLL* store) {
  auto* d = new (std::nothrow) DeferredPages;
  if (d == nullptr) return nullptr;
  d->blocks.reserve(kDeferredPageCap / kDeferredBlockPages);
  d->offsets.reserve(kDeferredPageCap);
  d->free.reserve(kDeferredPageCap);
  d->sources.reserve(kDeferredPageCap);
  d->ranks.reserve(kDeferredPageCap);
  store->Deferred = d;
  return d;
}

// The store's kept set; with make, made on first need (null when no memory).
inline DeferredPages* DeferredOf(TUlmarLL* store, bool make) {
  if (store->Deferred == nullptr && make) return MakeDeferred(store);
  return static_cast<DeferredPages*>(store->Deferred);
}

// Writes the bytes at the offset with positioned writes (repeated for a
// partial one); false with errno left when the file refused them.
bool PositionedWrite(int fd, uint64_t offset, const uint8_t* buffer, uint64_t total) {
  uint64_t written = 0;
  while (written < total) {
    const int64_t n = platform_pwrite(fd, buffer + written, total - written, static_cast<int64_t>(offset + written));
    if (n > 0) {
      written += static_cast<uint64_t>(n);
    } else if (n == 0 || LastErrno() != EINTR) {
      return false;
    }
  }
  return true;
}

// Writes the pieces one after another from the offset with gathered
// positioned writes (repeated for a partial one, from the first byte not
// written); false with errno left when the file refused them.
bool GatheredWrite(int fd, uint64_t offset, PlatformWritePiece* pieces, size_t count) {
  size_t first = 0;
  uint64_t written = 0;
  while (first < count) {
    const int64_t n = platform_pwritev(fd, pieces + first, static_cast<int>(count - first),
                                       static_cast<int64_t>(offset + written));
    if (n <= 0) {
      if (n < 0 && LastErrno() == EINTR) continue;
      return false;
    }
    written += static_cast<uint64_t>(n);
    for (uint64_t left = static_cast<uint64_t>(n); left > 0 && first < count;) {
      PlatformWritePiece& piece = pieces[first];
      if (left >= piece.count) {
        left -= piece.count;
        ++first;
      } else {
        piece.bytes = static_cast<const uint8_t*>(piece.bytes) + left;
        piece.count -= left;
        left = 0;
      }
    }
  }
  return true;
}

// Writes the slots in the order given, one positioned write per run of
// pages adjacent in the file and in the order (gathered from the images
// where they lie, never copied together first); false with SysErrno set
// when the file refused one.
bool WriteSlotsInOrder(TUlmarLL* store, DeferredPages* d, const std::vector<uint32_t>& order,
                       std::vector<PlatformWritePiece>& run) {
  const int fd = static_cast<int>(store->FileHandle);
  size_t i = 0;
  while (i < order.size()) {
    size_t j = i + 1;
    while (j < order.size() && d->offsets[order[j]] == d->offsets[order[j - 1]] + kStorePageBytes) ++j;
    BeforeFileChange();
    bool done = true;
    if (j - i == 1) {
      done = PositionedWrite(fd, d->offsets[order[i]], d->Image(order[i]), kStorePageBytes);
    } else {
      run.clear();
      for (size_t k = i; k < j; ++k) run.push_back({d->Image(order[k]), kStorePageBytes});
      done = GatheredWrite(fd, d->offsets[order[i]], run.data(), run.size());
    }
    if (!done) {
      store->SysErrno = static_cast<int32_t>(LastErrno());
      return false;
    }
    i = j;
  }
  return true;
}

// Writes the slots in file order, runs of adjacent pages together.
bool WriteSlotRuns(TUlmarLL* store, DeferredPages* d, std::vector<uint32_t>& order, std::vector<PlatformWritePiece>& run) {
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return d->offsets[a] < d->offsets[b]; });
  return WriteSlotsInOrder(store, d, order, run);
}

// The owner words of a kept object page (its header lies readable in a
// sealed page too), and whether it is the chain's first page.
struct ChainOwner {
  uint64_t a;
  uint64_t b;
  bool operator==(const ChainOwner&) const = default;
};
bool ObjectPageOwner(const uint8_t* image, ChainOwner* owner, bool* first) {
  const auto* page = reinterpret_cast<const StorePage*>(image);
  if (page->Type != kPageObjectFirst && page->Type != kPageObjectNext) return false;
  std::memcpy(&owner->a, image + offsetof(StorePage, OwnerWordA), sizeof owner->a);
  std::memcpy(&owner->b, image + offsetof(StorePage, OwnerWordB), sizeof owner->b);
  *first = page->Type == kPageObjectFirst;
  return true;
}

// Puts each kept page of an object chain after the kept page its link
// names (the next page of the same chain), the order otherwise kept: a
// chain's new pages go to the file from its last back to the first. The
// next write's roll-forward follows the links of stable pages after the
// chain's end, so a kill between two of these writes must not leave a
// stable page linked to a page whose records the file does not hold yet.
// The linked page is found among the images by the number each holds of
// itself, never through the gate pages: the write-out holds only the
// file's semaphore, and the cache, under the store's, may release a gate
// page at any moment (the order would then depend on what it still holds,
// and a gate page read while it goes is memory already given back). A
// number that two images claim links to neither.
void SuccessorsFirst(DeferredPages* d, std::vector<uint32_t>& order) {
  std::vector<uint8_t> state(d->offsets.size(), 0);  // per slot: 1 in the order, 2 placed
  for (const uint32_t slot : order) state[slot] = 1;
  std::vector<std::pair<uint64_t, uint32_t>> byPage;  // an object page's own number, its slot
  byPage.reserve(order.size());
  for (const uint32_t slot : order) {
    ChainOwner owner{};
    bool first = false;
    if (!ObjectPageOwner(d->Image(slot), &owner, &first)) continue;
    uint64_t self = 0;
    std::memcpy(&self, d->Image(slot) + offsetof(StorePage, SelfPage), sizeof self);
    if (self != 0) byPage.emplace_back(self, slot);
  }
  std::sort(byPage.begin(), byPage.end());
  const auto slotOfPage = [&](uint64_t page) -> const uint32_t* {
    auto at = std::lower_bound(byPage.begin(), byPage.end(), std::pair<uint64_t, uint32_t>{page, 0});
    if (at == byPage.end() || at->first != page) return nullptr;
    if (at + 1 != byPage.end() && (at + 1)->first == page) return nullptr;
    return &at->second;
  };
  std::vector<uint32_t> out;
  out.reserve(order.size());
  std::vector<uint32_t> run;
  for (const uint32_t start : order) {
    run.clear();
    for (uint32_t slot = start; state[slot] == 1;) {
      state[slot] = 2;
      run.push_back(slot);
      ChainOwner owner{};
      bool first = false;
      if (!ObjectPageOwner(d->Image(slot), &owner, &first)) break;
      uint64_t next = 0;
      std::memcpy(&next, d->Image(slot) + offsetof(StorePage, NextPage), sizeof next);
      const uint32_t* found = next == 0 ? nullptr : slotOfPage(next);
      if (found == nullptr) break;
      ChainOwner nextOwner{};
      bool nextFirst = false;
      if (!ObjectPageOwner(d->Image(*found), &nextOwner, &nextFirst) || nextFirst || !(nextOwner == owner)) break;
      slot = *found;
    }
    out.insert(out.end(), run.rbegin(), run.rend());
  }
  order.swap(out);
}

// Writes the pages of no chain order in file order, but an object chain's
// first page only after every kept further page of its chain (the same
// owner words) that lies above it: the first page names the chain's end,
// and a kill between two writes must not leave it naming a page the file
// does not hold yet. A further page's link to a page not yet written is
// harmless: the chain's end does not reach it, and a later write takes it
// over.
bool WritePlainSlots(TUlmarLL* store, DeferredPages* d, std::vector<uint32_t>& plain, std::vector<PlatformWritePiece>& run) {
  std::sort(plain.begin(), plain.end(), [&](uint32_t a, uint32_t b) { return d->offsets[a] < d->offsets[b]; });
  // Each first page's place: the offset of its chain's highest further page
  // kept above it, else its own.
  std::vector<std::pair<ChainOwner, uint64_t>> ends;  // owner, highest further page kept
  for (const uint32_t slot : plain) {
    ChainOwner owner{};
    bool first = false;
    if (!ObjectPageOwner(d->Image(slot), &owner, &first) || first) continue;
    auto at = std::find_if(ends.begin(), ends.end(), [&](const auto& e) { return e.first == owner; });
    if (at == ends.end()) {
      ends.emplace_back(owner, d->offsets[slot]);
    } else {
      at->second = d->offsets[slot];  // ascending: the last seen is the highest
    }
  }
  if (ends.empty()) return WriteSlotsInOrder(store, d, plain, run);
  struct Placed {
    uint64_t place;  // the offset it is written after (or at)
    bool moved;      // a first page moved to its chain's highest further page
    uint32_t slot;
  };
  std::vector<Placed> placed;
  placed.reserve(plain.size());
  for (const uint32_t slot : plain) {
    Placed p{d->offsets[slot], false, slot};
    ChainOwner owner{};
    bool first = false;
    if (ObjectPageOwner(d->Image(slot), &owner, &first) && first) {
      auto at = std::find_if(ends.begin(), ends.end(), [&](const auto& e) { return e.first == owner; });
      if (at != ends.end() && at->second > p.place) p = Placed{at->second, true, slot};
    }
    placed.push_back(p);
  }
  // A moved first page goes right after the page whose place it takes;
  // the sort is stable, so first pages moved to one place keep file order.
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& x, const Placed& y) {
    return x.place != y.place ? x.place < y.place : !x.moved && y.moved;
  });
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = placed[i].slot;
  SuccessorsFirst(d, plain);
  return WriteSlotsInOrder(store, d, plain, run);
}

// Takes out of the groups of kept pages the first pages of chains whose
// further pages with records (stable ones, not a page the chain let go)
// are kept too: such a first page names the chain's end on them, and goes
// to the file only once they are durable, so that no power loss, which may
// keep any part of the writes since the last sync, leaves it naming
// records the file lost.
std::vector<uint32_t> TakeNamingFirstPages(DeferredPages* d, std::initializer_list<std::vector<uint32_t>*> groups) {
  std::vector<ChainOwner> named;
  for (const std::vector<uint32_t>* group : groups) {
    for (const uint32_t slot : *group) {
      ChainOwner owner{};
      bool first = false;
      const uint8_t flags = d->Image(slot)[offsetof(StorePage, Flags)];
      if (ObjectPageOwner(d->Image(slot), &owner, &first) && !first &&
          (flags & (kPageFlagStable | kPageFlagCommitting | kPageFlagOld)) != 0 &&
          std::find(named.begin(), named.end(), owner) == named.end()) {
        named.push_back(owner);
      }
    }
  }
  std::vector<uint32_t> held;
  if (named.empty()) return held;
  for (std::vector<uint32_t>* group : groups) {
    std::vector<uint32_t> rest;
    rest.reserve(group->size());
    for (const uint32_t slot : *group) {
      ChainOwner owner{};
      bool first = false;
      const bool naming = ObjectPageOwner(d->Image(slot), &owner, &first) && first &&
                          std::find(named.begin(), named.end(), owner) != named.end();
      (naming ? held : rest).push_back(slot);
    }
    group->swap(rest);
  }
  return held;
}

// Writes every kept page, one positioned write per run of adjacent pages,
// under hIoSem: first the gate pages, which map pages that are in the file
// already (a new page goes through at its allocation), so that no page
// written after them names a page the file cannot find; then the pages of
// no chain order in file order (an object chain's first page after its
// chain's further pages), then the
// pages appended to from the last back to the first, each alone (a write
// that a kill cuts short keeps a prefix of its bytes), then the pages of
// rewritten slots and the chains' first pages: those and the first pages
// that name records on pages written here after a sync. The set is emptied
// only when all of it was written, so a refused write loses no change. 5
// or 25 (SysErrno set).
int64_t WriteDeferredHeld(TUlmarLL* store) {
  DeferredPages* d = DeferredOf(store, false);
  if (d == nullptr || d->slots.empty()) return kUlmarOk;
  // Pages kept before a fork stay unwritten in the child.
  if (store->bReadOnly != 0) {
    UlmarNoteRefusedWrite(store->FileName);
    return kUlmarReadOnlyRefused;
  }
  std::vector<uint32_t> gates;
  std::vector<uint32_t> plain;
  std::vector<uint32_t> appended;
  std::vector<uint32_t> tail;
  plain.reserve(d->slots.size());
  for (uint32_t i = 0; i < d->offsets.size(); ++i) {
    if (d->offsets[i] == kFreeSlot) continue;
    const uint32_t rank = d->ranks[i];
    (rank == 0 ? plain : rank == kGateRank ? gates : rank == kTailRank ? tail : appended).push_back(i);
  }
  // The gate pages and the header may name pages the file grew by.
  if ((!gates.empty() || d->slots.Find(0) != nullptr) && SyncGrowth(store) != kUlmarOk) return kUlmarSystemError;
  std::vector<uint32_t> naming = TakeNamingFirstPages(d, {&plain, &appended, &tail});
  std::vector<PlatformWritePiece> run;
  if (!WriteSlotRuns(store, d, gates, run) || !WritePlainSlots(store, d, plain, run)) return kUlmarSystemError;
  std::sort(appended.begin(), appended.end(), [&](uint32_t a, uint32_t b) { return d->ranks[a] > d->ranks[b]; });
  const int fd = static_cast<int>(store->FileHandle);
  for (const uint32_t slot : appended) {
    BeforeFileChange();
    if (!PositionedWrite(fd, d->offsets[slot], d->Image(slot), kStorePageBytes)) {
      store->SysErrno = static_cast<int32_t>(LastErrno());
      return kUlmarSystemError;
    }
  }
  // The rewritten slots name what the pages before them hold: they follow
  // a sync, with the first pages that name records on those pages.
  if ((!naming.empty() || (!tail.empty() && !appended.empty())) && SyncWritten(store) != kUlmarOk) {
    return kUlmarSystemError;
  }
  if (!WriteSlotRuns(store, d, tail, run) || !WriteSlotRuns(store, d, naming, run)) return kUlmarSystemError;
  d->slots.clear();
  d->offsets.clear();
  d->free.clear();
  d->sources.clear();
  d->ranks.clear();
  d->nextRank = 1;
  return kUlmarOk;
}

// Forgets kept images of pages a write through now covers.
void DropDeferred(TUlmarLL* store, uint64_t offset, uint64_t pages) {
  DeferredPages* d = DeferredOf(store, false);
  if (d == nullptr || d->slots.empty()) return;
  for (uint64_t p = 0; p < pages; ++p) {
    uint32_t* found = d->slots.Find(offset + p * kStorePageBytes);
    if (found == nullptr) continue;
    const uint32_t freed = *found;
    d->slots.Erase(found);
    d->offsets[freed] = kFreeSlot;
    d->sources[freed] = nullptr;
    d->ranks[freed] = 0;
    d->free.push_back(freed);
  }
  if (d->slots.empty()) {
    d->offsets.clear();
    d->free.clear();
    d->sources.clear();
    d->ranks.clear();
    d->nextRank = 1;
  }
}

// Gives a slot kept now its place in the commit's write (UlmarChainOrder):
// a page first appended to since the set was last written takes the next
// rank, and keeps it; a rewritten slot's page that is not one of those, and
// the chain's first page, go last.
inline void RankSlot(DeferredPages* d, uint32_t slot, uint64_t at) {
  uint32_t& rank = d->ranks[slot];
  if (KeptWriteKind == 2 || rank == kGateRank) {
    rank = kGateRank;
    return;
  }
  if (UlmarChainOrder == 0 || KeptWriteKind != 1) return;
  if (at == UlmarChainFirstOffset) {
    rank = kTailRank;
  } else if (UlmarChainOrder == 1) {
    if (rank == 0 || rank == kTailRank) rank = d->nextRank++;
  } else if (rank == 0) {
    rank = kTailRank;
  }
}

// Keeps the pages' images for the commit's write; false when no memory
// could be had for them (the caller writes them through instead). A span
// narrower than the page (one page only) names where the buffer changed
// besides its header: an image last copied whole from this buffer takes
// just the header and the span, the rest of it being the buffer's already.
bool KeepDeferred(TUlmarLL* store, uint64_t offset, const uint8_t* buffer, uint64_t pages, int64_t* status,
                  uint64_t spanFrom, uint64_t spanLength) {
  DeferredPages* d = DeferredOf(store, true);
  if (d == nullptr) return false;
  if (d->slots.size() + pages > kDeferredPageCap) {
    *status = WriteDeferredHeld(store);
    if (*status != kUlmarOk) return true;
    store->GiveBackDue = 1;
    if (pages > kDeferredPageCap) return false;
  }
  // A new slot is a free one or the next past offsets.size(): blocks up to
  // that many more slots are made before anything is kept.
  if (!d->Cover(std::min<uint64_t>(d->offsets.size() + pages, kDeferredPageCap))) return false;
  for (uint64_t p = 0; p < pages; ++p) {
    const uint64_t at = offset + p * kStorePageBytes;
    const uint32_t* found = d->slots.Find(at);
    uint32_t slot = 0;
    const uint8_t* from = buffer + p * kStorePageBytes;
    if (found != nullptr) {
      slot = *found;
      if (pages == 1 && spanLength < kStorePageBytes && d->sources[slot] == from &&
          spanFrom + spanLength <= kStorePageBytes) {
        uint8_t* image = d->Image(slot);
        std::memcpy(image, from, kChangedHeadBytes);
        if (spanFrom + spanLength > kChangedHeadBytes) {
          const uint64_t start = spanFrom > kChangedHeadBytes ? spanFrom : kChangedHeadBytes;
          std::memcpy(image + start, from + start, spanFrom + spanLength - start);
        }
        RankSlot(d, slot, at);
        continue;
      }
    } else if (!d->free.empty()) {
      slot = d->free.back();
      d->free.pop_back();
      d->offsets[slot] = at;
      d->slots.Insert(at, slot);
    } else {
      slot = static_cast<uint32_t>(d->offsets.size());
      d->offsets.push_back(at);
      d->sources.push_back(nullptr);
      d->ranks.push_back(0);
      d->slots.Insert(at, slot);
    }
    std::memcpy(d->Image(slot), from, kStorePageBytes);
    d->sources[slot] = from;
    if (slot >= d->reached) d->reached = slot + 1;
    RankSlot(d, slot, at);
  }
  *status = kUlmarOk;
  return true;
}

// Writes through the kept images at the given offsets, each alone (they
// are few and seldom adjacent), and forgets them; under hIoSem. 5 or 25.
int64_t WriteKeptAt(TUlmarLL* store, const uint64_t* offsets, uint64_t count) {
  DeferredPages* d = DeferredOf(store, false);
  if (d == nullptr || d->slots.empty()) return kUlmarOk;
  if (store->bReadOnly != 0) {
    UlmarNoteRefusedWrite(store->FileName);
    return kUlmarReadOnlyRefused;
  }
  const int fd = static_cast<int>(store->FileHandle);
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t* found = d->slots.Find(offsets[i]);
    if (found == nullptr) continue;
    BeforeFileChange();
    if (!PositionedWrite(fd, offsets[i], d->Image(*found),
                         kStorePageBytes)) {
      store->SysErrno = static_cast<int32_t>(LastErrno());
      return kUlmarSystemError;
    }
    DropDeferred(store, offsets[i], 1);
  }
  return kUlmarOk;
}


// mode 0: a plain write, kept for the commit inside a transaction's work;
// 1: made durable at once; 2: ordered, written through after every kept
// page, for the header and page moves whose order a reopen relies on;
// 3: written through at once, the kept pages staying kept.
int64_t RawWrite(TUlmarLL* store, uint64_t offset, const uint8_t* buffer, uint64_t pages,
                 int mode, uint64_t spanFrom = 0, uint64_t spanLength = kStorePageBytes) {
  if (store->bReadOnly != 0) {
    UlmarNoteRefusedWrite(store->FileName);
    UlmarLastStatus = kUlmarReadOnlyRefused;
    return kUlmarReadOnlyRefused;
  }
  HeldSem io(store->hIoSem);
  int64_t status = kUlmarOk;
  const int fd = static_cast<int>(store->FileHandle);
  const bool durable = mode == 1 || UlmarSyncWrites != 0;
  if (mode == 0 && UlmarOrderedWrites == 1) mode = 2;
  if (mode == 0 && UlmarOrderedWrites == 2) mode = 3;
  if (!durable && mode == 0 && InTransactionWork() &&
      KeepDeferred(store, offset, buffer, pages, &status, spanFrom, spanLength)) {
    // The sync waits for the end of the work: whoever ends it writes the
    // kept pages and flushes the file once.
    if (status == kUlmarOk) ThreadFlushOwed = 1;
  } else {
    // A page of a chain-ordered write that goes through (no room to keep
    // it) may name kept pages: they reach the file first.
    if ((mode != 0 && mode != 3) || durable || (mode == 0 && UlmarChainOrder != 0)) {
      status = WriteDeferredHeld(store);
    }
    // The header and a gate page may name pages the file grew by.
    if (status == kUlmarOk && (offset == 0 || KeptWriteKind == 2)) status = SyncGrowth(store);
    if (status == kUlmarOk) {
      DropDeferred(store, offset, pages);
      BeforeFileChange();
      // One positioned write per run of pages: a page write is the store's
      // most frequent system call.
      if (!PositionedWrite(fd, offset, buffer, pages * kStorePageBytes)) {
        store->SysErrno = static_cast<int32_t>(LastErrno());
        status = kUlmarSystemError;
      } else if (durable) {
        status = SyncWritten(store);
      } else if (InTransactionWork()) {
        ThreadFlushOwed = 1;
      }
    }
  }
  io.Give();
  UlmarLastStatus = static_cast<int32_t>(status);
  if (status != kUlmarOk) (void)store->Error(__LINE__);
  return status;
}

}  // namespace

// A plain raw write is made durable at once when the thread's SyncWrites is
// raised; inside a transaction or the finisher's work it is kept for the end
// of that work, which writes it and owes the sync (the thread's
// ThreadFlushOwed); else it is left to the store's flushes.
int64_t WriteRawPages(TUlmarLL* store, uint64_t offset, const uint8_t* buffer, uint64_t pages) {
  return RawWrite(store, offset, buffer, pages, 0);
}

int64_t WriteRawPageSpan(TUlmarLL* store, uint64_t offset, const uint8_t* buffer, uint64_t from,
                         uint64_t length) {
  return RawWrite(store, offset, buffer, 1, 0, from, length);
}

int64_t WriteRawPagesSync(TUlmarLL* store, uint64_t offset, const uint8_t* buffer,
                          uint64_t pages) {
  return RawWrite(store, offset, buffer, pages, 1);
}

int64_t WriteRawPagesOrdered(TUlmarLL* store, uint64_t offset, const uint8_t* buffer, uint64_t pages) {
  return RawWrite(store, offset, buffer, pages, 2);
}

int64_t WriteRawPagesThrough(TUlmarLL* store, uint64_t offset, const uint8_t* buffer, uint64_t pages) {
  return RawWrite(store, offset, buffer, pages, 3);
}

int64_t WriteDeferredPages(TUlmarLL* store) {
  if (store->Deferred == nullptr) return kUlmarOk;
  HeldSem io(store->hIoSem);
  const int64_t status = WriteDeferredHeld(store);
  io.Give();
  if (status != kUlmarOk) {
    UlmarLastStatus = static_cast<int32_t>(status);
    (void)store->Error(__LINE__);
  }
  return status;
}

void GiveBackKeptRoom(TUlmarLL* store) {
  HeldSem io(store->hIoSem);
  auto* d = static_cast<DeferredPages*>(store->Deferred);
  if (d == nullptr || !d->slots.empty() || d->reached <= kDeferredBlockPages) return;
  // Every slot is free, so no image is read again before a keep copies a
  // whole page into it: the blocks past the first, which a small
  // transaction never reaches, give their memory back to the host and
  // take it again page by page as a large one fills them.
  const uint64_t used = std::min<uint64_t>((d->reached + kDeferredBlockPages - 1) / kDeferredBlockPages, d->blocks.size());
  for (uint64_t b = 1; b < used; ++b) {
    (void)platform_madvise(d->blocks[b].get(), kDeferredBlockPages * kStorePageBytes, 4);
  }
  d->reached = 0;
}

uint64_t DeferredImageBytes(const TUlmarLL* store) {
  const auto* d = static_cast<const DeferredPages*>(store->Deferred);
  return d == nullptr ? 0 : d->blocks.size() * kDeferredBlockPages * kStorePageBytes;
}

const uint8_t* KeptImageAt(TUlmarLL* store, uint64_t offset) {
  auto* d = static_cast<DeferredPages*>(store->Deferred);
  if (d == nullptr) return nullptr;
  const uint32_t* found = d->slots.Find(offset);
  return found == nullptr ? nullptr : d->Image(*found);
}

void ReleaseDeferredPages(TUlmarLL* store) {
  delete static_cast<DeferredPages*>(store->Deferred);
  store->Deferred = nullptr;
}

namespace {

// One positioned read per run (repeated for a partial one): a seek and a
// read were two system calls for every page the cache loads. An offset
// the file cannot be positioned at is a failed seek, as the seek said.
int64_t ReadFromFile(TUlmarLL* store, uint64_t offset, uint8_t* buffer, uint64_t pages) {
  const int fd = static_cast<int>(store->FileHandle);
  const uint64_t total = pages * kStorePageBytes;
  uint64_t got = 0;
  while (got < total) {
    const int64_t n = platform_pread(fd, buffer + got, total - got, static_cast<int64_t>(offset + got));
    if (n > 0) {
      got += static_cast<uint64_t>(n);
      continue;
    }
    const int error = n == 0 ? 0 : static_cast<int>(LastErrno());
    if (n < 0 && error == EINTR) continue;
    if (error == ESPIPE || error == EINVAL) return kUlmarSeekFailed;
    store->SysErrno = static_cast<int32_t>(error);
    return kUlmarSystemError;
  }
  return kUlmarOk;
}

}  // namespace

// A page kept for the commit is read from its kept image (the file does
// not hold it yet, nor perhaps the page at all).
int64_t ReadRawPages(TUlmarLL* store, uint64_t offset, uint8_t* buffer, uint64_t pages) {
  HeldSem io(store->hIoSem);
  int64_t status = kUlmarOk;
  auto* d = static_cast<DeferredPages*>(store->Deferred);
  if (d == nullptr || d->slots.empty()) {
    status = ReadFromFile(store, offset, buffer, pages);
  } else {
    for (uint64_t p = 0; p < pages && status == kUlmarOk; ++p) {
      const uint64_t at = offset + p * kStorePageBytes;
      const uint32_t* found = d->slots.Find(at);
      if (found != nullptr) {
        std::memcpy(buffer + p * kStorePageBytes,
                    d->Image(*found), kStorePageBytes);
      } else {
        status = ReadFromFile(store, at, buffer + p * kStorePageBytes, 1);
      }
    }
  }
  io.Give();
  if (status != kUlmarOk) {
    UlmarLastStatus = static_cast<int32_t>(status);
    (void)store->Error(__LINE__);
  }
  return status;
}

// Pages of the page allocator that hold the bytes.
uint64_t PagesFor(uint64_t bytes) { return (bytes + kStorePageBytes - 1) / kStorePageBytes; }

void ReleaseGatePage(GateCell* cell) {
  WipeAndReleasePages(static_cast<uint8_t*>(cell->GP), PagesFor(kGatePageMemBytes));
  cell->GP = nullptr;
  ++ReleasedGatePages;
}

void ReleaseGatesAndCache(TUlmarLL* store) {
  store->NotePageChange();
  // The buffers go back a batch at a time: one host call per run of
  // neighbouring buffers rather than two per buffer, for a cache of many
  // thousand pages.
  constexpr uint64_t kBatch = 512;
  uint8_t* batch[kBatch];
  uint64_t batched = 0;
  auto release = [&](uint8_t* buffer) {
    if (buffer == nullptr) return;
    batch[batched++] = buffer;
    if (batched == kBatch) {
      WipeAndReleaseSinglePages(batch, batched);
      batched = 0;
    }
  };
  auto* entry = static_cast<PageCacheEntry*>(store->CacheHead);
  while (entry != nullptr) {
    PageCacheEntry* next = entry->Next;
    if (entry->Buffer != nullptr) {
      release(entry->Buffer);
      --CacheNetPages;
    }
    release(entry->RawImage);
    auto* a = static_cast<PageAttachment*>(entry->Attachments);
    while (a != nullptr) {
      PageAttachment* after = a->Next;
      UlmarNodeFree(a, kNodeAttachment);
      a = after;
    }
    UlmarNodeFree(entry, kNodeCacheEntry);
    entry = next;
  }
  WipeAndReleaseSinglePages(batch, batched);
  if (store->SpareBuffers != nullptr) {
    std::sort(store->SpareBuffers, store->SpareBuffers + store->SpareCount);
    ReleaseGivenBackPages(store->SpareBuffers, store->SpareCount);
    (void)FreeS(store->SpareBuffers);
    store->SpareBuffers = nullptr;
    store->SpareCount = 0;
  }
  if (store->TakenPages != nullptr) {
    (void)FreeS(store->TakenPages);
    store->TakenPages = nullptr;
  }
  if (store->HotEntries != nullptr) {
    (void)FreeS(store->HotEntries);
    store->HotEntries = nullptr;
  }
  store->HotCount = 0;
  store->CacheLoads = 0;
  store->ResidentPages = kCacheResidentPages;
  store->TakeCount = 0;
  store->RetakingRounds = 0;
  store->TakenInRound = 0;
  store->RetakenInRound = 0;
  if (store->MmAdrGateMono != nullptr) {
    // Only the cells of gate pages the table lists can hold a loaded page:
    // a gate page is loaded through its address, and a cell gets one only
    // as the table lists it. The cells past them were never touched, and
    // looking at them would map every page of a table sized for two
    // million gates.
    GateCell* cells = GateCells(store->MmAdrGateMono);
    const auto* mono = static_cast<const GateMonoHeader*>(store->MmAdrGateMono);
    const uint64_t listed = mono->EndOff > kGateTableHeaderBytes ? (mono->EndOff - kGateTableHeaderBytes) / 8 : 0;
    const uint64_t limit = std::min<uint64_t>(listed, static_cast<uint64_t>(std::max<int32_t>(store->GMaxCells, 0)));
    for (uint64_t i = 0; i < limit; ++i) {
      if (cells[i].GP != nullptr) ReleaseGatePage(&cells[i]);
    }
    (void)PgMemoryFree(store->MmAdrGateMono);
  }
  store->MmAdrGateMono = nullptr;
  store->GMaxCells = 0;
  store->CacheHead = nullptr;
  store->CacheTail = nullptr;
  store->ColdHead = nullptr;
  store->CacheBytes = 0;
}

}  // namespace store_detail

int64_t TUlmarLL::WriteKeptPagesOf(const uint64_t* pages, uint64_t count, uint64_t except) {
  if (Deferred == nullptr || MmAdrGateMono == nullptr) return kUlmarOk;
  // The gate pages are read under the store's semaphore, which the cache
  // holds when it lets one go; a page's image can stay kept after its gate
  // page went, so a gate page not loaded is loaded again.
  HeldSem held(hSem);
  // Each page's own offset and its gate page's; at most two a page.
  constexpr uint64_t kMost = 64;
  uint64_t offsets[kMost];
  uint64_t n = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t page = pages[i];
    if (page == 0 || GateIndexOf(page) >= static_cast<uint64_t>(GMaxCells)) continue;
    const GateCell* cell = ReadGatePage(GateIndexOf(page));
    if (cell == nullptr || cell->GP == nullptr) continue;  // no gate page: the page was never written
    if (n + 2 > kMost) return WriteDeferredPages(this);
    if (page != except) offsets[n++] = MemGates(cell->GP)[GateSlotOf(page)].Adr;
    offsets[n++] = cell->Adr;
  }
  HeldSem io(hIoSem);
  const int64_t status = WriteKeptAt(this, offsets, n);
  if (status == kUlmarOk && InTransactionWork()) ThreadFlushOwed = 1;
  io.Give();
  if (status != kUlmarOk) {
    UlmarLastStatus = static_cast<int32_t>(status);
    (void)Error(__LINE__);
  }
  return status;
}

int64_t TUlmarLL::ReadGateMono() {
  // The common answer, asked at every page look: the table is loaded.
  if (MmAdrGateMono != nullptr && GateDiagOn() == 0) {
    UlmarLastStatus = kUlmarOk;
    return kUlmarOk;
  }
  StoreFileHeader* header = Header();
  const uint64_t at = header != nullptr ? header->GateMono : 0;
  if (GateDiagOn() != 0) {
    StoreDiag("DIAG_RGM enter bNull=%d GateMono=%llx MmAdrGateMono=%p\n",
              MmAdrGateMono == nullptr ? 1 : 0, static_cast<unsigned long long>(at), MmAdrGateMono);
  }
  if (MmAdrGateMono != nullptr) return FailQuiet(kUlmarOk);
  uint64_t pages = 1;
  uint8_t* image = TakePages(pages);
  if (image == nullptr) return Fail(kUlmarNoMemory, __LINE__);
  int64_t status = ReadRawPages(this, at, image, pages);
  if (status != kUlmarOk) {
    WipeAndReleasePages(image, pages);
    return Fail(status, __LINE__);
  }
  GateMonoHeader head;
  StrUtil.MemCopy(&head, image, sizeof head);
  if (head.MonoSize < kGateTableHeaderBytes || head.EndOff < kGateTableHeaderBytes ||
      head.EndOff > head.MonoSize || head.MonoSize > (uint64_t{1} << 34)) {
    // A table whose header cannot describe it is refused rather than read.
    WipeAndReleasePages(image, pages);
    return Fail(kUlmarBadGate, __LINE__);
  }
  // Only the cells in use are read: a new store's table has room for two
  // million gates on file, nearly all of them empty.
  if (head.EndOff > kStorePageBytes) {
    WipeAndReleasePages(image, pages);
    pages = PagesFor(head.EndOff);
    image = TakePages(pages);
    if (image == nullptr) return Fail(kUlmarNoMemory, __LINE__);
    status = ReadRawPages(this, at, image, pages);
    if (status != kUlmarOk) {
      WipeAndReleasePages(image, pages);
      return Fail(status, __LINE__);
    }
  }
  const uint64_t maxCells = (head.MonoSize - kGateTableHeaderBytes) / 8;
  const uint64_t sizeN = (head.EndOff - kGateTableHeaderBytes) / 8;
  const uint64_t tableBytes = kGateTableHeaderBytes + sizeof(GateCell) * maxCells;
  auto* table = TakePages(PagesFor(tableBytes));
  if (table == nullptr) {
    WipeAndReleasePages(image, pages);
    return Fail(kUlmarNoMemory, __LINE__);
  }
  StrUtil.MemCopy(table, image, kGateTableHeaderBytes);
  GateCell* cells = GateCells(table);
  // The pages come zeroed, which is an empty cell: the cells past the ones
  // in use are left untouched, so they take no memory until a gate is made.
  for (uint64_t i = 0; i < sizeN && i < maxCells; ++i) {
    uint64_t adr = 0;
    StrUtil.MemCopy(&adr, image + kGateTableHeaderBytes + 8 * i, 8);
    cells[i] = GateCell{adr, 0, 0, nullptr};
  }
  GMaxCells = static_cast<int32_t>(maxCells);
  if (GateDiagOn() != 0) {
    auto cellAdr = [&](uint64_t k) {
      return static_cast<unsigned long long>(sizeN > k ? cells[k].Adr : 0);
    };
    StoreDiag(
        "DIAG_RGM loaded SizeN=%d GMaxCells=%d MonoSize=%d EndOff=%d cell17.Adr=%llx "
        "cell18.Adr=%llx cell19.Adr=%llx cell20.Adr=%llx\n",
        static_cast<int>(sizeN), GMaxCells, static_cast<int>(head.MonoSize),
        static_cast<int>(head.EndOff), cellAdr(17), cellAdr(18), cellAdr(19), cellAdr(20));
  }
  WipeAndReleasePages(image, pages);
  MmAdrGateMono = table;
  return FailQuiet(kUlmarOk);
}

GateCell* TUlmarLL::ReadGatePage(uint64_t g) {
  // The common answer, asked at every page look: the gate page is loaded.
  if (MmAdrGateMono != nullptr && GMaxCells > 0 && g < static_cast<uint64_t>(GMaxCells) && GateDiagOn() == 0) {
    GateCell* cell = &GateCells(MmAdrGateMono)[g];
    if (cell->GP != nullptr) {
      UlmarLastStatus = kUlmarOk;
      return cell;
    }
  }
  if (GMaxCells <= 0 || g >= static_cast<uint64_t>(GMaxCells)) {
    (void)Fail(kUlmarOutOfRange, __LINE__);
    return nullptr;
  }
  const int64_t mono = ReadGateMono();
  if (mono != kUlmarOk) {
    (void)Fail(mono, __LINE__);
    return nullptr;
  }
  GateCell* cell = &GateCells(MmAdrGateMono)[g];
  if (GateDiagOn() != 0 && g >= 17) {
    const char* branch = cell->GP != nullptr ? "cached-return" : cell->Adr == 0 ? "adr-null" : "load";
    StoreDiag("DIAG_RGP page=%d GatePage=%p Adr=%llx GMaxCells=%d branch=%s\n",
              static_cast<int>(g), cell->GP, static_cast<unsigned long long>(cell->Adr), GMaxCells,
              branch);
  }
  if (cell->GP != nullptr) return cell;
  if (cell->Adr == 0) {
    (void)FailQuiet(kUlmarBadGate);
    return nullptr;
  }
  cell->GP = TakePages(PagesFor(kGatePageMemBytes));
  if (cell->GP == nullptr) {
    (void)Fail(kUlmarNoMemory, __LINE__);
    return nullptr;
  }
  uint8_t* read = TakePages(1);
  auto reject = [&](int64_t status, int64_t site) -> GateCell* {
    WipeAndReleasePages(read, 1);
    ReleaseGatePage(cell);
    (void)Fail(status, site);
    return nullptr;
  };
  if (read == nullptr) return reject(kUlmarNoMemory, __LINE__);
  const int64_t status = ReadRawPages(this, cell->Adr, read, 1);
  if (status != kUlmarOk) return reject(status, __LINE__);
  GatePage page;
  StrUtil.MemCopy(&page, read, sizeof page);
  if (page.Size < kGatePageHeaderBytes || page.Size > kStorePageBytes) {
    if (GateDebugOn() != 0) {
      StoreDiag("GATEDBG REJECT[SIZE] page=%lld Size=%llu\n", static_cast<long long>(g),
                static_cast<unsigned long long>(page.Size));
    }
    return reject(kUlmarBadGate, __LINE__);
  }
  if (page.Tag == kGateCrcTag) {
    const uint32_t calc = StoreCrc(read, kGateCrcOffset);
    if (calc != page.Crc && GateDebugOn() != 0) {
      StoreDiag(
          "GATEDBG CRC-advisory-mismatch (accepted; Size+entry guards still apply) page=%lld "
          "stored=%08x calc=%08x\n",
          static_cast<long long>(g), page.Crc, calc);
    }
  }
  StrUtil.MemCopy(cell->GP, read, kGatePageHeaderBytes);
  uint64_t n = (page.Size - kGatePageHeaderBytes) / 8;
  if (n > kGatesPerPage) n = kGatesPerPage;  // a Size of 4096 reaches the CRC word
  const StoreFileHeader* header = Header();
  const uint64_t dbSize = header != nullptr ? header->DbSize : 0;
  const uint64_t limit = dbSize > CurOff ? dbSize : CurOff;
  MemGate* gates = MemGates(cell->GP);
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t e = page.Adr[i];
    if (e != 0 && (e >= limit || e % kStorePageBytes != 0)) {
      if (GateDebugOn() != 0) {
        StoreDiag(
            "GATEDBG REJECT[ENTRY] page=%lld i2=%lld/%lld tgAdr=%llu tgDbSize=%llu CurOff=%llu "
            "align=%llu\n",
            static_cast<long long>(g), static_cast<long long>(i), static_cast<long long>(n),
            static_cast<unsigned long long>(e), static_cast<unsigned long long>(dbSize),
            static_cast<unsigned long long>(CurOff),
            static_cast<unsigned long long>(e % kStorePageBytes));
      }
      return reject(kUlmarBadGate, __LINE__);
    }
    gates[i] = MemGate{e, nullptr};
  }
  WipeAndReleasePages(read, 1);
  return cell;
}

int64_t TUlmarLL::IsPageEncrypted(uint64_t pageNo, int64_t* flag) {
  const uint32_t code = CeWaitForSemaphore(hSem);
  int64_t status = ReadGateMono();
  if (status != kUlmarOk) {
    (void)CeSetSemaphore(hSem, code);
    return Fail(status, __LINE__);
  }
  GateCell* cell = ReadGatePage(GateIndexOf(pageNo));
  if (cell == nullptr) {
    (void)CeSetSemaphore(hSem, code);
    return UlmarLastStatus;
  }
  const uint64_t adr = MemGates(cell->GP)[GateSlotOf(pageNo)].Adr;
  status = ReadRawPages(this, adr, ScratchPage, 1);
  if (status == kUlmarOk && flag != nullptr) {
    *flag = (ScratchPage[1] & kPageFlagEncrypted) != 0 ? 1 : 0;
  }
  (void)CeSetSemaphore(hSem, code);
  if (status != kUlmarOk) return Fail(status, __LINE__);
  return kUlmarOk;
}

}  // namespace zav
