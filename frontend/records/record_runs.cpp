// The parser's runs of records (RecordRuns in pardex.h): blocks in the S
// heap's layout carved from page runs of the parser's own, a free list per
// record size, and the release of the runs as a whole.
#include <cstring>

#include "frontend/pardex.h"
#include "memory/memory.h"
#include "platform/host.h"

namespace zav {

namespace {

// A block: the header, the record, the word of its runs (where a class
// block has its filler, at least 8 bytes) and the guard.
constexpr uint64_t BlockBytes(uint64_t size) { return RunBlockBytes(size); }
constexpr uint64_t OwnerAt(uint64_t size) { return RunBlockOwnerAt(size); }
constexpr uint64_t GuardAt(uint64_t size) { return RunBlockGuardAt(size); }
// A run's first words: the link to the older run and its pages.
constexpr uint64_t kRunHeadBytes = 64;
constexpr uint64_t kFirstRunPages = 1;
constexpr uint64_t kMostRunPages = 64;
constexpr uint64_t kRunPageBytes = 16384;  // the page allocator's unit
// Past the doubling runs, a parse that goes on making records takes runs of
// 8 MB, and from the second such run on advised large pages as they are
// made: every whole 2 MB piece of such a run is faulted at once, not page by
// page. The first stays on plain pages: a parse that ends within it (a
// script of some thousands of lines) would hold up to a whole large page
// it never fills.
constexpr uint64_t kLargePiece = uint64_t{2} << 20;
constexpr uint64_t kLargeRunPages = 4 * kLargePiece / kRunPageBytes;

inline uint32_t& MagicOf(uint64_t h) { return *reinterpret_cast<uint32_t*>(h); }
inline uint64_t& WordAt(uint64_t h, uint64_t at) { return *reinterpret_cast<uint64_t*>(h + at); }

void NewRun(RecordRuns& a) {
  const uint64_t pages = a.mostPages != 0 ? a.mostPages : a.nextPages == 0 ? kFirstRunPages : a.nextPages;
  const auto run = reinterpret_cast<uint64_t>(PgMemoryAlloc(static_cast<int64_t>(pages)));
  const uint64_t bytes = pages * kRunPageBytes;
  bool large = pages == kLargeRunPages;
  if (large) {
    bool another = false;
    for (uint64_t r = a.runs; r != 0 && !another; r = WordAt(r, 0)) another = WordAt(r, 8) == kLargeRunPages;
    large = another;
  }
  if (large) platform_advise_large_pages(reinterpret_cast<void*>(run), bytes, 1);
  WordAt(run, 0) = a.runs;
  WordAt(run, 8) = pages;
  a.runs = run;
  a.cursor = run + kRunHeadBytes;
  a.limit = run + bytes;
  a.nextPages = pages >= kMostRunPages ? kLargeRunPages : pages * 2;
}

}  // namespace

// A freed record is taken while its link is sound; a damaged list is
// dropped (its blocks stay in their runs until the release).
void* NewRunRecordFromList(RecordRuns& a, uint64_t size) {
  uint64_t h = a.freeList;
  if (h != 0) {
    const uint64_t next = WordAt(h, 8);
    if (MagicOf(h) == kSMagicParked && (next == 0 || next >= 4096)) {
      a.freeList = next;
      // As the S heap does for a block it hands out again: the header and
      // the guard are written anew, whatever a stray write left there.
      std::memset(reinterpret_cast<void*>(h + 8), 0, size);
      WordAt(h, 0) = kSMagicKept | BlockBytes(size) << 32;
      WordAt(h, OwnerAt(size)) = reinterpret_cast<uint64_t>(&a);
      WordAt(h, GuardAt(size)) = kGuardWord;
      return reinterpret_cast<void*>(h + 8);
    }
    a.freeList = 0;
  }
  const uint64_t bytes = BlockBytes(size);
  if (a.cursor == 0 || a.cursor + bytes > a.limit) NewRun(a);
  h = a.cursor;
  a.cursor += bytes;
  ++WordAt(a.runs, kRunLiveAt);
  // Fresh run pages read zero: the record needs no clear.
  WordAt(h, 0) = kSMagicKept | bytes << 32;
  WordAt(h, OwnerAt(size)) = reinterpret_cast<uint64_t>(&a);
  WordAt(h, GuardAt(size)) = kGuardWord;
  return reinterpret_cast<void*>(h + 8);
}

// A record of other runs is left to them; a record freed twice carries
// the parked magic, which the S heap reports as a double free.
void FreeRunRecordChecked(RecordRuns& a, void* record, uint64_t size) {
  const uint64_t h = reinterpret_cast<uint64_t>(record) - 8;
  if (MagicOf(h) != kSMagicKept) {
    FreeBlock(record);
    return;
  }
  if (WordAt(h, OwnerAt(size)) != reinterpret_cast<uint64_t>(&a)) return;
  // An overwrite is reported; the block is reused all the same.
  if (WordAt(h, GuardAt(size)) != kGuardWord) (void)SBlockGuardIntact(record);
  MagicOf(h) = kSMagicParked;
  WordAt(h, 8) = a.freeList;
  a.freeList = h;
}

namespace {

// The run that holds a block: the one the last drop found, else the runs
// in turn (0 when none does).
uint64_t RunOf(RecordRuns& a, uint64_t h) {
  if (h >= a.foundRun && h < a.foundEnd) return a.foundRun;
  for (uint64_t run = a.runs; run != 0; run = WordAt(run, 0)) {
    const uint64_t end = run + WordAt(run, 8) * kRunPageBytes;
    if (h >= run && h < end) {
      a.foundRun = run;
      a.foundEnd = end;
      return run;
    }
  }
  return 0;
}

int64_t DiscardPages(uint64_t address, uint64_t bytes) {
  return platform_madvise(reinterpret_cast<void*>(address), bytes, 4);  // the pages read zero again
}

// A run out of the chain and back to the page allocator, its pages to the
// host: nothing in it is read again.
void GiveRunBack(RecordRuns& a, uint64_t run) {
  uint64_t* link = &a.runs;
  while (*link != run) link = &WordAt(*link, 0);
  *link = WordAt(run, 0);
  if (a.foundRun == run) a.foundRun = a.foundEnd = 0;
  const uint64_t pages = WordAt(run, 8);
  if (pages == kLargeRunPages) {
    platform_advise_large_pages(reinterpret_cast<void*>(run), kLargeRunPages * kRunPageBytes, 0);
  }
  // Our own run: a refusal is reported there.
  (void)PgMemoryFreeDiscarding(reinterpret_cast<void*>(run), pages * kRunPageBytes, &DiscardPages);
}

}  // namespace

// A dropped record carries the parked magic, so that a second free of it
// is reported as one.
void DropRunRecord(RecordRuns& a, void* record, uint64_t size) {
  const uint64_t h = reinterpret_cast<uint64_t>(record) - 8;
  const uint64_t run = MagicOf(h) == kSMagicKept && WordAt(h, OwnerAt(size)) == reinterpret_cast<uint64_t>(&a)
                           ? RunOf(a, h)
                           : 0;
  if (run == 0) {
    FreeRunRecordChecked(a, record, size);
    return;
  }
  if (WordAt(h, GuardAt(size)) != kGuardWord) (void)SBlockGuardIntact(record);
  MagicOf(h) = kSMagicParked;
  if (--WordAt(run, kRunLiveAt) == 0 && run != a.runs) GiveRunBack(a, run);
}

void DropRunRecordInSpan(RecordRuns& a, DroppedSpan& span, void* record, uint64_t size) {
  const uint64_t h = reinterpret_cast<uint64_t>(record) - 8;
  const bool ours = MagicOf(h) == kSMagicKept && WordAt(h, OwnerAt(size)) == reinterpret_cast<uint64_t>(&a) &&
                    RunOf(a, h) != 0;
  if (!ours || span.to != h) {
    EndDroppedSpan(a, span);
    if (ours) span.from = h;
  }
  if (ours) span.to = h + BlockBytes(size);
  DropRunRecord(a, record, size);
}

// Only while the span's run is one of these runs: a run given back is the
// page allocator's, which may keep its own words in it.
void EndDroppedSpan(RecordRuns& a, DroppedSpan& span) {
  const uint64_t from = span.from;
  const uint64_t to = span.to;
  span = DroppedSpan{};
  if (to <= from) return;
  const uint64_t run = RunOf(a, from);
  if (run == 0) return;
  const int64_t host = platform_sysconf(29);  // the page size: the host rounds a length up to it
  if (host <= 0 || (host & (host - 1)) != 0) return;
  const auto page = static_cast<uint64_t>(host);
  const uint64_t runEnd = run + WordAt(run, 8) * kRunPageBytes;
  const uint64_t start = from > run + kRunHeadBytes ? from : run + kRunHeadBytes;
  const uint64_t first = (start + page - 1) & ~(page - 1);
  const uint64_t end = (to < runEnd ? to : runEnd) & ~(page - 1);
  if (end > first) (void)DiscardPages(first, end - first);  // a hint: a refusal keeps the pages
}

void ReleaseRecordRuns(RecordRuns& a) {
  for (uint64_t run = a.runs; run != 0;) {
    const uint64_t older = WordAt(run, 0);
    // A large run goes back as plain pages, to serve any block after it.
    if (WordAt(run, 8) == kLargeRunPages) {
      platform_advise_large_pages(reinterpret_cast<void*>(run), kLargeRunPages * kRunPageBytes, 0);
    }
    (void)PgMemoryFree(reinterpret_cast<void*>(run));  // our own run: a refusal is reported there
    run = older;
  }
  const uint64_t mostPages = a.mostPages;
  a = RecordRuns{};
  a.mostPages = mostPages;
}

}  // namespace zav
