// The object table, counting and the release entry points: the first
// number and the committed pages, growth by one page, the full table, the
// release ring's delay before a number comes back, the counting of
// references, the release of an object's members, and TryToFreeObject and
// ReleaseVarObj with the damaged references they leave alone.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "exec/detail/array_internal.h"
#include "exec/detail/exec_internal.h"
#include "tests/exec/exec_test_util.h"
#include "tests/exec/object_test_util.h"
#include "tests/exec/value_test_util.h"
#include "text/text.h"

using namespace zav;
using object_test::ClassPlan;
using object_test::Executive;

namespace {

uint64_t Number(uint64_t body) { return reinterpret_cast<const uint64_t*>(body)[0]; }
uint64_t* Words(uint64_t body) { return reinterpret_cast<uint64_t*>(body); }

// One module: 1 a plain class, 2 a class with a string, a variant, an
// object, an int and an array member.
std::vector<std::vector<ClassPlan>> Plain() {
  return {{{"Plain", 48, {kTypeInt}},
           {"Holder", 40 + 16 + 24 + 8 + 8 + 16,
            {kTypeString, kTypeVariant, kTypeObject, kTypeInt, kTypeArray}}}};
}

// An object of class 1 made and released, then as many more as the
// release ring holds, so that its entry heads the free list: its number.
uint64_t RecycledEntryAtTheHead(Executive& e) {
  uint64_t first = e.New(0, 1);
  const uint64_t number = Number(first);
  ReleaseVarObj(&first);
  for (uint64_t i = 0; i < exec::kObjReleaseRing; ++i) {
    uint64_t body = e.New(0, 1);
    ReleaseVarObj(&body);
  }
  return number;
}

// Runs step with the release ring's lock word held by another holder (1),
// which a watchdog gives back (0) after a minute, far beyond any load, in
// case the step waits for it; answers the word as step left it: 1 where the
// step never took the lock.
uint64_t WithTheRingsLockHeld(const std::function<void()>& step) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  __atomic_store_n(&exec::g_ObjRing.lock, uint64_t{1}, __ATOMIC_RELEASE);
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> hold(m);
    cv.wait_for(hold, std::chrono::seconds(60), [&] { return done; });
    __atomic_store_n(&exec::g_ObjRing.lock, uint64_t{0}, __ATOMIC_RELEASE);
  });
  step();
  const uint64_t word = __atomic_load_n(&exec::g_ObjRing.lock, __ATOMIC_ACQUIRE);
  {
    std::lock_guard<std::mutex> hold(m);
    done = true;
  }
  cv.notify_one();
  watchdog.join();
  return word;
}

TEST(ObjectTable, TheFirstNumberIs10001WithNinetyEightPagesCommitted) {
  Executive e(Plain());
  const uint64_t body = e.New(0, 1);
  ASSERT_NE(body, 0u);
  EXPECT_EQ(Number(body), 10001u);
  TScriptExec* x = e.exec();
  EXPECT_EQ(x->ObjCount, 10001u);
  EXPECT_EQ(x->ObjBytesUsed, 10001u * 40);
  EXPECT_EQ(x->ObjBytesCommitted, 98u * 4096);
  EXPECT_EQ(&x->ObjTable[10000], e.Entry(body));
  EXPECT_EQ(e.Count(body), 1u);
  EXPECT_EQ(x->ObjTable[10000].Body, body);
  EXPECT_EQ(x->ObjTable[10000].Class, reinterpret_cast<uint64_t>(e.Class(0, 1)));
  EXPECT_EQ(e.New(0, 1) != 0 ? Number(x->ObjTable[10001].Body) : 0, 10002u);
}

TEST(ObjectTable, AFullCommittedPartGrowsByOnePageFirst) {
  Executive e(Plain());
  e.New(0, 1);
  TScriptExec* x = e.exec();
  // Numbers up to the committed end: used + 40 reaches the committed size.
  while (x->ObjBytesUsed + 40 < x->ObjBytesCommitted) e.New(0, 1);
  EXPECT_EQ(x->ObjBytesCommitted, 98u * 4096);
  const uint64_t body = e.New(0, 1);
  EXPECT_EQ(x->ObjBytesCommitted, 99u * 4096);
  EXPECT_EQ(e.Entry(body)->RefNum, 1u) << "the new page is zeroed before use";
}

TEST(ObjectTableDeathTest, ATableBeyondItsReservationEndsTheProcess) {
  EXPECT_EXIT(
      {
        Executive e(Plain());
        e.New(0, 1);
        TScriptExec* x = e.exec();
        x->ObjBytesCommitted = 0x50000000;
        x->ObjBytesUsed = 0x50000000 - 40;
        e.New(0, 1);
      },
      ::testing::ExitedWithCode(2), "FATAL: object table exceeded reservation of 33554432 slots\n");
}

TEST(ObjectTable, AReleasedNumberComesBackOnlyAfter8192FurtherReleases) {
  Executive e(Plain());
  const uint64_t first = e.New(0, 1);
  const uint64_t number = Number(first);
  ObjEntry* entry = e.Entry(first);
  entry->OwnerThread = 77;
  entry->ThreadOwned = 1;
  e.exec()->WaitForSemaphore();
  const std::string err = exec_test::Capture(2, [&] { EXPECT_EQ(TryToFreeObject(first), 1u); });
  e.exec()->SetSemaphore();
  EXPECT_EQ(err, "THREAD_OBJ: cross-thread access Num=10000 ownerTid=0x4d curTid=0x" +
                     [] {
                       char b[32];
                       platform_snprintf(b, sizeof(b), "%lx",
                                         static_cast<unsigned long>(CurThreadId()));
                       return std::string(b);
                     }() + "\n");
  EXPECT_EQ(entry->Body, 0u);
  EXPECT_EQ(entry->RefNum, 0u);
  EXPECT_NE(entry->Class, 0u) << "the class stays until the ring recycles the entry";
  // 8191 more releases: the number is still waiting.
  for (int i = 0; i < 8191; ++i) {
    uint64_t body = e.New(0, 1);
    ASSERT_NE(Number(body), number);
    ReleaseVarObj(&body);
  }
  uint64_t body = e.New(0, 1);
  EXPECT_NE(Number(body), number);
  ReleaseVarObj(&body);  // the 8192nd later release frees it
  const uint64_t again = e.New(0, 1);
  EXPECT_EQ(Number(again), number);
  EXPECT_EQ(entry->OwnerThread, 0u);
  EXPECT_EQ(entry->ThreadOwned, 0u);
  EXPECT_EQ(entry->RefNum, 1u);
  EXPECT_EQ(entry->Body, again);
}

// The thread alone takes a recycled entry inside its window without the
// release ring's lock: with the lock word held by another holder, the
// creation still ends with that entry, and the word stays as the holder
// left it. A creation that took the lock would wait for the watchdog to
// give the word back (after a minute, far beyond any load) and leave it 0.
TEST(ObjectCreate, TheThreadAloneTakesARecycledEntryWithoutTheRingsLock) {
  HeapSecondThreadSetForTest(0);
  exec::ObjAloneResetForTest();
  Executive e(Plain());
  const uint64_t number = RecycledEntryAtTheHead(e);
  ASSERT_EQ(e.exec()->ObjFreeList, reinterpret_cast<uint64_t>(e.exec()->ObjTable + (number - 1)));
  uint64_t again = 0;
  EXPECT_EQ(WithTheRingsLockHeld([&] { again = e.New(0, 1); }), 1u) << "the creation took the ring's lock";
  EXPECT_EQ(Number(again), number);
  EXPECT_EQ(e.Count(again), 1u);
  EXPECT_EQ(exec::g_ObjAlone.busy, 0u);
  ReleaseVarObj(&again);
  exec::ObjAloneResetForTest();
}

// The thread alone counts a reference down and gives a released entry to
// the release ring without the ring's lock, by the plain walk (class 1,
// released as a variable) and by the release of members by their types
// (class 2, counted down as a destructor's release does it, outside the
// semaphore): with the lock word held by another holder, both releases
// end, the entry heads the ring's latest slot, and the word stays as the
// holder left it. A release that took the lock would wait for the watchdog
// to give the word back (after a minute, far beyond any load) and leave it 0.
TEST(ObjectRelease, TheThreadAloneRetiresAnEntryWithoutTheRingsLock) {
  for (const uint64_t cls : {uint64_t{1}, uint64_t{2}}) {
    SCOPED_TRACE(cls == 1 ? "the plain walk" : "members by their types");
    HeapSecondThreadSetForTest(0);
    exec::ObjAloneResetForTest();
    Executive e(Plain());
    const uint64_t body = e.New(0, cls);
    IncObjRef(body);  // a second reference
    ObjEntry* entry = e.Entry(body);
    uint64_t kept = 0;
    const uint64_t word = WithTheRingsLockHeld([&] {
      uint64_t one = body;
      uint64_t last = body;
      if (cls == 1) {
        ReleaseVarObj(&one);
      } else {
        EXPECT_EQ(exec::DecObjRef(body, entry), 0u);
      }
      kept = e.Count(body);
      if (cls == 1) {
        ReleaseVarObj(&last);
      } else {
        EXPECT_EQ(exec::DecObjRef(body, entry), 1u);
      }
    });
    EXPECT_EQ(word, 1u) << "the release took the ring's lock";
    EXPECT_EQ(kept, 1u);
    EXPECT_EQ(entry->Body, 0u);
    const uint64_t latest = (exec::g_ObjRing.pos + exec::kObjReleaseRing - 1) % exec::kObjReleaseRing;
    EXPECT_EQ(exec::g_ObjRing.slots[latest].entry, entry);
    EXPECT_EQ(exec::g_ObjAlone.busy, 0u);
    exec::ObjAloneResetForTest();
  }
}

// A creation takes a recycled entry or a fresh one; with -ref_num on each
// prints the count it raises, as it stood before (0 for both).
TEST(ObjectTable, ACreationLogsTheCountItRaisesOnARecycledOrAFreshEntry) {
  Executive e(Plain());
  const uint64_t number = RecycledEntryAtTheHead(e);
  const uint64_t fresh_number = e.exec()->ObjCount + 1;
  uint64_t again = 0;
  uint64_t fresh = 0;
  ExecRefNumTrace = 1;
  const std::string out = exec_test::Capture(1, [&] {
    again = e.New(0, 1);
    fresh = e.New(0, 1);
  });
  ExecRefNumTrace = 0;
  ASSERT_EQ(Number(again), number) << "the oldest release comes back first";
  ASSERT_EQ(Number(fresh), fresh_number) << "the free list held one entry";
  EXPECT_EQ(out, "RefNum++ for ObjNum: " + std::to_string(number) +
                     ", current before operation RefNum:0\n"
                     "RefNum++ for ObjNum: " + std::to_string(fresh_number) +
                     ", current before operation RefNum:0\n");
  EXPECT_EQ(e.Entry(again)->RefNum, 1u);
  EXPECT_EQ(e.Entry(fresh)->RefNum, 1u);
  ReleaseVarObj(&again);
  ReleaseVarObj(&fresh);
}

TEST(ObjectTable, TheTeardownClearsTheExecutivesRingSlotsAndFreeList) {
  Executive e(Plain());
  uint64_t body = e.New(0, 1);
  ReleaseVarObj(&body);
  ClearObjFreeList(e.exec());
  EXPECT_EQ(e.exec()->ObjFreeList, 0u);
  // The ring names this executive nowhere now: 8192 releases of another
  // executive's numbers give it nothing back.
  EXPECT_EQ(RetireObjEntry(e.exec(), nullptr), 0u);
}

// A release that leaves the object counted by others takes its count down
// alone, without the executive semaphore (whose wait notes its caller);
// the last one, and any of an object that belongs to a thread, takes the
// semaphore and the full release.
TEST(ObjectCounts, ADropThatLeavesReferencesTakesNoSemaphore) {
  Executive e(Plain());
  exec::ObjAloneEnd();  // as once a second thread has run: the last reference locks
  ExecTableBlock* g = ExecThreadGlobals();
  uint64_t body = e.New(0, 1);
  IncObjRef(body);
  IncObjRef(body);
  ObjEntry* entry = e.Entry(body);
  ASSERT_EQ(e.Count(body), 3u);
  g->lastWaitSemRA = 0;
  uint64_t ref = body;
  ReleaseVarObj(&ref);
  EXPECT_EQ(e.Count(body), 2u);
  EXPECT_EQ(g->lastWaitSemRA, 0u);
  entry->ThreadOwned = 1;
  entry->OwnerThread = CurThreadId();
  ReleaseVarObj(&ref);
  EXPECT_EQ(e.Count(body), 1u);
  EXPECT_NE(g->lastWaitSemRA, 0u);
  entry->ThreadOwned = 0;
  entry->OwnerThread = 0;
  g->lastWaitSemRA = 0;
  ReleaseVarObj(&ref);
  EXPECT_NE(g->lastWaitSemRA, 0u);
  EXPECT_EQ(entry->Body, 0u) << "the last reference releases the object";
}

TEST(ObjectCounts, IncrementsSkipUncountedNumbersAndEntries) {
  Executive e(Plain());
  const uint64_t body = e.New(0, 1);
  IncObjRef(body);
  EXPECT_EQ(e.Count(body), 2u);
  uint64_t low[2] = {9999, 0};
  IncObjRef(reinterpret_cast<uint64_t>(low));  // nothing to count
  ObjEntry* entry = e.Entry(body);
  entry->RefNum = (uint64_t{1} << 63) | 5;
  for (int i = 0; i < 3; ++i) {
    IncObjRef(body);
    e.exec()->WaitForSemaphore();
    TryToFreeObject(body);
    e.exec()->SetSemaphore();
  }
  EXPECT_EQ(entry->RefNum, (uint64_t{1} << 63) | 5);
  EXPECT_EQ(entry->Body, body);
  entry->RefNum = 1;
}

TEST(ObjectCounts, TwoThreadsCountingAtOnceLoseNothing) {
  Executive e(Plain());
  const uint64_t body = e.New(0, 1);
  auto work = [&] {
    SetCurExec(e.exec());
    for (int i = 0; i < 1000000; ++i) IncObjRef(body);
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(e.Count(body), 2000001u);
}

TEST(ObjectCounts, SlotIncrementsIgnoreEmptyAndSmallSlots) {
  Executive e(Plain());
  uint64_t slot = e.New(0, 1);
  EXPECT_EQ(IncSlotObjRef(nullptr), 0u);
  uint64_t small = 0x8000;
  IncSlotObjRef(&small);
  IncSlotObjRef(&slot);
  EXPECT_EQ(e.Count(slot), 2u);
}

TEST(ObjectCounts, VariantStoresCountUnlessTheKindHoldsWithoutOwning) {
  Executive e(Plain());
  const uint64_t body = e.New(0, 1);
  Variant source = {kTypeObject | kVariantLockBit, body, 0};
  uint64_t out = 0;
  IncVarObjRef(15, &out, reinterpret_cast<const uint64_t*>(&source));
  EXPECT_EQ(out, body);
  EXPECT_EQ(e.Count(body), 1u);
  IncVarObjRef(0, &out, reinterpret_cast<const uint64_t*>(&body));
  EXPECT_EQ(e.Count(body), 2u);
}

TEST(ObjectCounts, TheCountLogPrintsOneLinePerIncrement) {
  Executive e(Plain());
  const uint64_t body = e.New(0, 1);
  ExecRefNumTrace = 1;
  const std::string out = exec_test::Capture(1, [&] { IncObjRef(body); });
  ExecRefNumTrace = 0;
  EXPECT_EQ(out, "RefNum++ for ObjNum: 10001, current before operation RefNum:1\n");
}

// The release at zero: variant, string and object members are released and
// cleared, array members left alone; the body goes, the class stays.
TEST(ObjectRelease, TheLastReferenceReleasesTheMembers) {
  Executive e(Plain());
  const uint64_t holder = e.New(0, 2);
  const uint64_t inner = e.New(0, 1);
  uint64_t* w = Words(holder);
  value_test::SetText(reinterpret_cast<StringSlot*>(w + 5), "text");
  value_test::SetTextVariant(reinterpret_cast<Variant*>(w + 7), "in a variant");
  w[10] = inner;  // the holder's reference (the creation's count moves in)
  w[11] = 42;
  w[12] = 7;      // an array number
  ObjEntry* entry = e.Entry(holder);
  ObjEntry* inner_entry = e.Entry(inner);
  entry->RefNum |= kVariantLockBit;  // the lock bit does not hide the zero
  uint64_t ref = holder;
  ReleaseVarObj(&ref);
  EXPECT_EQ(ref, holder) << "the holder is left as it was";
  EXPECT_EQ(entry->Body, 0u);
  EXPECT_NE(entry->Class, 0u);
  EXPECT_EQ(inner_entry->Body, 0u) << "the member object had its last reference there";
  EXPECT_EQ(inner_entry->RefNum, 0u);
}

TEST(ObjectRelease, TryToFreeObjectLeavesWhatHasNoEntryAlone) {
  Executive e(Plain());
  const uint64_t body = e.New(0, 1);
  e.exec()->WaitForSemaphore();
  EXPECT_EQ(TryToFreeObject(0), 0u);
  uint64_t low[2] = {9999, 0};
  EXPECT_EQ(TryToFreeObject(reinterpret_cast<uint64_t>(low)), 0u);
  uint64_t past[2] = {10005, 0};  // past the count, within the committed part
  EXPECT_EQ(TryToFreeObject(reinterpret_cast<uint64_t>(past)), 0u);
  EXPECT_EQ(ExecEmptyObjEntry.RefNum, ~uint64_t{0});
  EXPECT_EQ(TryToFreeObject(body), 1u);
  e.exec()->SetSemaphore();
}

TEST(ObjectRelease, DbgFreeObjIsOnOnlyForAValueBeginningWithOne) {
  const struct {
    const char* value;
    int64_t on;
  } cases[] = {{nullptr, 0}, {"1", 1}, {"1yes", 1}, {"0", 0}, {"yes", 0}};
  for (const auto& c : cases) {
    value_test::SetEnv("ZAV_DBG_FREEOBJ", c.value);
    exec::ObjectLayerResetForTest();
    EXPECT_EQ(DbgFreeObjOn(), c.on) << (c.value != nullptr ? c.value : "(unset)");
    value_test::SetEnv("ZAV_DBG_FREEOBJ", c.on != 0 ? "0" : "1");
    EXPECT_EQ(DbgFreeObjOn(), c.on) << "read once";
  }
  value_test::SetEnv("ZAV_DBG_FREEOBJ", nullptr);
  exec::ObjectLayerResetForTest();
}

// The counting fronts go on alone only while no count trace and no owner
// path is on; their word follows the switches each time they are read
// again, and stays off until they are.
TEST(ObjectAssign, TheFrontsCountAloneOnlyWhileTheSwitchesArePlain) {
  const struct {
    const char* dbgFreeObj;
    const char* fastPath;
    int64_t refNum;
    bool plain;
  } cases[] = {{nullptr, nullptr, 0, true}, {"1", nullptr, 0, false}, {"0", nullptr, 0, true},
               {nullptr, "0", 0, false},    {nullptr, nullptr, 1, false}, {"1", "1", 1, false}};
  for (const auto& c : cases) {
    const std::string name = std::string(c.dbgFreeObj != nullptr ? c.dbgFreeObj : "-") + "/" +
                             (c.fastPath != nullptr ? c.fastPath : "-") + "/" + std::to_string(c.refNum);
    value_test::SetEnv("ZAV_DBG_FREEOBJ", c.dbgFreeObj);
    value_test::SetEnv("ZAV_EQOBJ_FASTPATH", c.fastPath);
    exec::ObjectLayerResetForTest();
    EXPECT_FALSE(exec::PlainCounts()) << name << ": before the switches are read";
    ExecSwitches();
    ExecRefNumTrace = c.refNum;
    EXPECT_EQ(exec::PlainCounts(), c.plain) << name;
    ExecRefNumTrace = 0;
  }
  value_test::SetEnv("ZAV_DBG_FREEOBJ", nullptr);
  value_test::SetEnv("ZAV_EQOBJ_FASTPATH", nullptr);
  exec::ObjectLayerResetForTest();
}

TEST(ReleaseVarObj, HoldersThatHoldNoObjectAreLeftAlone) {
  Executive e(Plain());
  const uint64_t body = e.New(0, 1);
  uint64_t zero = 0;
  ReleaseVarObj(&zero);
  Variant number = {kTypeInt, 5, 0};
  ReleaseVarObj(reinterpret_cast<uint64_t*>(&number));
  Variant small = {kTypeObject, 0x8000, 0};
  ReleaseVarObj(reinterpret_cast<uint64_t*>(&small));
  EXPECT_EQ(e.Count(body), 1u);
  uint64_t torn[2] = {9999, 0};
  uint64_t slot = reinterpret_cast<uint64_t>(torn);
  const std::string err = exec_test::Capture(2, [&] { ReleaseVarObj(&slot); });
  EXPECT_EQ(err, "[LIFE-BELT] torn body skipped objnum=9999 count=1\n");
  ObjEntry* entry = e.Entry(body);
  Variant locked = {kTypeObject | kVariantLockBit, body, 0};
  ReleaseVarObj(reinterpret_cast<uint64_t*>(&locked));
  EXPECT_EQ(entry->Body, 0u) << "a locked variant's object is released like any other";
}

TEST(DiscardObjBody, TheBodyGoesWithoutTheMembers) {
  Executive e(Plain());
  const uint64_t holder = e.New(0, 2);
  const uint64_t inner = e.New(0, 1);
  Words(holder)[10] = inner;
  ObjEntry* entry = e.Entry(holder);
  uint64_t slot = holder;
  DiscardObjBody(&slot);
  EXPECT_EQ(slot, holder);
  EXPECT_EQ(entry->Body, 0u);
  EXPECT_EQ(entry->RefNum, 1u) << "the count is not looked at";
  EXPECT_EQ(e.Count(inner), 1u);
}

}  // namespace

namespace {

// While script code has run on one thread alone a released body waits in
// that thread's own hold: it is not given back to the heap until 64 KiB of
// later releases have passed, and then it is handed out again at once.
// Once a second thread has run, the hold hands what it held to the retire
// quarantine, and so do the releases after it.
TEST(ObjectTable, OnOneThreadAReleasedBodyWaitsInTheThreadsOwnHold) {
  using namespace zav::exec;
  const int64_t seen = HeapSecondThreadSeen();
  HeapSecondThreadSetForTest(0);
  {
    Executive e(Plain());
    ArrQuarantineDrainForTest();
    const uint64_t first = e.New(0, 1);
    const uint64_t total = reinterpret_cast<const SHeader*>(first - sizeof(SHeader))->total;
    uint64_t ref = first;
    ReleaseVarObj(&ref);
    EXPECT_EQ(ArrQuarCountForTest(), 0u);
    uint64_t releases = 0;
    bool back = false;
    while (!back && releases < 4096) {
      uint64_t r = e.New(0, 1);
      back = r == first;
      ReleaseVarObj(&r);
      ++releases;
    }
    ASSERT_TRUE(back);
    EXPECT_GE(releases * total, 64u * 1024) << "held through 64 KiB of later releases";
    EXPECT_LE(releases * total, 64u * 1024 + 2 * total) << "given back once they passed it";
    EXPECT_EQ(ArrQuarCountForTest(), 0u);

    HeapSecondThreadSetForTest(1);
    uint64_t later = e.New(0, 1);
    ReleaseVarObj(&later);
    EXPECT_GE(ArrQuarCountForTest() * total, 64u * 1024 - total) << "the hold went to the quarantine";
    EXPECT_EQ(ArrQuarEntryForTest(ArrQuarCountForTest() - 1), later) << "the new release parked last";
    ArrQuarantineDrainForTest();
  }
  HeapSecondThreadSetForTest(seen);
}

}  // namespace

// The sharing rule of the object paths. While script code runs on one
// thread alone, that thread creates objects, assigns them (members and
// locals) and drops their last references without one executive-semaphore
// wait; a reference handed to another thread ends that for the process:
// the other thread's assignment of the object locks, and so do the first
// thread's creation and its release of the last reference afterwards.
std::vector<std::vector<ClassPlan>> Nodes() {
  return {{{"Node", 56, {kTypeObject, kTypeObject}}, {"Leaf", 48, {kTypeInt}}}};
}

uint64_t* MemberAt(uint64_t body, uint64_t offset) { return reinterpret_cast<uint64_t*>(body + offset); }

TEST(ObjectSharing, AThreadAloneCreatesAssignsAndReleasesWithoutTheSemaphore) {
  HeapSecondThreadSetForTest(0);
  Executive e(Nodes());
  const uint64_t before = exec::ExecSemaphoreWaitsHere();
  uint64_t root = e.New(0, 1);
  const uint64_t left = e.New(0, 1);
  const uint64_t right = e.New(0, 2);
  ExecEqObjFast(MemberAt(root, 40), &left, 0);
  ExecEqObjFast(MemberAt(root, 48), &right, 0);
  uint64_t local = 0;
  ExecEqObjFast(&local, &right, 0);
  EXPECT_EQ(e.Count(right), 3u);
  // The creators' references go, then the local one: the members keep them.
  uint64_t held = left;
  ReleaseVarObj(&held);
  held = right;
  ReleaseVarObj(&held);
  ExecEqObjFast(&local, &root, 0);
  EXPECT_EQ(e.Count(right), 1u);
  ObjEntry* left_entry = e.Entry(left);
  ObjEntry* right_entry = e.Entry(right);
  // The last references of the root (an assignment over it, then the
  // release), which release both members with it.
  const uint64_t first = root;
  const uint64_t other = e.New(0, 2);
  ExecEqObjFast(&root, &other, 0);
  EXPECT_EQ(e.Count(first), 1u) << "root now names the new object, local the old one";
  ReleaseVarObj(&local);
  EXPECT_EQ(e.Entry(first)->Body, 0u);
  EXPECT_EQ(left_entry->Body, 0u);
  EXPECT_EQ(right_entry->Body, 0u);
  ReleaseVarObj(&root);
  uint64_t maker = other;  // the creator's reference
  ReleaseVarObj(&maker);
  EXPECT_EQ(e.Entry(other)->Body, 0u);
  EXPECT_EQ(exec::ExecSemaphoreWaitsHere() - before, 0u);
}

TEST(ObjectSharing, AnObjectHandedToAnotherThreadTakesTheSemaphore) {
  HeapSecondThreadSetForTest(0);
  Executive e(Nodes());
  uint64_t shared = e.New(0, 2);
  const uint64_t kept = e.New(0, 2);
  uint64_t slot = 0;
  ExecEqObjFast(&slot, &kept, 0);
  const uint64_t quiet = exec::ExecSemaphoreWaitsHere();
  uint64_t theirs = 0;
  uint64_t their_waits = 0;
  std::thread t([&] {
    SetCurExec(e.exec());
    const uint64_t start = exec::ExecSemaphoreWaitsHere();
    ExecEqObjFast(&theirs, &shared, 0);
    ReleaseVarObj(&theirs);   // a reference others keep: one compare-and-swap
    theirs = 0;
    ExecEqObjFast(&theirs, &shared, 0);
    uint64_t made = 0;
    NewObject(&made, 2, 1, 1);
    their_waits = exec::ExecSemaphoreWaitsHere() - start;
    ReleaseVarObj(&made);
  });
  t.join();
  EXPECT_EQ(quiet, exec::ExecSemaphoreWaitsHere()) << "nothing locked before the hand-over";
  EXPECT_GE(their_waits, 1u) << "the other thread's creation locks";
  EXPECT_EQ(e.Count(shared), 2u);
  // Back on the first thread: the last reference of the handed object
  // locks, and so do a creation and the last reference of an object that
  // never left this thread.
  const uint64_t waits = exec::ExecSemaphoreWaitsHere();
  ReleaseVarObj(&theirs);
  ReleaseVarObj(&shared);
  EXPECT_EQ(e.Entry(shared)->Body, 0u);
  EXPECT_GE(exec::ExecSemaphoreWaitsHere() - waits, 1u);
  uint64_t waits_now = exec::ExecSemaphoreWaitsHere();
  const uint64_t fresh = e.New(0, 2);
  EXPECT_GE(exec::ExecSemaphoreWaitsHere() - waits_now, 1u);
  ExecEqObjFast(&slot, &fresh, 0);
  EXPECT_EQ(e.Count(kept), 1u);
  waits_now = exec::ExecSemaphoreWaitsHere();
  uint64_t last = kept;
  ReleaseVarObj(&last);
  EXPECT_EQ(e.Entry(kept)->Body, 0u);
  EXPECT_GE(exec::ExecSemaphoreWaitsHere() - waits_now, 1u);
}

namespace {

// The release of a class whose walk has object members only and runs no
// destructor (Node below): each member's reference goes as the member's
// own state asks. The native destructor stands for any destructor: its
// class's members take the way under the semaphore, and it runs once.
uint64_t g_NativeDrops = 0;
extern "C" uint64_t CountNativeDrop(uint64_t) {
  ++g_NativeDrops;
  return 0;
}

TEST(ObjectRelease, EachMemberOfAPlainWalkGoesAsItsStateAsks) {
  enum Member { Last, Shared, Uncounted, OwnedLast, OwnedShared, WithDestructor, LastWithOwnMember };
  const struct {
    const char* name;
    Member member;
    bool released;      // the member object is released with the holder
    uint64_t ref_after;  // its count word afterwards, when it stays
  } cases[] = {
      {"its last reference", Last, true, 0},
      {"another reference keeps it", Shared, false, 1},
      {"a count not kept", Uncounted, false, (uint64_t{1} << 63) | 5},
      {"owned by a thread, its last reference", OwnedLast, true, 0},
      {"owned by a thread, another reference keeps it", OwnedShared, false, 1},
      {"a class with a destructor", WithDestructor, true, 0},
      {"a node holding a node of its own", LastWithOwnMember, true, 0},
  };
  static BinaryClassDesc native = {"Native", 0, reinterpret_cast<uint64_t>(&CountNativeDrop), {}, nullptr};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeapSecondThreadSetForTest(0);
    Executive e({{{"Node", 56, {kTypeObject, kTypeObject}}, {"Leaf", 48, {kTypeInt}},
                  {"Native", 48, {kTypeInt}}}});
    e.Class(0, 3)->binaryDesc = &native;
    g_NativeDrops = 0;
    const uint64_t waits = exec::ExecSemaphoreWaitsHere();
    const uint64_t holder = e.New(0, 1);
    const uint64_t member = e.New(0, c.member == WithDestructor ? 3 : c.member == LastWithOwnMember ? 1 : 2);
    uint64_t inner = 0;
    if (c.member == LastWithOwnMember) {
      inner = e.New(0, 2);
      Words(member)[6] = inner;  // the member's second member takes the creation's count
    }
    Words(holder)[5] = member;  // the creation's count moves into the holder
    ObjEntry* entry = e.Entry(member);
    if (c.member == Shared || c.member == OwnedShared) IncObjRef(member);
    if (c.member == Uncounted) entry->RefNum = c.ref_after;
    if (c.member == OwnedLast || c.member == OwnedShared) {
      entry->ThreadOwned = 1;
      entry->OwnerThread = CurThreadId();
    }
    if (c.member == OwnedShared) {
      // Another thread's object, with a second thread running: the count
      // goes down the checked way, which reports the access from this one.
      entry->OwnerThread = CurThreadId() + 1;
      exec::ObjAloneResetForTest();
      HeapSecondThreadSetForTest(1);
    }
    const std::string warned = exec_test::Capture(2, [&] {
      uint64_t ref = holder;
      ReleaseVarObj(&ref);
    });
    EXPECT_EQ(warned.find("THREAD_OBJ: cross-thread access") != std::string::npos, c.member == OwnedShared)
        << warned;
    EXPECT_EQ(e.Entry(holder)->Body, 0u);
    EXPECT_EQ(Words(holder)[5], 0u) << "the member word is cleared";
    EXPECT_EQ(entry->Body == 0, c.released);
    EXPECT_EQ(g_NativeDrops, c.member == WithDestructor ? 1u : 0u);
    if (inner != 0) {
      EXPECT_EQ(e.Entry(inner)->Body, 0u) << "released down the chain";
    }
    if (c.released) {
      EXPECT_EQ(entry->RefNum & exec::kObjCountMask, 0u);
    } else {
      EXPECT_EQ(entry->RefNum, c.ref_after);
      EXPECT_EQ(entry->Body, member);
    }
    if (c.member != WithDestructor && c.member != OwnedShared) {
      EXPECT_EQ(exec::ExecSemaphoreWaitsHere() - waits, 0u) << "the thread alone takes no semaphore";
    }
    if (!c.released) {
      entry->RefNum = 1;
      entry->OwnerThread = CurThreadId();
      uint64_t last = member;
      ReleaseVarObj(&last);
    }
    if (c.member == OwnedShared) {
      HeapSecondThreadSetForTest(0);
      exec::ObjAloneResetForTest();
    }
  }
}

// With the count log on, every release of a walk logs its lines, the
// members' as the holder's, so the walk takes the way of the log.
TEST(ObjectRelease, TheCountLogSeesEveryReleaseOfAWalk) {
  HeapSecondThreadSetForTest(0);
  Executive e({{{"Node", 56, {kTypeObject, kTypeObject}}, {"Leaf", 48, {kTypeInt}}}});
  const uint64_t holder = e.New(0, 1);
  Words(holder)[5] = e.New(0, 1);
  Words(Words(holder)[5])[6] = e.New(0, 2);
  ExecRefNumTrace = 1;
  const std::string out = exec_test::Capture(1, [&] {
    uint64_t ref = holder;
    ReleaseVarObj(&ref);
  });
  ExecRefNumTrace = 0;
  EXPECT_EQ(out,
            "RefNum-- for ObjNum: 10001, current before operation RefNum:1\n"
            "RefNum==0 for ObjNum: 10001, releasing object\n"
            "RefNum-- for ObjNum: 10002, current before operation RefNum:1\n"
            "RefNum==0 for ObjNum: 10002, releasing object\n"
            "RefNum-- for ObjNum: 10003, current before operation RefNum:1\n"
            "RefNum==0 for ObjNum: 10003, releasing object\n");
}

// A plain walk puts an object's entry into the release ring before it
// walks the members, so the entries of what it releases enter the ring in
// the order the walk meets them (the order objects made from the root down
// took them), and come back out of it, newest first, in that order
// reversed. A walk longer than the ring sees its first entries handed on
// to the free list before it ends, and leaves them as they were handed.
TEST(ObjectRelease, APlainWalkRetiresEachEntryBeforeItsMembers) {
  const struct {
    const char* name;
    int depth;       // a tree of this depth, both members set
    uint64_t chain;  // or a chain of this many, through the first member
  } cases[] = {
      {"a tree three deep", 3, 0},
      {"a chain longer than the ring", 0, exec::kObjReleaseRing + 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeapSecondThreadSetForTest(0);
    Executive e(Nodes());
    std::vector<uint64_t> made;  // the numbers, each node before its members
    std::function<uint64_t(int)> make = [&](int depth) {
      const uint64_t node = e.New(0, 1);
      made.push_back(Number(node));
      if (depth > 0) {
        Words(node)[5] = make(depth - 1);  // the creation's count moves into the parent
        Words(node)[6] = make(depth - 1);
      }
      return node;
    };
    uint64_t root = 0;
    if (c.chain == 0) {
      root = make(c.depth);
    } else {
      root = e.New(0, 1);
      made.push_back(Number(root));
      for (uint64_t at = root, i = 1; i < c.chain; ++i) {
        const uint64_t next = e.New(0, 1);
        made.push_back(Number(next));
        Words(at)[5] = next;
        at = next;
      }
    }
    // Objects whose releases push the first released entries through the ring.
    std::vector<uint64_t> fillers;
    const uint64_t wanted = made.size() < exec::kObjReleaseRing ? exec::kObjReleaseRing : 0;
    for (uint64_t i = 0; i < wanted; ++i) fillers.push_back(e.New(0, 2));
    const uint64_t waits = exec::ExecSemaphoreWaitsHere();
    ReleaseVarObj(&root);
    EXPECT_EQ(exec::ExecSemaphoreWaitsHere() - waits, 0u) << "the plain walk of the thread alone";
    for (uint64_t& f : fillers) ReleaseVarObj(&f);
    // The entries that left the ring: all of a short walk, the first 100 of the long one.
    const size_t out = c.chain == 0 ? made.size() : made.size() - exec::kObjReleaseRing;
    std::vector<uint64_t> again;
    for (size_t i = 0; i < out; ++i) {
      const uint64_t body = e.New(0, 2);
      again.push_back(Number(body));
      EXPECT_EQ(e.Entry(body)->Body, body);
      EXPECT_EQ(e.Count(body), 1u);
    }
    const std::vector<uint64_t> expected(made.rend() - static_cast<std::ptrdiff_t>(out), made.rend());
    EXPECT_EQ(again, expected);
    // The next creation takes a fresh entry: nothing else was handed on.
    EXPECT_EQ(Number(e.New(0, 2)), made.back() + wanted + 1);
  }
}

// The thread alone releases a long walk with plain count writes inside
// windows of its own, opened again as the walk goes on: whatever the walk
// meets (the last reference of a node, a reference others keep, a member
// that must go the slow way), each goes as its state asks, and no window
// is left open when the walk ends. A walk that starts while the thread has
// a window open already (a release inside a creation's or an assignment's
// window) leaves that window as it found it.
TEST(ObjectRelease, ALongPlainWalkOfTheThreadAloneLeavesEveryCountRightAndNoWindowOpen) {
  const struct {
    const char* name;
    bool inside_window;  // the release starts inside an open window
  } cases[] = {
      {"no window open", false},
      {"inside an open window", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeapSecondThreadSetForTest(0);
    exec::ObjAloneResetForTest();
    Executive e(Nodes());
    // A chain of nodes through the first member; every seventh node also
    // holds a leaf that a second reference keeps, and every 500th one that
    // a count not kept holds (the slow way).
    constexpr uint64_t kChain = 5000;
    const uint64_t root = e.New(0, 1);
    std::vector<uint64_t> nodes{root}, kept, uncounted;
    for (uint64_t at = root, i = 1; i < kChain; ++i) {
      const uint64_t next = e.New(0, 1);
      Words(at)[5] = next;  // the creation's count moves into the parent
      if (i % 7 == 0) {
        const uint64_t leaf = e.New(0, 2);
        IncObjRef(leaf);  // a second reference, kept here
        Words(at)[6] = leaf;
        kept.push_back(leaf);
      } else if (i % 500 == 0) {
        const uint64_t leaf = e.New(0, 2);
        e.Entry(leaf)->RefNum = (uint64_t{1} << 63) | 3;
        Words(at)[6] = leaf;
        uncounted.push_back(leaf);
      }
      nodes.push_back(next);
      at = next;
    }
    std::vector<ObjEntry*> entries;  // read now: a released body is not read again
    for (uint64_t n : nodes) entries.push_back(e.Entry(n));
    ExecTableBlock* g = ExecThreadGlobals();
    if (c.inside_window) {
      ASSERT_TRUE(exec::ObjAloneEnter(g));
    }
    const uint64_t waits = exec::ExecSemaphoreWaitsHere();
    uint64_t ref = root;
    ReleaseVarObj(&ref);
    EXPECT_EQ(exec::ExecSemaphoreWaitsHere() - waits, 0u) << "the thread alone takes no semaphore";
    EXPECT_EQ(exec::g_ObjAlone.busy, c.inside_window ? 1u : 0u);
    EXPECT_EQ(exec::g_ObjAlone.state, uint64_t{exec::kAloneOn});
    if (c.inside_window) exec::ObjAloneLeave();
    uint64_t alive = 0;
    for (const ObjEntry* entry : entries) alive += entry->Body != 0 ? 1 : 0;
    EXPECT_EQ(alive, 0u) << "every node released";
    for (uint64_t leaf : kept) {
      ASSERT_EQ(e.Entry(leaf)->Body, leaf) << "another reference keeps it";
      ASSERT_EQ(e.Count(leaf), 1u);
    }
    for (uint64_t leaf : uncounted) {
      ASSERT_EQ(e.Entry(leaf)->Body, leaf);
      ASSERT_EQ(e.Entry(leaf)->RefNum, (uint64_t{1} << 63) | 3);
    }
    for (uint64_t leaf : kept) {
      ObjEntry* entry = e.Entry(leaf);
      uint64_t last = leaf;
      ReleaseVarObj(&last);
      ASSERT_EQ(entry->Body, 0u);
    }
    for (uint64_t leaf : uncounted) {
      e.Entry(leaf)->RefNum = 1;
      uint64_t last = leaf;
      ReleaseVarObj(&last);
    }
    EXPECT_EQ(exec::g_ObjAlone.busy, 0u);
  }
}

// The front's creation of a plain class by the thread alone and, once a
// second thread has ended the alone state, under the semaphore: both make
// the same object, counted once, with its headers written.
TEST(ObjectCreate, TheFrontMakesTheSameObjectAloneAndUnderTheSemaphore) {
  for (const bool alone : {true, false}) {
    SCOPED_TRACE(alone ? "the thread alone" : "after a second thread");
    HeapSecondThreadSetForTest(0);
    exec::ObjAloneResetForTest();
    Executive e(Nodes());
    if (!alone) exec::ObjAloneEnd();
    ExecTableBlock* g = ExecThreadGlobals();
    const uint64_t saved_fi = g->CurModuleFI;
    g->CurModuleFI = 0;
    const uint64_t waits = exec::ExecSemaphoreWaitsHere();
    uint64_t first = 0;
    NewObject(&first, 1, 1, 1);
    uint64_t slot = 0;
    NewObject(&slot, 1, 1, 1);
    NewObject(&slot, 2, 1, 1);  // over a last reference: the first object in slot goes
    EXPECT_EQ(exec::ExecSemaphoreWaitsHere() - waits == 0, alone);
    g->CurModuleFI = saved_fi;
    EXPECT_EQ(exec::g_ObjAlone.busy, 0u);
    for (const uint64_t body : {first, slot}) {
      ObjEntry* entry = e.Entry(body);
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->Body, body);
      EXPECT_EQ(e.Count(body), 1u);
      const uint64_t* info = reinterpret_cast<const uint64_t*>(Words(body)[4]);
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(info[0], body) << "the class-information block names the body";
    }
    EXPECT_EQ(e.Entry(first)->Class, reinterpret_cast<uint64_t>(e.Class(0, 1)));
    EXPECT_EQ(e.Entry(slot)->Class, reinterpret_cast<uint64_t>(e.Class(0, 2)));
    ReleaseVarObj(&first);
    ReleaseVarObj(&slot);
    exec::ObjAloneResetForTest();
  }
}

}  // namespace
