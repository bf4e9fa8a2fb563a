// Expression items, the operand intake, the operator check, the close of a
// statement header and the report of a name that resolves to nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "tests/fd_capture.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/heap_count.h"

namespace zav::frontend_test {
namespace {

TEST(ExprItems, TheFirstItemRecordsWhereTheStatementStarts) {
  TestParser t;
  TPardex* p = t.p;
  TSyntax* s = t.s();
  s->wordStart = 4;
  s->line = 9;
  ExprOperand* a = AsOperand(p->NewNode());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(p->stmtTextStart, s->buffer + 4);
  EXPECT_EQ(p->stmtLine, 9u);
  EXPECT_EQ(p->ItemFirst(), a);
  EXPECT_EQ(p->ItemLast(), a);
  s->wordStart = 10;
  s->line = 10;
  ExprOperand* b = AsOperand(p->NewNode());
  EXPECT_EQ(p->stmtTextStart, s->buffer + 4);  // only the first item records it
  EXPECT_EQ(p->stmtLine, 9u);
  EXPECT_EQ(a->listNext, b);
  EXPECT_EQ(b->listPrev, a);
  EXPECT_EQ(a->base.next, &b->base);
  EXPECT_EQ(b->base.prev, &a->base);
  EXPECT_EQ(p->ItemFirst(), a);
  EXPECT_EQ(p->ItemLast(), b);
  EXPECT_EQ(p->FreeExprItems(), 0);
  EXPECT_EQ(p->ItemFirst(), nullptr);
  EXPECT_EQ(p->ItemLast(), nullptr);
}

// ---- The parser's runs of records ------------------------------------------

// The two records the parser carves from runs of its own, with their
// blocks in the S heap's layout and the records a one-page run holds
// ((16384 - 64) / block), a two-page one and a four-page one.
struct RunCase {
  const char* name;
  uint64_t size;
  RecordRuns TPardex::*runs;
  uint64_t block;
  uint64_t perRun[3];
};
const RunCase kRunCases[] = {
    {"item", sizeof(ExprOperand), &TPardex::itemRuns, 272, {60, 120, 240}},
    {"node", sizeof(BlockNode), &TPardex::nodeRuns, 200, {81, 163, 327}},
};

uint64_t HeaderOf(const void* record) { return reinterpret_cast<uint64_t>(record) - 8; }
uint32_t MagicOf(const void* record) { return *reinterpret_cast<const uint32_t*>(HeaderOf(record)); }
uint32_t TotalOf(const void* record) { return *reinterpret_cast<const uint32_t*>(HeaderOf(record) + 4); }
uint8_t* GuardOf(const void* record, uint64_t block) {
  return reinterpret_cast<uint8_t*>(HeaderOf(record) + block - 8);
}
bool AllZero(const void* record, uint64_t size) {
  const auto* b = static_cast<const uint8_t*>(record);
  for (uint64_t i = 0; i < size; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

// Records are carved one after another in the S heap's block layout,
// zero, from runs that grow; the blocks of a run follow each other without
// gaps. NewNode and the block nodes take theirs from these runs.
TEST(RecordRuns, RecordsAreCarvedInOrderZeroAndInTheHeapsLayout) {
  for (const RunCase& k : kRunCases) {
    TestParser t;
    RecordRuns& runs = t.p->*k.runs;
    EXPECT_EQ(RunBlockBytes(k.size), k.block) << k.name;
    const uint64_t n = k.perRun[0] + k.perRun[1] + k.perRun[2] / 2;
    std::vector<void*> records;
    for (uint64_t i = 0; i < n; ++i) records.push_back(NewRunRecord(runs, k.size));
    std::vector<uint64_t> breaks;
    for (uint64_t i = 0; i < n; ++i) {
      void* r = records[i];
      ASSERT_EQ(MagicOf(r), kSMagicKept) << k.name << " " << i;
      ASSERT_EQ(TotalOf(r), k.block) << k.name << " " << i;
      uint64_t guard;
      std::memcpy(&guard, GuardOf(r, k.block), 8);
      ASSERT_EQ(guard, kGuardWord) << k.name << " " << i;
      ASSERT_TRUE(AllZero(r, k.size)) << k.name << " " << i;
      ASSERT_EQ(reinterpret_cast<uint64_t>(r) % 8, 0u);
      if (i > 0 && HeaderOf(r) != HeaderOf(records[i - 1]) + k.block) breaks.push_back(i);
    }
    EXPECT_EQ(breaks, (std::vector<uint64_t>{k.perRun[0], k.perRun[0] + k.perRun[1]})) << k.name;
    for (void* r : records) FreeRunRecord(runs, r, k.size);
  }
  TestParser t;
  ExprOperand* item = AsOperand(t.p->NewNode());
  EXPECT_EQ(MagicOf(item), kSMagicKept);
  ASSERT_EQ(NewBlockNode(t.p, 0), ScanDone);
  EXPECT_EQ(MagicOf(t.p->levelLast), kSMagicKept);
  EXPECT_EQ(t.p->levelLast->items, item);
}

// A freed record is the next one handed out, cleared whatever it held; a
// guard overwrite is reported when the record is freed, as the S heap
// reports one, and the block is reused all the same, its guard written
// anew.
TEST(RecordRuns, AFreedRecordIsTheNextOneAndReadsZero) {
  for (const RunCase& k : kRunCases) {
    TestParser t;
    RecordRuns& runs = t.p->*k.runs;
    void* a = NewRunRecord(runs, k.size);
    void* b = NewRunRecord(runs, k.size);
    std::memset(a, 0x5A, k.size);
    std::memset(b, 0xA5, k.size);
    const std::string quiet = zav_test::CaptureBoth([&] {
      FreeRunRecord(runs, a, k.size);
      FreeRunRecord(runs, b, k.size);
    });
    EXPECT_EQ(quiet, "") << k.name;
    EXPECT_EQ(MagicOf(a), kSMagicParked) << k.name;
    EXPECT_EQ(NewRunRecord(runs, k.size), b) << k.name;  // the newest freed first
    EXPECT_EQ(NewRunRecord(runs, k.size), a) << k.name;
    EXPECT_TRUE(AllZero(a, k.size)) << k.name;
    EXPECT_TRUE(AllZero(b, k.size)) << k.name;
    EXPECT_EQ(MagicOf(a), kSMagicKept) << k.name;

    GuardOf(a, k.block)[2] = 0x44;
    const std::string out = zav_test::CaptureBoth([&] { FreeRunRecord(runs, a, k.size); });
    char expected[96];
    snprintf(expected, sizeof expected, "block=%p size=%d byte[2]=0x44", reinterpret_cast<void*>(HeaderOf(a)),
             static_cast<int>(k.block));
    EXPECT_NE(out.find("GUARD_OVERFLOW["), std::string::npos) << out;
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    // A stray write into the guard of a record while it waits is gone
    // once the record is handed out again: its next free is quiet.
    EXPECT_EQ(NewRunRecord(runs, k.size), a) << k.name;
    uint64_t guard;
    std::memcpy(&guard, GuardOf(a, k.block), 8);
    EXPECT_EQ(guard, kGuardWord) << k.name;
    const std::string again = zav_test::CaptureBoth([&] {
      FreeRunRecord(runs, a, k.size);
      FreeRunRecord(runs, b, k.size);
    });
    EXPECT_EQ(again, "") << k.name;
  }
}

// A second free finds the parked magic: the S heap reports the double free
// and nothing is listed twice, so no two makers get one block. A record of
// other runs (another parser's, or this parser's of the other size) is not
// taken in, and a block of the S heap goes back to the S heap.
TEST(RecordRuns, OnlyTheRunsOwnLiveRecordsJoinTheirFreeList) {
  TestParser t;
  TestParser other;
  ExprOperand* a = NewItem(t.p);
  FreeItem(t.p, a);
  const std::string out = zav_test::CaptureBoth([&] { FreeItem(t.p, a); });
  EXPECT_NE(out.find("DOUBLE_FREE"), std::string::npos) << out;
  ExprOperand* first = NewItem(t.p);
  ExprOperand* second = NewItem(t.p);
  EXPECT_EQ(first, a);
  EXPECT_NE(second, a);

  ExprOperand* foreign = NewItem(other.p);
  FreeItem(t.p, foreign);
  EXPECT_EQ(MagicOf(foreign), kSMagicKept);  // left to its own runs
  EXPECT_NE(NewItem(t.p), foreign);
  void* node = NewRunRecord(t.p->nodeRuns, sizeof(BlockNode));
  FreeRunRecord(t.p->itemRuns, node, sizeof(ExprOperand));
  EXPECT_EQ(MagicOf(node), kSMagicKept);
  EXPECT_NE(NewItem(t.p), node);

  auto* heap = static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0));
  FreeItem(t.p, heap);
  EXPECT_EQ(MagicOf(heap), kSMagicParked);  // the S heap took it
  EXPECT_NE(NewItem(t.p), heap);
}

// The packing frees a statement's items as a list and makes a read-back
// statement's items as a row, with the free list's head kept in a local:
// each must leave the runs as FreeItem or NewItemUncleared one at a time
// would. Two parsers go through the same steps, one by either road, and
// every place (a header's distance from the parser's first record, all
// in its first run) and the free list are compared.
struct ItemRoadSide {
  TestParser t;
  uint64_t base = 0;
  std::vector<ExprOperand*> made;  // in the order made
  explicit ItemRoadSide() { base = HeaderOf(NewItem(t.p)); }
  int64_t Place(const void* record) const { return static_cast<int64_t>(HeaderOf(record) - base); }
  std::vector<int64_t> FreeList() const {
    std::vector<int64_t> out;
    for (uint64_t h = t.p->itemRuns.freeList; h != 0 && out.size() < 100; h = *reinterpret_cast<const uint64_t*>(h + 8)) {
      out.push_back(static_cast<int64_t>(h - base));
    }
    return out;
  }
};

// The list's shape, an item a letter: r of the runs, h a block of the S
// heap, o an item of another parser's runs, g an item of the runs whose
// guard word a stray write changed (the free reports it and takes it).
struct ItemChainCase {
  const char* name;
  uint64_t freedBefore;  // items on the free list first
  const char* shape;
};
const ItemChainCase kItemChainCases[] = {
    {"no items", 2, ""},
    {"one item, an empty free list", 0, "r"},
    {"five items on three freed ones", 3, "rrrrr"},
    {"a block of the S heap among them", 1, "rrhrr"},
    {"another parser's items first and last", 2, "orrro"},
    {"a damaged guard in the middle", 2, "rrgrr"},
    {"a damaged guard first, then the S heap", 0, "grhg"},
    {"none of the runs'", 1, "hoh"},
};

TEST(RecordRuns, AListOfItemsFreedAtOnceLeavesTheRunsAsOneAtATime) {
  for (const ItemChainCase& k : kItemChainCases) {
    ItemRoadSide one;
    ItemRoadSide chain;
    TestParser other;
    std::vector<int64_t> places[2];
    std::vector<ExprOperand*> visited;
    std::string reports[2];
    int side = 0;
    for (ItemRoadSide* r : {&one, &chain}) {
      std::vector<ExprOperand*> before;
      for (uint64_t i = 0; i < k.freedBefore; ++i) before.push_back(NewItem(r->t.p));
      for (ExprOperand* e : before) FreeItem(r->t.p, e);
      std::vector<ExprOperand*> items;
      for (const char* c = k.shape; *c != 0; ++c) {
        ExprOperand* e = *c == 'h'   ? static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0))
                         : *c == 'o' ? NewItem(other.p)
                                     : NewItem(r->t.p);
        if (*c == 'g') *GuardOf(e, RunBlockBytes(sizeof(ExprOperand))) ^= 0x5A;
        if (!items.empty()) items.back()->listNext = e;
        items.push_back(e);
      }
      ExprOperand* first = items.empty() ? nullptr : items.front();
      const std::string told = zav_test::CaptureBoth([&] {
        if (r == &one) {
          for (ExprOperand* e : items) FreeItem(r->t.p, e);
        } else {
          FreeItemChain(r->t.p, first, [&](ExprOperand* e) { visited.push_back(e); });
        }
      });
      // The same reports (their addresses aside), and nothing else.
      for (size_t at = 0; at < told.size();) {
        const size_t end = told.find('\n', at);
        const std::string line = told.substr(at, end == std::string::npos ? std::string::npos : end - at);
        reports[side] += line.rfind("GUARD_OVERFLOW[", 0) == 0 ? "guard;" : line + ";";
        at = end == std::string::npos ? told.size() : end + 1;
      }
      EXPECT_EQ(visited, r == &one ? std::vector<ExprOperand*>{} : items) << k.name;
      for (size_t i = 0; i < items.size(); ++i) {
        const char c = k.shape[i];
        EXPECT_EQ(MagicOf(items[i]), c == 'o' ? kSMagicKept : kSMagicParked) << k.name << " " << i;
      }
      places[side] = r->FreeList();
      // What is made next comes from the same places.
      for (size_t i = 0; i < items.size() + 2; ++i) places[side].push_back(r->Place(NewItem(r->t.p)));
      ++side;
    }
    EXPECT_EQ(places[0], places[1]) << k.name;
    EXPECT_EQ(reports[0], reports[1]) << k.name;
    if (std::strchr(k.shape, 'g') != nullptr) {
      EXPECT_NE(reports[1], "") << k.name;  // the damage is told
    }
  }
}

// The row of items made at once: from the free list while its links are
// sound, then carved; a damaged link drops the list, as one at a time.
struct ItemRowCase {
  const char* name;
  uint64_t freed;    // items on the free list
  uint64_t damaged;  // from 1: the freed item (newest first) whose link is broken; 0 none
  uint64_t count;
};
const ItemRowCase kItemRowCases[] = {
    {"none made", 3, 0, 0},
    {"an empty free list", 0, 0, 4},
    {"fewer than the list holds", 5, 0, 2},
    {"as many as it holds", 4, 0, 4},
    {"past the list, then carved", 3, 0, 7},
    {"the head's link broken", 4, 1, 3},
    {"a link broken further on", 5, 3, 5},
};

TEST(RecordRuns, ARowOfItemsMadeAtOnceComesFromThePlacesOfOneAtATime) {
  for (const ItemRowCase& k : kItemRowCases) {
    std::vector<int64_t> places[2];
    int side = 0;
    ItemRoadSide one;
    ItemRoadSide row;
    for (ItemRoadSide* r : {&one, &row}) {
      std::vector<ExprOperand*> freed;
      for (uint64_t i = 0; i < k.freed; ++i) freed.push_back(NewItem(r->t.p));
      for (ExprOperand* e : freed) FreeItem(r->t.p, e);
      if (k.damaged != 0) {
        // Newest first on the list: the link in its first word.
        *reinterpret_cast<uint64_t*>(freed[k.freed - k.damaged]) = 5;
      }
      std::vector<ExprOperand*> made(k.count + 1, nullptr);
      if (r == &one) {
        for (uint64_t i = 0; i < k.count; ++i) made[i] = NewItemUncleared(r->t.p);
      } else {
        NewItemsUncleared(r->t.p, made.data(), k.count);
      }
      EXPECT_EQ(made[k.count], nullptr) << k.name;  // no more than asked
      for (uint64_t i = 0; i < k.count; ++i) {
        EXPECT_EQ(MagicOf(made[i]), kSMagicKept) << k.name << " " << i;
        places[side].push_back(r->Place(made[i]));
      }
      const std::vector<int64_t> list = r->FreeList();
      places[side].push_back(-1);
      places[side].insert(places[side].end(), list.begin(), list.end());
      places[side].push_back(r->Place(NewItem(r->t.p)));
      // Every one made is a sound record of the runs: its free takes it.
      for (uint64_t i = 0; i < k.count; ++i) {
        FreeItem(r->t.p, made[i]);
        EXPECT_EQ(r->t.p->itemRuns.freeList, HeaderOf(made[i])) << k.name << " " << i;
      }
      ++side;
    }
    EXPECT_EQ(places[0], places[1]) << k.name;
  }
}

// The runs in the chain, newest first.
std::vector<uint64_t> RunsOf(const RecordRuns& runs) {
  std::vector<uint64_t> out;
  for (uint64_t run = runs.runs; run != 0; run = *reinterpret_cast<const uint64_t*>(run)) out.push_back(run);
  return out;
}

// A dropped record is never handed out again, and a run whose records are
// all dropped goes back to the page allocator at once; a run that still
// holds a record, live or waiting on the free list, stays, and so does the
// newest run, which records are still carved from. The release gives the
// rest back.
TEST(RecordRuns, ARunWhoseRecordsAreAllDroppedGoesBack) {
  MakeTheSharedTables();
  const HeapUse before = MeasureHeap();
  {
    TestParser t;
    for (const RunCase& k : kRunCases) {
      RecordRuns& runs = t.p->*k.runs;
      // The runs of 1, 2 and 4 pages, and two records of the next (the
      // chain lists them newest first).
      std::vector<std::vector<void*>> byRun(3);
      for (int r = 0; r < 3; ++r) {
        for (uint64_t i = 0; i < k.perRun[r]; ++i) byRun[r].push_back(NewRunRecord(runs, k.size));
      }
      void* newest = NewRunRecord(runs, k.size);
      void* newest2 = NewRunRecord(runs, k.size);
      const std::vector<uint64_t> all = RunsOf(runs);
      ASSERT_EQ(all.size(), 4u) << k.name;
      const uint64_t pages = PgAllocated;

      for (void* r : byRun[0]) DropRunRecord(runs, r, k.size);
      EXPECT_EQ(RunsOf(runs), (std::vector<uint64_t>{all[0], all[1], all[2]})) << k.name;
      EXPECT_EQ(PgAllocated, pages - 1) << k.name;

      // One record of the middle run waits on the free list: the run stays.
      FreeRunRecord(runs, byRun[1][7], k.size);
      for (uint64_t i = 0; i < byRun[1].size(); ++i) {
        if (i != 7) DropRunRecord(runs, byRun[1][i], k.size);
      }
      EXPECT_EQ(RunsOf(runs).size(), 3u) << k.name;
      EXPECT_EQ(NewRunRecord(runs, k.size), byRun[1][7]) << k.name;  // and is the next one made
      DropRunRecord(runs, byRun[1][7], k.size);
      EXPECT_EQ(RunsOf(runs), (std::vector<uint64_t>{all[0], all[1]})) << k.name;

      // The newest run stays with none of its records left; carving goes on.
      DropRunRecord(runs, newest, k.size);
      DropRunRecord(runs, newest2, k.size);
      EXPECT_EQ(RunsOf(runs), (std::vector<uint64_t>{all[0], all[1]})) << k.name;
      void* next = NewRunRecord(runs, k.size);
      EXPECT_EQ(HeaderOf(next), HeaderOf(newest2) + k.block) << k.name;
      EXPECT_TRUE(AllZero(next, k.size)) << k.name;
    }
  }
  EXPECT_EQ(MeasureHeap(), before);
}

// A record dropped twice is reported as a double free, and a block the
// runs did not carve goes where a free would send it.
TEST(RecordRuns, ADropOfARecordOfNoRunIsAFree) {
  TestParser t;
  ExprOperand* keep = NewItem(t.p);  // the run stays: it is the newest
  ExprOperand* a = NewItem(t.p);
  DropRunRecord(t.p->itemRuns, a, sizeof(ExprOperand));
  EXPECT_EQ(MagicOf(a), kSMagicParked);
  const std::string out = zav_test::CaptureBoth([&] { DropRunRecord(t.p->itemRuns, a, sizeof(ExprOperand)); });
  EXPECT_NE(out.find("DOUBLE_FREE"), std::string::npos) << out;
  EXPECT_NE(NewItem(t.p), a);

  auto* heap = static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0));
  DropRunRecord(t.p->itemRuns, heap, sizeof(ExprOperand));
  EXPECT_EQ(MagicOf(heap), kSMagicParked);  // the S heap took it
  FreeItem(t.p, keep);
}

// The release gives every run back, also with records made and never
// freed, and the heap holds what it held before the parser.
TEST(RecordRuns, TheReleaseGivesEveryRunBack) {
  MakeTheSharedTables();
  const HeapUse before = MeasureHeap();
  {
    TestParser t;
    for (const RunCase& k : kRunCases) {
      for (int i = 0; i < 3000; ++i) {
        void* r = NewRunRecord(t.p->*k.runs, k.size);
        if (i % 3 == 0) FreeRunRecord(t.p->*k.runs, r, k.size);
      }
    }
    for (int i = 0; i < 50; ++i) AsOperand(t.p->NewNode());  // a statement left open
  }
  EXPECT_EQ(MeasureHeap(), before);
}

// Past the doubling runs (1 to 64 pages), a parse that goes on making
// records takes runs of 512 pages (8 MB, from the second on advised large
// pages): their records read zero, keep the heap's layout, follow each
// other without gaps, are reused once freed, and the release gives those
// runs back too.
TEST(RecordRuns, ALongParseTakesLargeRunsAndGivesThemBack) {
  MakeTheSharedTables();
  const HeapUse before = MeasureHeap();
  {
    TestParser t;
    for (const RunCase& k : kRunCases) {
      RecordRuns& runs = t.p->*k.runs;
      const uint64_t count = 3 * (uint64_t{8} << 20) / k.block;  // past two large runs
      std::vector<void*> made;
      uint64_t largeRuns = 0;
      uint64_t lastRun = 0;
      for (uint64_t i = 0; i < count; ++i) {
        void* r = NewRunRecord(runs, k.size);
        ASSERT_TRUE(AllZero(r, k.size)) << k.name << " " << i;
        ASSERT_EQ(MagicOf(r), kSMagicKept) << k.name;
        ASSERT_EQ(TotalOf(r), k.block) << k.name;
        std::memset(r, 0x5A, k.size);  // the next record must not see it
        if (runs.runs != lastRun) {
          lastRun = runs.runs;
          const uint64_t pages = *reinterpret_cast<const uint64_t*>(runs.runs + 8);
          if (pages == 512) ++largeRuns;
          ASSERT_TRUE(pages <= 64 || pages == 512) << k.name << " " << pages;
          EXPECT_EQ(HeaderOf(r), runs.runs + 64) << k.name;
        } else {
          EXPECT_EQ(HeaderOf(r), HeaderOf(made.back()) + k.block) << k.name;
        }
        made.push_back(r);
      }
      EXPECT_GE(largeRuns, 2u) << k.name;
      // A record freed in a large run is the next one made, zero again.
      void* late = made[made.size() - 10];
      FreeRunRecord(runs, late, k.size);
      void* again = NewRunRecord(runs, k.size);
      EXPECT_EQ(again, late) << k.name;
      EXPECT_TRUE(AllZero(again, k.size)) << k.name;
      for (uint64_t i = 0; i < made.size(); i += 2) FreeRunRecord(runs, made[i], k.size);
    }
  }
  EXPECT_EQ(MeasureHeap(), before);
}

TEST(ExprItems, APendingCallingConventionKeepsTheStatementStart) {
  TestParser t;
  TPardex* p = t.p;
  p->stmtTextStart = t.s()->buffer + 1;
  p->callConv = 1;
  t.s()->wordStart = 6;
  t.s()->line = 3;
  AsOperand(p->NewNode());
  EXPECT_EQ(p->stmtTextStart, t.s()->buffer + 1);
  EXPECT_EQ(p->stmtLine, 3u);
  p->callConv = 0x100;  // only the low byte counts
  p->FreeExprItems();
  AsOperand(p->NewNode());
  EXPECT_EQ(p->stmtTextStart, t.s()->buffer + 6);
}

// else, case, do, try and catch have no bracketed header: their first
// operand pops the header context; other statements keep it.
TEST(ExprItems, TheFirstOperandEndsAHeaderWithoutBrackets) {
  struct Row {
    uint64_t pendingState;
    bool pops;
  };
  for (const Row& r : std::vector<Row>{{2, true},  {10, true}, {12, true}, {28, true},
                                       {29, true}, {1, false}, {13, false}, {0, false}}) {
    TestParser t;
    TPardex* p = t.p;
    PushContext(t.s(), p->nativeStartContext, r.pendingState);
    p->conditionFlag = r.pendingState;
    ExprNode* n = nullptr;
    const int64_t answer = p->NewOperandItem(&n);
    if (r.pops) {
      EXPECT_EQ(answer, ScanDone) << r.pendingState;
      EXPECT_NE(n, nullptr);
      EXPECT_EQ(t.s()->context, p->operandContext) << r.pendingState;
    } else {
      // The base's intake then finds no place for an operand.
      EXPECT_EQ(answer, ScanError) << r.pendingState;
      EXPECT_EQ(n, nullptr);
      EXPECT_EQ(t.messages, std::vector<std::string>{"Value unexpected"});
    }
  }
}

TEST(ExprItems, TheClosedCallIsForgotten) {
  TestParser t;
  FuncRecord f{};
  t.p->callSeen = 1;
  t.p->builtinCall = &f;
  EXPECT_EQ(t.p->OnBracketClosed(), ScanDone);
  EXPECT_EQ(t.p->callSeen, 0u);
  EXPECT_EQ(t.p->builtinCall, nullptr);
}

TEST(ExprItems, HeaderCloseByPendingState) {
  struct Row {
    uint64_t pendingState;
    int64_t answer;
  };
  for (const Row& r : std::vector<Row>{{6, ScanDone}, {2, ScanDone}, {4, ScanPass}}) {
    TestParser t;
    TPardex* p = t.p;
    p->conditionFlag = r.pendingState;
    PushContext(t.s(), p->operandContext, 0);
    EXPECT_EQ(p->OnHeaderClosed(), r.answer) << r.pendingState;
    EXPECT_EQ(p->conditionFlag, r.pendingState);
    EXPECT_EQ(p->levelFirst, nullptr);
    EXPECT_EQ(p->parentNode, nullptr);
    EXPECT_EQ(t.s()->context, p->operandContext);
  }
}

TEST(ExprItems, ASwitchHeaderLeavesOnlyTheSwitchBodyContext) {
  TestParser t;
  TPardex* p = t.p;
  p->conditionFlag = 9;
  PushContext(t.s(), p->bracketContext, 0);
  PushContext(t.s(), p->operandContext, 0);
  EXPECT_EQ(p->OnHeaderClosed(), ScanDone);
  EXPECT_EQ(t.s()->context, p->ctxSwitchBody);
  EXPECT_EQ(t.s()->contextData, 0u);
  PopContext(t.s(), 1);
  EXPECT_EQ(t.s()->context, 1u);
  EXPECT_EQ(p->conditionFlag, 0u);
  EXPECT_EQ(p->switchBody, 1u);
  EXPECT_EQ(p->levelFirst, nullptr);
}

TEST(ExprItems, AShaderHeaderFilesAPlainNodeAndAnswersError) {
  TestParser t;
  TPardex* p = t.p;
  ExprOperand* item = t.Int(3);
  p->conditionFlag = 15;
  EXPECT_EQ(p->OnHeaderClosed(), ScanError);
  ASSERT_NE(p->levelLast, nullptr);
  EXPECT_EQ(p->levelLast->kind, 0);
  EXPECT_EQ(p->levelLast->items, item);
  EXPECT_EQ(p->parentNode, nullptr);
  EXPECT_TRUE(t.messages.empty());
}

TEST(ExprItems, AnIfHeaderOpensABracelessBody) {
  TestParser t;
  TPardex* p = t.p;
  ExprOperand* cond = t.Int(1);
  p->implicitBody = 0;
  p->conditionFlag = 1;
  EXPECT_EQ(p->OnHeaderClosed(), ScanDone);
  ASSERT_NE(p->parentNode, nullptr);
  EXPECT_EQ(p->parentNode->kind, BlockKind::If);
  EXPECT_EQ(p->parentNode->items, cond);
  EXPECT_EQ(p->parentNode->bodyFlag, 0);
  EXPECT_EQ(p->headerState, 1);
  EXPECT_EQ(p->implicitBody, 1u);
  EXPECT_EQ(p->conditionFlag, 0u);
  EXPECT_EQ(p->levelFirst, nullptr);
  // A while inside it saves the outer flag.
  p->conditionFlag = 13;
  p->OnHeaderClosed();
  EXPECT_EQ(p->parentNode->kind, BlockKind::While);
  EXPECT_EQ(p->parentNode->bodyFlag, 1);
}

// The operator check, in its order: array and unresolved-name errors, then
// the pending type, then the answer for a call bracket.
TEST(ExprItems, IncorrectArrayOperation) {
  struct Row {
    int64_t dims;
    bool record;
    int64_t pendingType;
    int64_t code;
    int64_t answer;
  };
  const std::vector<Row> rows = {
      {1, true, 6, ExprOp::Plus, ScanError},  // int a[10] + 1;
      {1, true, 6, ExprOp::Eq, ScanDone},     // int a[10] = {...};
      {1, true, 0, ExprOp::Plus, ScanDone},   // a + 1 with no declaration
      {0, true, 6, ExprOp::Plus, ScanDone},   // int a + ...: a scalar
      {0, false, 0, ExprOp::Plus, ScanError}, // a kind-13 name without a record
  };
  for (const Row& r : rows) {
    TestParser t;
    TPardex* p = t.p;
    VarRecord* var = NewVar("a");
    var->dims = r.dims;
    ExprOperand* item = t.Operand(13, r.record ? reinterpret_cast<uint64_t>(var) : 0);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(t.s()->context, p->operandContext);
    p->pendingType = r.pendingType;
    EXPECT_EQ(p->CheckOperator(r.code), r.answer) << r.dims << " " << r.code;
    if (r.answer == ScanError) {
      EXPECT_EQ(t.messages, std::vector<std::string>{"Incorrect array operation"});
    } else {
      EXPECT_TRUE(t.messages.empty());
    }
    var->next = p->globalVars;
    p->globalVars = var;
  }
}

TEST(ExprItems, AnOperatorAfterAnUnresolvedMember) {
  TestParser t;
  TPardex* p = t.p;
  PushContext(t.s(), p->bracketContext, 0);
  PushContext(t.s(), p->ctxUnresolvedMember, 0);
  p->depth = 2;
  EXPECT_EQ(p->CheckOperator(ExprOp::Plus), ScanError);
  EXPECT_EQ(t.messages, std::vector<std::string>{"Uknown identifier"});
  EXPECT_EQ(t.s()->context, p->bracketContext);
  EXPECT_EQ(p->depth, 1u);
}

TEST(ExprItems, TheFirstOperatorEndsThePendingType) {
  TestParser t;
  TPardex* p = t.p;
  p->pendingType = 6;
  p->pointerPrefixCount = 2;
  EXPECT_EQ(p->CheckOperator(ExprOp::Comma), ScanDone);
  EXPECT_EQ(p->pendingType, 6);  // a comma keeps it
  EXPECT_EQ(p->savedType, 6);
  EXPECT_EQ(p->CheckOperator(ExprOp::Plus), ScanDone);
  EXPECT_EQ(p->pendingType, 0);
  EXPECT_EQ(p->savedType, 6);
  EXPECT_EQ(p->pointerPrefixCount, 2u);  // the High form keeps the pointer level
  EXPECT_EQ(p->CheckOperator(ExprOp::Minus), ScanDone);
  EXPECT_EQ(p->savedType, 6);  // the list's type waits for its next declarator
}

TEST(ExprItems, NativeModeKeepsTheSavedTypeWithoutADeclaration) {
  TestParser t;
  TPardex* p = t.p;
  p->nativeMode = 1;
  p->savedType = 5;
  EXPECT_EQ(p->CheckOperator(ExprOp::Plus), ScanDone);
  EXPECT_EQ(p->savedType, 5);
  p->pendingType = 6;
  p->pointerPrefixCount = 1;
  EXPECT_EQ(p->CheckOperator(ExprOp::Mul), ScanDone);
  EXPECT_EQ(p->savedType, 6);
  EXPECT_EQ(p->pendingType, 0);
  EXPECT_EQ(p->pointerPrefixCount, 0u);
}

TEST(ExprItems, NativeModeAnOperatorEndsTheElseHeader) {
  for (uint64_t native : {0u, 1u}) {
    TestParser t;
    TPardex* p = t.p;
    p->nativeMode = native;
    p->conditionFlag = 2;
    PushContext(t.s(), p->nativeStartContext, 2);
    p->CheckOperator(ExprOp::UnMinus);
    EXPECT_EQ(t.s()->context, native == 1 ? 1u : p->nativeStartContext) << native;
  }
}

TEST(ExprItems, AnOperatorInACallBracketIsForcedIn) {
  struct Row {
    bool comma;
    uint64_t callSeen;
    int64_t answer;
  };
  for (const Row& r : std::vector<Row>{{false, 1, 9}, {true, 1, 9}, {false, 0, 2}}) {
    TestParser t;
    TPardex* p = t.p;
    PushContext(t.s(), r.comma ? p->argContext : p->bracketContext, 0);
    p->callSeen = r.callSeen;
    EXPECT_EQ(p->CheckOperator(ExprOp::Minus), r.answer);
  }
  TestParser t;
  t.p->callSeen = 1;
  EXPECT_EQ(t.p->CheckOperator(ExprOp::Minus), ScanDone);  // outside brackets
}

TEST(ExprItems, ValueNotFoundShortAndLong) {
  TestParser t;
  TPardex* p = t.p;
  EXPECT_EQ(p->ReportValueNotFound("count", 0), ScanDone);  // no last item
  VarRecord* obj = NewVar("obj");
  obj->next = p->globalVars;
  p->globalVars = obj;
  t.Int(1);
  ExprOperand* op = t.Op(ExprOp::Plus);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(p->ReportValueNotFound("count", 0), ScanDone);  // an operator without a record
  ItemRecord(op) = reinterpret_cast<uint64_t>(obj);
  EXPECT_EQ(p->ReportValueNotFound("count", 0), ScanDone);
  EXPECT_EQ(p->ReportValueNotFound("count", 1), ScanDone);
  EXPECT_EQ(t.messages,
            (std::vector<std::string>{"Value is not found: count", "Value is not found: count",
                                      "Value is not found: obj count",
                                      "Value is not found: count"}));
}

// Items made by the base's handlers carry the parser's bracket precedence.
TEST(ExprItems, BracketItemsTakeTheBracketPrecedence) {
  TestParser t;
  EXPECT_EQ(t.p->BracketPrecedence(), -1);
  EXPECT_EQ(t.Open(), ScanDone);
  ExprOperand* open = t.p->ItemLast();
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->base.kind, ItemOpen);
  EXPECT_EQ(open->base.count, -1);
  EXPECT_EQ(t.p->NodeValue(open), 0u);
}

}  // namespace
}  // namespace zav::frontend_test
