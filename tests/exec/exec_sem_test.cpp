// The executive semaphore: holder bookkeeping, the nesting discipline, the
// stale-holder trap, forced release, and the object lookup under it.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/exec/exec_test_util.h"

using namespace zav;

namespace {

// A handle is the address of its record, so the two fields are read straight from it. Both must be
// 0: after the trap in SecondWaitOnTheSameThreadTraps iSignaled is already 0 while OwnerDepth is
// 1, and that semaphore still counts as held.
bool SemFree(uint64_t handle) {
  const CeSemaphore& r = exec_test::SemRecord(handle);
  return r.iSignaled == 0 && r.OwnerDepth == 0;
}

// Each test starts with an executive of its own, so holder words do not carry over from one test
// to the next. The block from ExecThreadGlobals is not renewed here, which is why the tests end
// with the semaphore given back.
class ExecSemTest : public ::testing::Test {
 protected:
  void SetUp() override { exec_ = exec_test::NewQuietExec(); }
  TScriptExec* exec_ = nullptr;
};

TEST_F(ExecSemTest, WaitRecordsTheHolderAndSetClearsIt) {
  ExecTableBlock* g = ExecThreadGlobals();
  exec_->WaitForSemaphore();
  EXPECT_EQ(g->ExecSemHeld, 1u);
  EXPECT_EQ(exec_->SemToken, 1);
  EXPECT_EQ(exec_->HolderThread, CurThreadId());
  EXPECT_NE(exec_->HolderSite, 0u);
  // The acquiring site is kept twice, in the executive and in the thread's globals. SetSemaphore
  // clears the executive's copy; the lookup assert later prints the thread's last wait and set
  // sites.
  EXPECT_EQ(exec_->HolderSite, g->lastWaitSemRA);
  EXPECT_FALSE(SemFree(exec_->Semaphore));
  exec_->SetSemaphore();
  EXPECT_EQ(g->ExecSemHeld, 0u);
  EXPECT_EQ(exec_->SemToken, 0);
  EXPECT_EQ(exec_->HolderThread, 0u);
  EXPECT_EQ(exec_->HolderSite, 0u);
  EXPECT_NE(g->lastSetSemRA, 0u);
  EXPECT_TRUE(SemFree(exec_->Semaphore));
}

TEST_F(ExecSemTest, NestedOperationTakesTheSemaphoreOnce) {
  ExecTableBlock* g = ExecThreadGlobals();
  // A second wait on the holding thread raises a memory fault, so the body runs under Faults and a
  // broken nesting rule shows as a failed check instead of ending the program.
  bool faulted = exec_test::Faults([&] {
    ExecSemScope outer = ExecSemEnter(exec_, true, false);
    EXPECT_EQ(outer.Took, 1u);
    // The outer enter leaves DontSetSem at 1, and the inner one then takes nothing and reports
    // Took 0.
    EXPECT_EQ(g->DontSetSem, 1u);
    // The inner operation would trap if it waited a second time.
    ExecSemScope inner = ExecSemEnter(exec_, false, false);
    EXPECT_EQ(inner.Took, 0u);
    // Leaving a scope whose Took is 0 must release nothing: the hold and DontSetSem stay until the
    // outer scope, with Took 1, is left.
    ExecSemLeave(exec_, inner);
    EXPECT_EQ(g->ExecSemHeld, 1u);
    EXPECT_EQ(g->DontSetSem, 1u);
    ExecSemLeave(exec_, outer);
  });
  EXPECT_FALSE(faulted);
  EXPECT_EQ(g->ExecSemHeld, 0u);
  EXPECT_EQ(g->DontSetSem, 0u);
  EXPECT_TRUE(SemFree(exec_->Semaphore));
}

TEST_F(ExecSemTest, ArrayStyleEnterAlsoSkipsWhenTheThreadHoldsIt) {
  ExecTableBlock* g = ExecThreadGlobals();
  exec_->WaitForSemaphore();
  // This hold comes from a plain wait with DontSetSem still 0, so the skip below cannot rest on
  // that flag.
  ASSERT_EQ(g->DontSetSem, 0u);
  ExecSemScope scope = ExecSemEnter(exec_, false, true);
  EXPECT_EQ(scope.Took, 0u);
  ExecSemLeave(exec_, scope);
  EXPECT_EQ(g->ExecSemHeld, 1u);
  exec_->SetSemaphore();
}

// Builds the trap text up to "myRA=0x" and stops there, since the address that follows is not
// known to the test. Callers match it with rfind(prefix, 0), which gives 0 just when the message
// starts with the prefix.
std::string TrapPrefix(uint64_t holder, uint64_t site, uint64_t cur, const char* verdict) {
  char text[300];
  snprintf(text, sizeof text,
           "TScriptExec::WaitForSemaphore DIRTY-TRAP: prev holder tid=%u acquiredAt=%p cur tid=%u "
           "verdict=%s myRA=0x",
           static_cast<unsigned>(holder), reinterpret_cast<void*>(site), static_cast<unsigned>(cur),
           verdict);
  return text;
}

TEST_F(ExecSemTest, SecondWaitOnTheSameThreadTraps) {
  exec_->WaitForSemaphore();
  // Read before the second wait, because the message must name the site of the first take and the
  // trap clears bookkeeping.
  const uint64_t site = exec_->HolderSite;
  bool faulted = false;
  std::string err;
  // The semaphore layer notes the second take on standard output.
  exec_test::Capture(1, [&] {
    // Descriptor 2 carries the trap text and is kept; what the outer capture collects from
    // descriptor 1 is dropped.
    err = exec_test::Capture(2, [&] {
      faulted = exec_test::Faults([&] { exec_->WaitForSemaphore(); });
    });
  });
  EXPECT_TRUE(faulted);
  EXPECT_EQ(err.rfind(TrapPrefix(CurThreadId(), site, CurThreadId(), "SAME-THREAD-NESTED"), 0), 0u)
      << err;
  EXPECT_EQ(err.back(), '\n');
  // The bookkeeping is clear and the second take given back; the outer
  // level is what the recovery path's forced release frees.
  EXPECT_EQ(exec_->SemToken, 0);
  EXPECT_EQ(ExecThreadGlobals()->ExecSemHeld, 0u);
  EXPECT_EQ(exec_test::SemRecord(exec_->Semaphore).iSignaled, 0);
  // One level is still counted here, the first take. SemFree is therefore false until the forced
  // release.
  EXPECT_EQ(exec_test::SemRecord(exec_->Semaphore).OwnerDepth, 1u);
  exec_->ForceReleaseSemaphore();
  EXPECT_TRUE(SemFree(exec_->Semaphore));
  EXPECT_EQ(exec_->HolderThread, 0u);
  EXPECT_EQ(exec_->HolderSite, 0u);
  // Another thread takes it as usual.
  exec_test::OnThread([&] {
    exec_->WaitForSemaphore();
    EXPECT_EQ(exec_->HolderThread, CurThreadId());
    exec_->SetSemaphore();
  });
  EXPECT_TRUE(SemFree(exec_->Semaphore));
}

TEST_F(ExecSemTest, WaitAfterAStaleForeignHoldTraps) {
  // Another thread takes the semaphore and loses it without the
  // executive's bookkeeping (its semaphores released behind its back).
  uint64_t other = 0;
  uint64_t other_site = 0;
  exec_test::OnThread([&] {
    other = CurThreadId();
    exec_->WaitForSemaphore();
    other_site = exec_->HolderSite;
    // Frees the semaphore record but leaves SemToken at 1. That mismatch, a free record with a
    // token still set, is what the next wait has to notice.
    CeReleaseThreadSemaphores();
  });
  // These two are asserts because the rest of the test means nothing without this state: with the
  // hold still in place the wait below would contend for the semaphore instead of finding a stale
  // token.
  ASSERT_TRUE(SemFree(exec_->Semaphore));
  ASSERT_EQ(exec_->SemToken, 1);
  bool faulted = false;
  const std::string err = exec_test::Capture(2, [&] {
    faulted = exec_test::Faults([&] { exec_->WaitForSemaphore(); });
  });
  EXPECT_TRUE(faulted);
  // This thread was alive while the other one ran, so the two ids differ and the verdict is the
  // foreign one.
  EXPECT_EQ(err.rfind(TrapPrefix(other, other_site, CurThreadId(), "FOREIGN-HOLDER"), 0), 0u) << err;
  // The semaphore is left free.
  EXPECT_TRUE(SemFree(exec_->Semaphore));
  EXPECT_EQ(exec_->SemToken, 0);
  EXPECT_EQ(ExecThreadGlobals()->ExecSemHeld, 0u);
}

TEST_F(ExecSemTest, ForceReleaseClearsEverything) {
  exec_->WaitForSemaphore();
  exec_->ForceReleaseSemaphore();
  EXPECT_TRUE(SemFree(exec_->Semaphore));
  EXPECT_EQ(exec_->SemToken, 0);
  EXPECT_EQ(exec_->HolderThread, 0u);
  EXPECT_EQ(ExecThreadGlobals()->ExecSemHeld, 0u);
  // Without a semaphore there is nothing to release.
  TScriptExec bare = {};
  // The record is zero, so its Semaphore is 0. The token gets a nonzero value to show that the
  // bookkeeping is cleared even when no semaphore is released.
  bare.SemToken = 5;
  bare.ForceReleaseSemaphore();
  EXPECT_EQ(bare.SemToken, 0);
}

TEST_F(ExecSemTest, SemaphoreSerialisesThreads) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 2000;
  uint64_t counter = 0;
  // A plain int will do: it is changed between enter and leave, and read after the joins.
  int traps = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        ExecSemScope scope = ExecSemEnter(exec_, true, false);
        if (exec_->HolderThread != CurThreadId()) ++traps;
        // Read and write are separate steps, so two threads inside at once could lose an update
        // and the sum would fall below 6 * 2000 = 12000.
        const uint64_t seen = counter;
        counter = seen + 1;
        ExecSemLeave(exec_, scope);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, static_cast<uint64_t>(kThreads) * kRounds);
  EXPECT_EQ(traps, 0);
  EXPECT_TRUE(SemFree(exec_->Semaphore));
}

// ---- Object lookup -----------------------------------------------------------

class ObjectLookupTest : public ExecSemTest {
 protected:
  // The base set-up runs first because it makes exec_. The bodies are made-up addresses 64 bytes
  // apart, used just for comparing: entry 2 has 0x100080. The table is the fixture's own array,
  // which the executive merely points to.
  void SetUp() override {
    ExecSemTest::SetUp();
    for (uint64_t i = 0; i < 8; ++i) entries_[i] = ObjEntry{1, 0, 0x100000 + i * 64, 0, 0};
    exec_->ObjTable = entries_;
    exec_->ObjCount = 8;
  }
  ObjEntry entries_[8];
};

TEST_F(ObjectLookupTest, LastIndexAndTheCount) {
  exec_->WaitForSemaphore();
  EXPECT_EQ(exec_->GetObject(7), &entries_[7]);
  EXPECT_EQ(exec_->GetObject(0), &entries_[0]);
  ObjEntry* empty = exec_->GetObject(8);
  EXPECT_EQ(empty, &ExecEmptyObjEntry);
  EXPECT_EQ(empty->RefNum, ~0ull);
  EXPECT_EQ(empty->Body, 0u);
  EXPECT_EQ(empty->Class, 0u);
  // The largest index must also fail the bounds check; compared as a signed number it would be -1
  // and pass as below 8.
  EXPECT_EQ(exec_->GetObject(~0ull), &ExecEmptyObjEntry);
  exec_->SetSemaphore();
}

TEST_F(ObjectLookupTest, LookupWithoutTheSemaphoreFaults) {
  ExecTableBlock* g = ExecThreadGlobals();
  g->DontSetSem = 0;
  g->dssSite = 12;
  g->dssRA = 34;
  bool faulted = false;
  const std::string out = exec_test::Capture(1, [&] {
    // Index 5 is within the table, so the fault can come from the missing semaphore and not from
    // the bounds.
    faulted = exec_test::Faults([&] { exec_->GetObject(5); });
  });
  EXPECT_TRUE(faulted);
  char expected[200];
  snprintf(expected, sizeof expected,
           "TScriptExec::GetObject ASSERT no-exec-sem: Num=5 DontSetSem=0 dssSite=12 dssRA=34 "
           "lastSetSemRA=%llu lastWaitSemRA=%llu getObjRA=",
           static_cast<unsigned long long>(g->lastSetSemRA),
           static_cast<unsigned long long>(g->lastWaitSemRA));
  EXPECT_EQ(out.rfind(expected, 0), 0u) << out;
  char tid[40];
  snprintf(tid, sizeof tid, " tid=%llu\n", static_cast<unsigned long long>(CurThreadId()));
  EXPECT_NE(out.find(tid), std::string::npos) << out;
  // The globals outlive this test, so the marks 12 and 34 are taken out again.
  g->dssSite = 0;
  g->dssRA = 0;
}

TEST_F(ObjectLookupTest, CrossThreadAccessOfAThreadOwnedObjectIsReported) {
  struct Case {
    uint64_t owned;
    uint64_t owner;
    bool reported;
  };
  const uint64_t me = CurThreadId();
  // A report needs both a set ThreadOwned and a nonzero owner other than the caller. The access is
  // reported but not refused: the entry comes back in each case.
  const Case cases[] = {{1, me + 16, true}, {1, me, false}, {1, 0, false}, {0, me + 16, false}};
  exec_->WaitForSemaphore();
  for (const Case& c : cases) {
    entries_[3].ThreadOwned = c.owned;
    entries_[3].OwnerThread = c.owner;
    ObjEntry* entry = nullptr;
    const std::string err = exec_test::Capture(2, [&] { entry = exec_->GetObject(3); });
    EXPECT_EQ(entry, &entries_[3]);
    if (c.reported) {
      char expected[200];
      snprintf(expected, sizeof expected,
               "THREAD_OBJ: cross-thread access Num=3 ownerTid=0x%lx curTid=0x%lx\n",
               static_cast<unsigned long>(c.owner), static_cast<unsigned long>(me));
      EXPECT_EQ(err, expected);
    } else {
      EXPECT_EQ(err, "") << c.owned << " " << c.owner;
    }
  }
  exec_->SetSemaphore();
}

TEST_F(ObjectLookupTest, BodyLookupTakesAndGivesTheSemaphore) {
  // Called without the semaphore, where GetObject itself would fault. Indexes past the count give
  // 0, the Body of the shared empty entry.
  EXPECT_EQ(exec_->GetObjectBody(2), 0x100000u + 2 * 64);
  EXPECT_EQ(exec_->GetObjectBody(8), 0u);
  EXPECT_EQ(exec_->GetObjectBody(1000), 0u);
  EXPECT_TRUE(SemFree(exec_->Semaphore));
  EXPECT_EQ(ExecThreadGlobals()->ExecSemHeld, 0u);
}

}  // namespace
