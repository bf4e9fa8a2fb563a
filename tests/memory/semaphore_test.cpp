// The semaphores under real threads: the pool's order, the live-handle check,
// the bad-handle refusal, the three repairs and the delete refusal with their
// throttled messages, the counting form, the once-creation and recovery.
#include <atomic>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "memory/semaphores/sem_internal.h"
#include "tests/memory/mm_test_util.h"
#include "tests/thread_wait.h"

namespace zav::mm::test {
namespace {

CeSemaphore* Rec(uint64_t h) { return reinterpret_cast<CeSemaphore*>(h); }

uint64_t PageOfHandle(uint64_t h) { return h & ~uint64_t{4095}; }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Another thread that tries to take h (and sets it again once it has it).
// What it does is read from its state, never from the clock: it is blocked
// once the kernel shows it asleep in a futex (the semaphore's is the only
// one it can sleep on), and it took h once it says so.
class Taker {
 public:
  explicit Taker(uint64_t h)
      : took_(std::make_shared<std::atomic<bool>>(false)),
        tid_(std::make_shared<std::atomic<uint64_t>>(0)) {
    auto took = took_;
    auto tid = tid_;
    thread_ = std::thread([h, took, tid] {
      *tid = zav_test::ThisThreadTid();
      uint32_t code = CeWaitForSemaphore(h);
      *took = true;
      CeSetSemaphore(h, code);
    });
  }
  ~Taker() {
    if (thread_.joinable()) thread_.join();
  }
  // True once the thread sleeps waiting for h without having taken it.
  bool Blocked() {
    const bool asleep = zav_test::Eventually([&] {
      return *took_ || (*tid_ != 0 && zav_test::BlockedSyscall(*tid_) == SYS_futex);
    });
    return asleep && !*took_;
  }
  // True once the thread has taken h.
  bool Took() {
    return zav_test::Eventually([&] { return took_->load(); });
  }
  void Join() { thread_.join(); thread_ = std::thread(); }

 private:
  std::shared_ptr<std::atomic<bool>> took_;
  std::shared_ptr<std::atomic<uint64_t>> tid_;
  std::thread thread_;
};

// True when another thread takes h.
bool OtherThreadCanTake(uint64_t h) {
  Taker t(h);
  return t.Took();
}

// Ends h's bias for good: another thread's take comes first (the bias goes
// to it), and this thread's take then ends it; h is a plain mutex from then
// on, so the mutex's own words show the holds.
void EndBiasOf(uint64_t h) {
  ASSERT_TRUE(OtherThreadCanTake(h));
  CeSetSemaphore(h, CeWaitForSemaphore(h));
  ASSERT_EQ(Rec(h)->BiasTid, kSemBiasEnded);
}

// h held at one biased level by this thread, on top of the held list's
// first `held` entries.
void ExpectOneBiasedLevel(uint64_t h, uint64_t held) {
  EXPECT_EQ(Rec(h)->iSignaled, 1);
  EXPECT_EQ(Rec(h)->Counter, 1);
  EXPECT_EQ(Rec(h)->OwnerDepth, 1u);
  EXPECT_EQ(Rec(h)->OwnerTid, SemThreadId());
  EXPECT_EQ(Rec(h)->BiasHeld, 1u);
  ASSERT_EQ(SemHeld().count, held + 1);
  EXPECT_EQ(SemHeld().entries[held], h);
}

TEST(SemaphorePool, RecordsComeFromTheLastSlotDown) {
  ZAV_FRESH([] {
    pginit(0, 0);
    uint64_t first = PageOfHandle(SemCreateGuard);
    EXPECT_EQ(SemCreateGuard, first + 32 + 27 * 144);  // the guard took slot 27
    EXPECT_EQ(SemPool.lo, first);
    EXPECT_EQ(SemPool.hi, first + 4096);
    for (uint64_t k = 27; k-- > 0;) {
      uint64_t h = CeCreateSemaphore();
      EXPECT_EQ(h, first + 32 + k * 144);
      EXPECT_EQ(Rec(h)->LiveTag, kSemLiveTag);
      EXPECT_EQ(Rec(h)->FreePrev, 0u);
      EXPECT_EQ(Rec(h)->FreeNext, 0u);
      EXPECT_EQ(Rec(h)->Lock.type, PLATFORM_MUTEX_RECURSIVE);
    }
    EXPECT_EQ(reinterpret_cast<SemPoolPage*>(first)->freeCount, 0u);
    EXPECT_EQ(reinterpret_cast<SemPoolPage*>(first)->freeHead, 0u);
    uint64_t h29 = CeCreateSemaphore();
    uint64_t second = PageOfHandle(h29);
    EXPECT_NE(second, first);
    EXPECT_EQ(h29, second + 32 + 27 * 144);
    EXPECT_EQ(SemPool.pageList, second);  // the new page is the front page
    EXPECT_EQ(reinterpret_cast<SemPoolPage*>(second)->nextPage, first);
    EXPECT_EQ(reinterpret_cast<SemPoolPage*>(first)->prevPage, second);
    EXPECT_EQ(reinterpret_cast<SemPoolPage*>(second)->freeCount, 27u);
    // A deleted record goes back to the front of its own page's list.
    uint64_t h = first + 32 + 5 * 144;
    EXPECT_EQ(CeDeleteSemaphore(h), 0u);
    EXPECT_EQ(reinterpret_cast<SemPoolPage*>(first)->freeHead, h);
    EXPECT_EQ(reinterpret_cast<SemPoolPage*>(first)->freeCount, 1u);
    EXPECT_EQ(CeCreateSemaphore(), second + 32 + 26 * 144);  // the front page serves first
  });
}

TEST(SemaphorePool, LiveCheckRefusesEveryNonRecord) {
  ZAV_FRESH([] {
    EXPECT_EQ(SemIsLive(0x10000), 0);  // before any pool page exists
    uint64_t h = CeCreateSemaphore();
    EXPECT_EQ(PageOfHandle(h), PageOfHandle(SemCreateGuard));
    // A gap in the live range: pages of another block between two pool pages.
    void* gap = PgMemoryAlloc(2);
    std::vector<uint64_t> more;
    for (int i = 0; i < 30; ++i) more.push_back(CeCreateSemaphore());
    uint64_t low = SemPool.lo;
    ASSERT_LT(low, reinterpret_cast<uint64_t>(gap));
    ASSERT_EQ(PgMemoryFree(gap), 1);  // now without access
    uint64_t page = PageOfHandle(h);
    uint64_t deleted = more.back();
    ASSERT_EQ(CeDeleteSemaphore(deleted), 0u);
    const uint64_t cases[] = {
        0,
        SemPool.hi,                              // just outside the range
        low - 8,
        h + 4,                                   // not a multiple of 8
        page + 8,                                // the page header
        h + 8,                                   // inside a record
        page + 32 + 28 * 144,                    // past the last slot
        deleted,
        reinterpret_cast<uint64_t>(gap) + 32,    // a slot offset on an inaccessible page
        reinterpret_cast<uint64_t>(gap) + 16384 + 32,
    };
    for (uint64_t c : cases) EXPECT_EQ(SemIsLive(c), 0) << std::hex << c;
    EXPECT_EQ(SemIsLive(h), 1);
    EXPECT_EQ(SemIsLive(more.front()), 1);
  });
}

TEST(Semaphore, BadHandlesAreRefusedWithoutBlocking) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    std::string out = Capture(1, [&] {
      EXPECT_EQ(CeWaitForSemaphore(0), 0u);
      EXPECT_EQ(CeSetSemaphore(0, 1), 0u);
      EXPECT_EQ(CeDeleteSemaphore(h + 8), 0u);
    });
    char lohi[80];
    snprintf(lohi, sizeof lohi, "(lo=%p hi=%p) tid=", reinterpret_cast<void*>(SemPool.lo),
             reinterpret_cast<void*>(SemPool.hi));
    EXPECT_EQ(out.find("SEM_BAD_HANDLE in CeWaitForSemaphore: handle=(nil) not a live semaphore "),
              0u)
        << out;
    EXPECT_NE(out.find("SEM_BAD_HANDLE in CeSetSemaphore: handle=(nil) "), std::string::npos);
    EXPECT_NE(out.find("SEM_BAD_HANDLE in CeDeleteSemaphore: handle=0x"), std::string::npos);
    EXPECT_EQ(Count(out, lohi), 3u);
    EXPECT_NE(out.find(" (#0) caller=0x"), std::string::npos);
    EXPECT_NE(out.find(" (#2) caller=0x"), std::string::npos);
    EXPECT_EQ(Count(out, " - REJECTED, not aborting\n"), 3u);
    // The reports number the first sixteen, #0 to #15; later ones are silent.
    out = Capture(1, [&] {
      for (int i = 0; i < 20; ++i) CeWaitForSemaphore(h + 16);
    });
    EXPECT_EQ(Count(out, "SEM_BAD_HANDLE"), 13u);
    EXPECT_NE(out.find("(#15)"), std::string::npos);
    EXPECT_EQ(out.find("(#16)"), std::string::npos);
    // The refused handle's record was not touched.
    EXPECT_EQ(Rec(h)->iSignaled, 0);
    EXPECT_EQ(Rec(h)->OwnerDepth, 0u);
  });
}

TEST(Semaphore, BadHandleReportNamesTheCallingSite) {
  ZAV_FRESH([] {
    uint64_t start = 0;
    uint64_t end = 0;
    std::string out = Capture(1, [&] { CeWaitForSemaphore(8); });
    // caller lies in this test's lambda, not inside the memory manager.
    size_t at = out.find("caller=0x");
    ASSERT_NE(at, std::string::npos) << out;
    uint64_t caller = std::stoull(out.substr(at + 7), nullptr, 16);
    PgCodeRange(&start, &end);
    EXPECT_LT(start, end);
    EXPECT_TRUE(caller < start || caller >= end) << std::hex << caller;
    EXPECT_NE(caller, 0u);
  });
}

// The calls below stand where a caller of the wait and the set stands:
// each notes its own return address, which the report must name as its
// caller's caller, and the report's caller must lie inside it. They keep a
// frame of their own and return after the call (the tests build without
// optimisation, so the call is no jump).
__attribute__((noinline)) uint64_t WaitFromHere(uint64_t h, uint64_t* ret) {
  *ret = reinterpret_cast<uint64_t>(__builtin_return_address(0));
  const uint64_t code = CeWaitForSemaphore(h);
  asm volatile("" ::: "memory");
  return code;
}
__attribute__((noinline)) uint64_t SetFromHere(uint64_t h, uint64_t* ret) {
  *ret = reinterpret_cast<uint64_t>(__builtin_return_address(0));
  const uint64_t code = CeSetSemaphore(h, 1);
  asm volatile("" ::: "memory");
  return code;
}

// The first word after `key` in text, read as a hexadecimal number (0 when
// missing).
uint64_t HexAfter(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? 0 : std::stoull(text.substr(at + key.size()), nullptr, 16);
}

// The report names the calling site and its caller exactly, whichever way
// the entry point leaves its short ways for the report (a jump, or a call
// where the build makes no tail calls), for every kind of bad handle, on a
// thread that has taken nothing yet (whose words of the handles it took
// lately name none) and on one that has just taken and deleted a handle.
// The handle 1 and SemNoHandle's address are the values those words held
// or hold where they name none: a thread's first wait for 1 once read the
// address 0x69.
TEST(Semaphore, BadHandleReportsNameTheCallerAndItsCaller) {
  struct Case {
    const char* name;
    int handle;      // 0: 0, 1: 1, 2: 8, 3: SemNoHandle, 4: a deleted handle taken lately
    bool fresh;      // on a thread that has taken no semaphore yet
  };
  const Case cases[] = {
      {"0, fresh thread", 0, true},         {"1, fresh thread", 1, true},
      {"8, fresh thread", 2, true},         {"no-handle record, fresh thread", 3, true},
      {"1 after takes", 1, false},          {"no-handle record after takes", 3, false},
      {"a deleted handle taken lately", 4, false},
  };
  for (const Case& c : cases) {
    ZAV_FRESH([&] {
      std::string out;
      uint64_t waitRet = 0;
      uint64_t setRet = 0;
      std::thread t([&] {
        uint64_t h = 0;
        if (!c.fresh) {
          const uint64_t a = CeCreateSemaphore();
          const uint64_t b = CeCreateSemaphore();
          CeSetSemaphore(a, CeWaitForSemaphore(a));
          CeSetSemaphore(b, CeWaitForSemaphore(b));
          CeSetSemaphore(a, CeWaitForSemaphore(a));
          if (c.handle == 4) {
            CeDeleteSemaphore(a);
            h = a;
          }
        }
        if (c.handle == 1) h = 1;
        if (c.handle == 2) h = 8;
        if (c.handle == 3) h = reinterpret_cast<uint64_t>(&SemNoHandle);
        out = Capture(1, [&] {
          EXPECT_EQ(WaitFromHere(h, &waitRet), 0u) << c.name;
          EXPECT_EQ(SetFromHere(h, &setRet), 0u) << c.name;
        });
      });
      t.join();
      const size_t set = out.find("SEM_BAD_HANDLE in CeSetSemaphore");
      ASSERT_EQ(out.find("SEM_BAD_HANDLE in CeWaitForSemaphore"), 0u) << c.name << "\n" << out;
      ASSERT_NE(set, std::string::npos) << c.name << "\n" << out;
      const std::string wait = out.substr(0, set);
      const std::string setLine = out.substr(set);
      const uint64_t waitAt = reinterpret_cast<uint64_t>(&WaitFromHere);
      const uint64_t setAt = reinterpret_cast<uint64_t>(&SetFromHere);
      const uint64_t waitCaller = HexAfter(wait, " caller=");
      const uint64_t setCaller = HexAfter(setLine, " caller=");
      EXPECT_GT(waitCaller, waitAt) << c.name << "\n" << out;
      EXPECT_LT(waitCaller, waitAt + 4096) << c.name << "\n" << out;
      EXPECT_GT(setCaller, setAt) << c.name << "\n" << out;
      EXPECT_LT(setCaller, setAt + 4096) << c.name << "\n" << out;
      EXPECT_EQ(HexAfter(wait, " caller2="), waitRet) << c.name << "\n" << out;
      EXPECT_EQ(HexAfter(setLine, " caller2="), setRet) << c.name << "\n" << out;
    });
  }
}

TEST(Semaphore, WaitThenSetLeavesNoTrace) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    uint64_t held = SemHeld().count;
    std::string out = Capture(1, [&] {
      uint32_t code = CeWaitForSemaphore(h);
      EXPECT_EQ(code, 1u);
      EXPECT_EQ(Rec(h)->iSignaled, 1);
      EXPECT_EQ(Rec(h)->Counter, 1);
      EXPECT_EQ(Rec(h)->OwnerDepth, 1u);
      EXPECT_EQ(Rec(h)->OwnerTid, SemThreadId());
      EXPECT_EQ(SemHeld().count, held + 1);
      Taker blocked(h);
      EXPECT_TRUE(blocked.Blocked());
      EXPECT_EQ(CeSetSemaphore(h, code), 0u);
      EXPECT_TRUE(blocked.Took());
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(Rec(h)->iSignaled, 0);
    EXPECT_EQ(Rec(h)->OwnerDepth, 0u);
    EXPECT_EQ(Rec(h)->OwnerTid, 0u);
    EXPECT_EQ(Rec(h)->Counter, 0);
    EXPECT_EQ(SemHeld().count, held);
    EXPECT_TRUE(OtherThreadCanTake(h));
  });
}

TEST(Semaphore, NestedWaitIsRepairedAndReleased) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    std::string out = Capture(1, [&] {
      EXPECT_EQ(CeWaitForSemaphore(h), 1u);
      EXPECT_EQ(CeWaitForSemaphore(h), 1u);  // does not block its holder
    });
    EXPECT_EQ(out, "Semaphore stale iSignaled=1 ?????? reclaimed by new owner (survived, n=1)\n");
    EXPECT_EQ(Rec(h)->Counter, 1);
    EXPECT_EQ(Rec(h)->OwnerDepth, 2u);
    out = Capture(1, [&] { EXPECT_EQ(CeSetSemaphore(h, 1), 0u); });
    EXPECT_EQ(out, "");  // a normal release, still held one level
    EXPECT_EQ(Rec(h)->OwnerDepth, 1u);
    {
      Taker blocked(h);
      EXPECT_TRUE(blocked.Blocked());
      out = Capture(1, [&] { EXPECT_EQ(CeSetSemaphore(h, 1), 0u); });
      EXPECT_EQ(out,
                "SetSemaphore imbalance (Counter=-1) ?????? reset+continue (survived, n=1)\n");
      EXPECT_EQ(SemHeld().count, 0u);
      EXPECT_TRUE(blocked.Took());
    }
    EXPECT_EQ(Rec(h)->Counter, 0);
    EXPECT_EQ(Rec(h)->OwnerDepth, 0u);
  });
}

TEST(Semaphore, StaleCodeReleasesOneLevel) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    CeWaitForSemaphore(h);
    std::string out = Capture(1, [&] { EXPECT_EQ(CeSetSemaphore(h, 0), 0u); });
    EXPECT_EQ(out,
              "SetSemaphore stale WaitRetCode ?????? lock released, continue (survived, n=1)\n");
    EXPECT_EQ(Rec(h)->Counter, 1);  // left as it was
    EXPECT_EQ(Rec(h)->iSignaled, 0);
    EXPECT_EQ(SemHeld().count, 0u);
    EXPECT_TRUE(OtherThreadCanTake(h));  // that pair prints the imbalance (Counter=1)
    out = Capture(1, [&] {
      uint32_t code = CeWaitForSemaphore(h);
      CeSetSemaphore(h, code);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(Rec(h)->Counter, 0);
  });
}

TEST(Semaphore, StaleCountShowsInTheNextPair) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    CeWaitForSemaphore(h);
    std::string out = Capture(1, [&] {
      CeSetSemaphore(h, 0);
      uint32_t code = CeWaitForSemaphore(h);
      CeSetSemaphore(h, code);
    });
    EXPECT_EQ(out,
              "SetSemaphore stale WaitRetCode ?????? lock released, continue (survived, n=1)\n"
              "SetSemaphore imbalance (Counter=1) ?????? reset+continue (survived, n=1)\n");
  });
}

TEST(Semaphore, ASetFromAnotherThreadChangesNothing) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    uint32_t code = CeWaitForSemaphore(h);
    std::string out = Capture(1, [&] {
      std::thread t([&] { EXPECT_EQ(CeSetSemaphore(h, code), 0u); });
      t.join();
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(Rec(h)->iSignaled, 1);
    EXPECT_EQ(Rec(h)->OwnerDepth, 1u);
    EXPECT_EQ(Rec(h)->OwnerTid, SemThreadId());
    EXPECT_EQ(SemHeld().count, 1u);
    Taker blocked(h);
    EXPECT_TRUE(blocked.Blocked());
    CeSetSemaphore(h, code);
    EXPECT_TRUE(blocked.Took());
  });
}

TEST(Semaphore, DeleteWhileHeldIsRefused) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    uint32_t code = CeWaitForSemaphore(h);
    std::string out = Capture(1, [&] { EXPECT_EQ(CeDeleteSemaphore(h), 0u); });
    EXPECT_EQ(out,
              "Deleting Semaphore while it's signaled! (not deleted, SmCriticalSection released; "
              "n=1)\n");
    EXPECT_EQ(SemIsLive(h), 1);
    EXPECT_EQ(CeSetSemaphore(h, code), 0u);
    out = Capture(1, [&] { EXPECT_EQ(CeDeleteSemaphore(h), 0u); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(SemIsLive(h), 0);
    EXPECT_EQ(Rec(h)->LiveTag, 0u);
    out = Capture(1, [&] { EXPECT_EQ(CeDeleteSemaphore(h), 0u); });
    EXPECT_EQ(out.find("SEM_BAD_HANDLE in CeDeleteSemaphore: handle="), 0u) << out;
  });
}

TEST(Semaphore, DeleteThatLosesTheRaceIsReportedUnderTheLock) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    std::string out = Capture(1, [&] {
      SemPoolLock();
      std::thread t([&] { EXPECT_EQ(CeDeleteSemaphore(h), 0u); });
      // Wait until the deleting thread has passed the live check and sleeps
      // on the pool lock, then take the record away as a rival delete would.
      while (zav_atomic_load_n_4(&SemPool.SmCriticalSection.state, 2) != 2) std::this_thread::yield();
      Rec(h)->LiveTag = 0;
      SemPoolUnlock();
      t.join();
    });
    EXPECT_EQ(out.find("SEM_BAD_HANDLE in CeDeleteSemaphore (under the lock: already deleted): "
                       "handle=0x"),
              0u)
        << out;
  });
}

// Each repair message prints occurrences 1 to 64 and then every 1024th
// (stale state, stale code and imbalance from 1025 on, delete-while-held at
// 1024).
TEST(Semaphore, RepairMessagesAreThrottled) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    std::string out = Capture(1, [&] {
      for (int i = 0; i < 1025; ++i) {
        CeWaitForSemaphore(h);
        CeWaitForSemaphore(h);  // stale state
        CeSetSemaphore(h, 1);
        CeSetSemaphore(h, 1);   // imbalance
        CeWaitForSemaphore(h);
        CeDeleteSemaphore(h);   // delete while held
        CeSetSemaphore(h, 7);   // stale code
      }
    });
    for (const char* kind : {"Semaphore stale iSignaled=1", "SetSemaphore imbalance",
                             "SetSemaphore stale WaitRetCode", "Deleting Semaphore"}) {
      EXPECT_EQ(Count(out, kind), 65u) << kind;
    }
    EXPECT_NE(out.find("reclaimed by new owner (survived, n=64)\n"), std::string::npos);
    EXPECT_NE(out.find("reclaimed by new owner (survived, n=1025)\n"), std::string::npos);
    EXPECT_EQ(out.find("reclaimed by new owner (survived, n=65)\n"), std::string::npos);
    EXPECT_EQ(out.find("reclaimed by new owner (survived, n=1024)\n"), std::string::npos);
    EXPECT_NE(out.find("reset+continue (survived, n=1025)\n"), std::string::npos);
    EXPECT_NE(out.find("lock released, continue (survived, n=1025)\n"), std::string::npos);
    EXPECT_NE(out.find("SmCriticalSection released; n=1024)\n"), std::string::npos);
    EXPECT_EQ(out.find("SmCriticalSection released; n=1025)\n"), std::string::npos);
    EXPECT_EQ(out.find("SmCriticalSection released; n=65)\n"), std::string::npos);
  });
}

TEST(Semaphore, ExcludesAcrossThreads) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    int64_t counter = 0;
    std::string out = Capture(1, [&] {
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
          for (int i = 0; i < 2000; ++i) {
            uint32_t code = CeWaitForSemaphore(h);
            int64_t v = counter;
            if (i % 97 == 0) std::this_thread::yield();
            counter = v + 1;
            CeSetSemaphore(h, code);
          }
          EXPECT_EQ(SemHeld().count, 0u);
        });
      }
      for (auto& t : threads) t.join();
    });
    EXPECT_EQ(counter, 16000);
    EXPECT_EQ(out, "");
  });
}

TEST(Semaphore, CountingForm) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateCountSem();
    ASSERT_EQ(SemIsLive(h), 1);
    EXPECT_EQ(CePostCountSem(h), 1);
    EXPECT_EQ(CeWaitCountSem(h), 0);  // posted first: returns at once
    EXPECT_EQ(CePostCountSem(h), 1);
    EXPECT_EQ(CePostCountSem(h), 1);
    std::atomic<int> through{0};
    std::atomic<uint64_t> tids[3] = {0, 0, 0};
    std::atomic<bool> passed[3] = {false, false, false};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.emplace_back([&, i] {
        tids[i] = zav_test::ThisThreadTid();
        CeWaitCountSem(h);
        passed[i] = true;
        through++;
      });
    }
    // Two posts let two waits through; the third waiter sleeps.
    EXPECT_TRUE(zav_test::Eventually([&] { return through.load() == 2; }));
    for (int i = 0; i < 3; ++i) {
      if (!passed[i]) {
        EXPECT_TRUE(zav_test::WaitUntilBlockedIn(tids[i], SYS_futex)) << i;
      }
    }
    EXPECT_EQ(through.load(), 2);
    CePostCountSem(h);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(through.load(), 3);
    EXPECT_EQ(CeCountSemHandle(h), h);
    EXPECT_EQ(CeDestroyCountSem(h), 0);
    EXPECT_EQ(SemIsLive(h), 1);  // the record stays until it is deleted
    EXPECT_EQ(CeDeleteSemaphore(h), 0u);
    EXPECT_EQ(SemIsLive(h), 0);
  });
}

TEST(Semaphore, CreateOnceMakesExactlyOne) {
  ZAV_FRESH([] {
    volatile uint64_t handle = 0;
    std::vector<std::thread> threads;
    std::vector<uint64_t> seen(16, 0);
    for (int t = 0; t < 16; ++t) {
      threads.emplace_back([&, t] {
        EXPECT_EQ(CeCreateSemaphoreOnce(&handle), 0u);
        seen[t] = handle;
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_NE(handle, 0u);
    for (uint64_t s : seen) EXPECT_EQ(s, handle);
    // The guard took slot 27 and the one semaphore slot 26: nothing else.
    EXPECT_EQ(reinterpret_cast<SemPoolPage*>(SemPool.pageList)->freeCount, 26u);
    EXPECT_EQ(CeCreateSemaphoreOnce(&handle), 0u);
    EXPECT_EQ(reinterpret_cast<SemPoolPage*>(SemPool.pageList)->freeCount, 26u);
  });
}

// A handle that CeCreateSemaphoreOnce makes is used at once by threads that
// read it set without the creation guard: each finds the record live (no
// bad-handle report) and holds it alone. Round after round, so that the
// handle is read set while its record was just written.
TEST(Semaphore, AOnceMadeHandleIsLiveForEveryThreadThatReadsItSet) {
  ZAV_FRESH([] {
    constexpr int kThreads = 6;
    constexpr int kRounds = 150;
    const uint64_t badBefore = SemPool.badHandles;
    for (int round = 0; round < kRounds; ++round) {
      volatile uint64_t handle = 0;
      uint64_t inside = 0, most = 0, entries = 0, refused = 0;
      std::atomic<int> ready{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
          ready.fetch_add(1);
          while (ready.load() < kThreads) std::this_thread::yield();
          if (__atomic_load_n(&handle, __ATOMIC_ACQUIRE) == 0) CeCreateSemaphoreOnce(&handle);
          const uint64_t h = __atomic_load_n(&handle, __ATOMIC_ACQUIRE);
          if (SemIsLive(h) != 1) {
            __atomic_add_fetch(&refused, 1, __ATOMIC_RELAXED);
            return;
          }
          const uint32_t code = CeWaitForSemaphore(h);
          inside += 1;
          if (inside > most) most = inside;
          entries += 1;
          inside -= 1;
          CeSetSemaphore(h, code);
        });
      }
      for (auto& t : threads) t.join();
      ASSERT_EQ(refused, 0u) << "round " << round;
      ASSERT_EQ(entries, static_cast<uint64_t>(kThreads)) << "round " << round;
      ASSERT_EQ(most, 1u) << "round " << round;
      ASSERT_EQ(CeDeleteSemaphore(handle), 0u) << "round " << round;
    }
    EXPECT_EQ(SemPool.badHandles, badBefore);
  });
}

TEST(Semaphore, ForceReleaseUnlocksEveryLevel) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    EndBiasOf(h);
    Capture(1, [&] {
      for (int i = 0; i < 3; ++i) CeWaitForSemaphore(h);
    });
    EXPECT_EQ(Rec(h)->OwnerDepth, 3u);
    EXPECT_EQ(Rec(h)->Lock.count, 3u);
    CeForceReleaseSemaphore(h);
    EXPECT_EQ(Rec(h)->OwnerDepth, 0u);
    EXPECT_EQ(Rec(h)->OwnerTid, 0u);
    EXPECT_EQ(Rec(h)->iSignaled, 0);
    EXPECT_EQ(Rec(h)->Lock.state, 0u);
    EXPECT_EQ(SemHeld().count, 3u);  // the held list is not touched
    EXPECT_TRUE(OtherThreadCanTake(h));
    CeForceReleaseSemaphore(0);
    // Levels of another thread are not released.
    std::atomic<bool> holding{false};
    std::atomic<bool> done{false};
    std::thread t([&] {
      uint32_t code = CeWaitForSemaphore(h);
      holding = true;
      while (!done) std::this_thread::yield();
      CeSetSemaphore(h, code);
    });
    while (!holding) std::this_thread::yield();
    CeForceReleaseSemaphore(h);
    EXPECT_EQ(Rec(h)->OwnerDepth, 1u);
    done = true;
    t.join();
  });
}

TEST(Semaphore, ThreadRecoveryReleasesTheHeldList) {
  ZAV_FRESH([] {
    uint64_t a = CeCreateSemaphore();
    uint64_t b = CeCreateSemaphore();
    uint64_t c = CeCreateSemaphore();
    CeWaitForSemaphore(a);
    CeWaitForSemaphore(b);
    CeWaitForSemaphore(c);
    // c leaves the thread's hands but stays listed, then is deleted.
    CeForceReleaseSemaphore(c);
    ASSERT_EQ(CeDeleteSemaphore(c), 0u);
    EXPECT_EQ(SemHeld().count, 3u);
    EXPECT_EQ(CeReleaseThreadSemaphores(), 0u);
    EXPECT_EQ(SemHeld().count, 0u);
    EXPECT_EQ(Rec(a)->OwnerDepth, 0u);
    EXPECT_EQ(Rec(b)->OwnerDepth, 0u);
    EXPECT_TRUE(OtherThreadCanTake(a));
    EXPECT_TRUE(OtherThreadCanTake(b));
    EXPECT_EQ(SemIsLive(c), 0);
    // With the release switch set, recovery only forgets the list.
    SemNoGenericRelease = 1;
    CeWaitForSemaphore(a);
    EXPECT_EQ(CeReleaseThreadSemaphores(), 0u);
    EXPECT_EQ(SemHeld().count, 0u);
    EXPECT_EQ(Rec(a)->OwnerDepth, 1u);
    Taker blocked(a);
    EXPECT_TRUE(blocked.Blocked());
    SemNoGenericRelease = 0;
    CeForceReleaseSemaphore(a);
    EXPECT_TRUE(blocked.Took());
  });
}

// A thread's nested holds released by recovery while another thread sleeps
// on the semaphore's lock: the sleeper marked the lock word, stays asleep
// through the inner levels and takes the semaphore once the last is gone.
TEST(Semaphore, RecoveryOfNestedHoldsWakesASleepingWaiter) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    EndBiasOf(h);
    Capture(1, [&] {
      for (int i = 0; i < 3; ++i) CeWaitForSemaphore(h);
    });
    Taker waiter(h);
    ASSERT_TRUE(waiter.Blocked());
    EXPECT_EQ(__atomic_load_n(&Rec(h)->Lock.state, __ATOMIC_ACQUIRE), 2u);
    EXPECT_EQ(Rec(h)->Lock.count, 3u);
    EXPECT_EQ(CeReleaseThreadSemaphores(), 0u);
    EXPECT_TRUE(waiter.Took());
    waiter.Join();
    EXPECT_EQ(Rec(h)->Lock.state, 0u);
    EXPECT_EQ(Rec(h)->OwnerDepth, 0u);
    EXPECT_EQ(Rec(h)->iSignaled, 0);
    EXPECT_EQ(SemHeld().count, 0u);
  });
}

TEST(Semaphore, AFullHeldListCountsTheOverflow) {
  ZAV_FRESH([] {
    std::vector<uint64_t> handles;
    for (int i = 0; i < 257; ++i) handles.push_back(CeCreateSemaphore());
    for (uint64_t h : handles) CeWaitForSemaphore(h);
    EXPECT_EQ(SemHeld().count, 256u);
    EXPECT_EQ(SemHeldOverflow, 1u);
    CeReleaseThreadSemaphores();
    EXPECT_EQ(Rec(handles[0])->OwnerDepth, 0u);
    EXPECT_EQ(Rec(handles[256])->OwnerDepth, 1u);  // not listed, so not released
    CeSetSemaphore(handles[256], 1);
    EXPECT_EQ(Rec(handles[256])->OwnerDepth, 0u);
  });
}

// The bias: the first thread to take a semaphore holds it with a word of
// its own and leaves the mutex alone, every level of it nested on that word.
TEST(SemaphoreBias, TheFirstTakerHoldsWithoutTheMutex) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    EXPECT_EQ(Rec(h)->BiasTid, 0u);
    std::string out = Capture(1, [&] {
      EXPECT_EQ(CeWaitForSemaphore(h), 1u);
      EXPECT_EQ(CeWaitForSemaphore(h), 1u);  // nested: repaired, still held
    });
    EXPECT_NE(out.find("Semaphore stale iSignaled=1"), std::string::npos);
    EXPECT_EQ(Rec(h)->BiasTid, SemThreadId());
    EXPECT_EQ(Rec(h)->BiasHeld, 1u);
    EXPECT_EQ(Rec(h)->OwnerDepth, 2u);
    EXPECT_EQ(Rec(h)->Lock.state, 0u);
    EXPECT_EQ(Rec(h)->Lock.count, 0u);
    // One set lets one level go, the forced release the other.
    EXPECT_EQ(CeSetSemaphore(h, 1), 0u);
    EXPECT_EQ(Rec(h)->OwnerDepth, 1u);
    EXPECT_EQ(Rec(h)->BiasHeld, 1u);
    CeForceReleaseSemaphore(h);
    EXPECT_EQ(Rec(h)->OwnerDepth, 0u);
    EXPECT_EQ(Rec(h)->BiasHeld, 0u);
    EXPECT_EQ(Rec(h)->iSignaled, 0);
    // A stale code lets a biased hold go as well.
    out = Capture(1, [&] {
      CeWaitForSemaphore(h);
      EXPECT_EQ(CeSetSemaphore(h, 7), 0u);
    });
    EXPECT_NE(out.find("SetSemaphore stale WaitRetCode"), std::string::npos);
    EXPECT_EQ(Rec(h)->BiasHeld, 0u);
    EXPECT_EQ(Rec(h)->BiasTid, SemThreadId());
    EXPECT_TRUE(OtherThreadCanTake(h));
    EXPECT_EQ(Rec(h)->BiasTid, kSemBiasEnded);
    EXPECT_EQ(SemHeld().count, 1u);  // the forced release leaves the list alone
    // A deleted record comes back unbiased.
    ASSERT_EQ(CeDeleteSemaphore(h), 0u);
    uint64_t again = CeCreateSemaphore();
    ASSERT_EQ(again, h);
    EXPECT_EQ(Rec(again)->BiasTid, 0u);
    EXPECT_EQ(Rec(again)->BiasEnding, 0u);
  });
}

// Another thread's take ends the bias: it holds the mutex, sleeps on the
// biased thread's word until every level of that hold is given back, and
// from then on every take, the first holder's too, is the mutex's.
TEST(SemaphoreBias, AnotherThreadEndsTheBiasOnceTheHolderLetsGo) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    std::string out = Capture(1, [&] {
      CeWaitForSemaphore(h);
      CeWaitForSemaphore(h);
    });
    Taker ender(h);
    ASSERT_TRUE(ender.Blocked());
    EXPECT_EQ(__atomic_load_n(&Rec(h)->BiasEnding, __ATOMIC_ACQUIRE), 1u);
    // The ender's, taken without waiting.
    EXPECT_EQ(__atomic_load_n(&Rec(h)->Lock.state, __ATOMIC_ACQUIRE), 1u);
    EXPECT_EQ(CeSetSemaphore(h, 1), 0u);
    EXPECT_TRUE(ender.Blocked());  // one level is still held
    EXPECT_EQ(Rec(h)->OwnerDepth, 1u);
    out = Capture(1, [&] { EXPECT_EQ(CeSetSemaphore(h, 1), 0u); });  // imbalance repaired
    EXPECT_TRUE(ender.Took());
    ender.Join();
    EXPECT_EQ(Rec(h)->BiasTid, kSemBiasEnded);
    EXPECT_EQ(Rec(h)->BiasHeld, 0u);
    EXPECT_EQ(Rec(h)->Lock.state, 0u);
    uint32_t code = CeWaitForSemaphore(h);
    EXPECT_EQ(Rec(h)->Lock.state, 1u);
    EXPECT_EQ(Rec(h)->Lock.count, 1u);
    EXPECT_EQ(Rec(h)->BiasHeld, 0u);
    Taker waiter(h);
    ASSERT_TRUE(waiter.Blocked());
    EXPECT_EQ(__atomic_load_n(&Rec(h)->Lock.state, __ATOMIC_ACQUIRE), 2u);
    EXPECT_EQ(CeSetSemaphore(h, code), 0u);
    EXPECT_TRUE(waiter.Took());
  });
}

// A faulted thread's recovery gives back biased holds of every level and
// wakes the thread that waits for the bias to end.
TEST(SemaphoreBias, RecoveryOfBiasedHoldsWakesTheThreadEndingTheBias) {
  ZAV_FRESH([] {
    uint64_t a = CeCreateSemaphore();
    uint64_t b = CeCreateSemaphore();
    Capture(1, [&] {
      for (int i = 0; i < 3; ++i) CeWaitForSemaphore(a);
    });
    CeWaitForSemaphore(b);
    Taker ender(a);
    ASSERT_TRUE(ender.Blocked());
    EXPECT_EQ(SemHeld().count, 4u);
    EXPECT_EQ(CeReleaseThreadSemaphores(), 0u);
    EXPECT_TRUE(ender.Took());
    ender.Join();
    EXPECT_EQ(SemHeld().count, 0u);
    EXPECT_EQ(Rec(a)->OwnerDepth, 0u);
    EXPECT_EQ(Rec(a)->BiasTid, kSemBiasEnded);
    EXPECT_EQ(Rec(b)->OwnerDepth, 0u);
    EXPECT_EQ(Rec(b)->BiasHeld, 0u);
    EXPECT_EQ(Rec(b)->BiasTid, SemThreadId());  // nobody else wanted b
    EXPECT_TRUE(OtherThreadCanTake(b));
  });
}

// Mutual exclusion while biases end under contention: in each round the
// first thread is biased and keeps taking and setting while the others
// arrive and end its bias. Counts only: every increment must survive.
TEST(SemaphoreBias, ExcludesWhileTheBiasEnds) {
  ZAV_FRESH([] {
    constexpr int kRounds = 48;
    constexpr int kThreads = 4;
    constexpr int kTakes = 1500;
    std::string out = Capture(1, [&] {
      for (int round = 0; round < kRounds; ++round) {
        uint64_t h = CeCreateSemaphore();
        int64_t counter = 0;
        std::atomic<bool> biased{false};
        auto body = [&](bool first) {
          for (int i = 0; i < kTakes; ++i) {
            uint32_t code = CeWaitForSemaphore(h);
            if (first && i == 0) biased = true;
            int64_t v = counter;
            if (i % 61 == 0) std::this_thread::yield();
            counter = v + 1;
            CeSetSemaphore(h, code);
          }
        };
        std::vector<std::thread> threads;
        threads.emplace_back(body, true);
        while (!biased) std::this_thread::yield();
        for (int t = 1; t < kThreads; ++t) threads.emplace_back(body, false);
        for (auto& t : threads) t.join();
        EXPECT_EQ(counter, int64_t{kThreads} * kTakes) << "round " << round;
        EXPECT_EQ(Rec(h)->BiasTid, kSemBiasEnded);
        EXPECT_EQ(Rec(h)->BiasHeld, 0u);
        EXPECT_EQ(Rec(h)->OwnerDepth, 0u);
        EXPECT_EQ(CeDeleteSemaphore(h), 0u);
      }
    });
    EXPECT_EQ(out, "");
  });
}

// Once the bias has ended, every take goes through the record's mutex:
// threads that nest one semaphore inside another exclude each other on
// both, each count comes out exact, and the mutex's words are free again
// (no holder, no level, no sleeper mark) once all are done.
TEST(SemaphoreMutex, NestedTakesExcludeAndLeaveTheMutexFree) {
  ZAV_FRESH([] {
    constexpr int kThreads = 4;
    constexpr int kTakes = 3000;
    const uint64_t outer = CeCreateSemaphore();
    const uint64_t inner = CeCreateSemaphore();
    EndBiasOf(outer);
    EndBiasOf(inner);
    int64_t outerCount = 0;
    int64_t innerCount = 0;
    int64_t innerOnly = 0;
    std::string out = Capture(1, [&] {
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          for (int i = 0; i < kTakes; ++i) {
            if ((i + t) % 3 == 0) {
              const uint32_t code = CeWaitForSemaphore(inner);
              const int64_t v = innerOnly;
              if (i % 89 == 0) std::this_thread::yield();
              innerOnly = v + 1;
              CeSetSemaphore(inner, code);
              continue;
            }
            const uint32_t a = CeWaitForSemaphore(outer);
            const int64_t v = outerCount;
            const uint32_t b = CeWaitForSemaphore(inner);
            const int64_t w = innerCount;
            if (i % 97 == 0) std::this_thread::yield();
            innerCount = w + 1;
            CeSetSemaphore(inner, b);
            outerCount = v + 1;
            CeSetSemaphore(outer, a);
          }
          EXPECT_EQ(SemHeld().count, 0u);
        });
      }
      for (auto& t : threads) t.join();
    });
    EXPECT_EQ(out, "");
    int64_t nested = 0;
    for (int t = 0; t < kThreads; ++t)
      for (int i = 0; i < kTakes; ++i) nested += (i + t) % 3 == 0 ? 0 : 1;
    EXPECT_EQ(outerCount, nested);
    EXPECT_EQ(innerCount, nested);
    EXPECT_EQ(innerOnly, int64_t{kThreads} * kTakes - nested);
    for (uint64_t h : {outer, inner}) {
      EXPECT_EQ(Rec(h)->BiasTid, kSemBiasEnded);
      EXPECT_EQ(Rec(h)->Lock.state, 0u);
      EXPECT_EQ(Rec(h)->Lock.count, 0u);
      EXPECT_EQ(Rec(h)->Lock.owner, 0u);
      EXPECT_EQ(Rec(h)->OwnerDepth, 0u);
      EXPECT_EQ(Rec(h)->iSignaled, 0);
      EXPECT_TRUE(OtherThreadCanTake(h));
    }
  });
}

// Once the bias has ended, the short ways tell a fresh hold from a nested
// one by the mutex's own level count, and the mutex's holder takes a nested
// level only after its compare-and-swap has failed. Threads that hammer one
// semaphore, some of them nesting a second level inside the first (repaired
// and reported as every nested wait is), keep the count exact: a nested take
// that waited for the mutex instead would never come back, a lost level or
// wake-up would leave a thread asleep, and two holders at once would lose
// increments.
TEST(SemaphoreMutex, HammeringWithNestedLevelsKeepsTheCountExact) {
  ZAV_FRESH([] {
    constexpr int kThreads = 6;
    constexpr int kTakes = 4000;
    const uint64_t h = CeCreateSemaphore();
    EndBiasOf(h);
    int64_t counter = 0;
    std::atomic<int64_t> nestedTakes{0};
    std::string out = Capture(1, [&] {
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          for (int i = 0; i < kTakes; ++i) {
            const uint32_t code = CeWaitForSemaphore(h);
            int64_t v = counter;
            if ((i + t) % 251 == 0) {
              // A second level by the holder: never waits for itself.
              const uint32_t inner = CeWaitForSemaphore(h);
              EXPECT_EQ(Rec(h)->OwnerDepth, 2u);
              EXPECT_EQ(Rec(h)->Lock.count, 2u);
              v += 1;
              CeSetSemaphore(h, inner);
              nestedTakes.fetch_add(1);
            }
            if (i % 97 == 0) std::this_thread::yield();
            counter = v + 1;
            CeSetSemaphore(h, code);
          }
          EXPECT_EQ(SemHeld().count, 0u);
        });
      }
      for (auto& t : threads) t.join();
    });
    EXPECT_EQ(counter, int64_t{kThreads} * kTakes + nestedTakes.load());
    EXPECT_GT(nestedTakes.load(), 0);
    // Only the two repairs of a nested pair are reported.
    EXPECT_EQ(out.find("stale WaitRetCode"), std::string::npos) << out;
    EXPECT_EQ(out.find("Deleting"), std::string::npos) << out;
    EXPECT_NE(out.find("Semaphore stale iSignaled=1"), std::string::npos) << out;
    EXPECT_EQ(Rec(h)->Lock.state, 0u);
    EXPECT_EQ(Rec(h)->Lock.count, 0u);
    EXPECT_EQ(Rec(h)->Lock.owner, 0u);
    EXPECT_EQ(Rec(h)->OwnerDepth, 0u);
    EXPECT_EQ(Rec(h)->OwnerTid, 0u);
    EXPECT_EQ(Rec(h)->iSignaled, 0);
    EXPECT_TRUE(OtherThreadCanTake(h));
  });
}

// A thread asleep on the mutex of a semaphore whose bias has ended is woken
// by the short set of the holder's last level, however the hold was made:
// a plain retake, a hold nested one level deeper and given back level by
// level, and a hold whose set came with a stale code (one level given
// back). Until that last level goes, the sleeper stays asleep.
TEST(SemaphoreMutex, TheLastLevelsSetWakesASleepingTaker) {
  struct Case {
    const char* name;
    int levels;       // waits the holder makes before the taker starts
    bool staleCode;   // the last set is given a code no wait answered
  };
  const Case cases[] = {
      {"one level", 1, false},
      {"two levels", 2, false},
      {"stale code", 1, true},
  };
  for (const Case& c : cases) {
    ZAV_FRESH([&] {
      const uint64_t h = CeCreateSemaphore();
      EndBiasOf(h);
      CeSetSemaphore(h, CeWaitForSemaphore(h));  // the next wait is a retake
      std::vector<uint32_t> codes;
      Capture(1, [&] {
        for (int i = 0; i < c.levels; ++i) codes.push_back(CeWaitForSemaphore(h));
      });
      Taker waiter(h);
      ASSERT_TRUE(waiter.Blocked()) << c.name;
      EXPECT_EQ(__atomic_load_n(&Rec(h)->Lock.state, __ATOMIC_ACQUIRE), 2u) << c.name;
      Capture(1, [&] {
        while (codes.size() > 1) {
          CeSetSemaphore(h, codes.back());
          codes.pop_back();
          EXPECT_TRUE(waiter.Blocked()) << c.name << ": woken while a level is held";
        }
        CeSetSemaphore(h, c.staleCode ? codes.back() + 1 : codes.back());
        EXPECT_TRUE(waiter.Took()) << c.name;
        waiter.Join();
      });
      EXPECT_EQ(Rec(h)->Lock.state, 0u) << c.name;
      EXPECT_EQ(Rec(h)->Lock.count, 0u) << c.name;
      EXPECT_EQ(Rec(h)->OwnerDepth, 0u) << c.name;
      EXPECT_EQ(SemHeld().count, 0u) << c.name;
    });
  }
}

// A thread that takes the handle it took last goes the short way; each case
// starts with one pair on h, so that the next wait is such a retake, and
// shows that the short way keeps the owner, the count, the held list, the
// repairs and the dead-handle report as the full one does.
void WarmPair(uint64_t h) { CeSetSemaphore(h, CeWaitForSemaphore(h)); }

TEST(SemaphoreRetake, KeepsOwnerCountAndHeldList) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    uint64_t other = CeCreateSemaphore();
    const uint64_t held = SemHeld().count;
    std::string out = Capture(1, [&] {
      WarmPair(h);
      for (int round = 0; round < 3; ++round) {
        const uint32_t code = CeWaitForSemaphore(h);
        EXPECT_EQ(code, 1u);
        ExpectOneBiasedLevel(h, held);
        // A hold of another semaphore between the two keeps its place on
        // the list: the set of h takes h off, not the top.
        if (round == 1) CeWaitForSemaphore(other);
        EXPECT_EQ(CeSetSemaphore(h, code), 0u);
        if (round == 1) {
          ASSERT_EQ(SemHeld().count, held + 1);
          EXPECT_EQ(SemHeld().entries[held], other);
          CeSetSemaphore(other, 1);
        }
        EXPECT_EQ(Rec(h)->iSignaled, 0);
        EXPECT_EQ(Rec(h)->Counter, 0);
        EXPECT_EQ(Rec(h)->OwnerDepth, 0u);
        EXPECT_EQ(Rec(h)->OwnerTid, 0u);
        EXPECT_EQ(Rec(h)->BiasHeld, 0u);
        EXPECT_EQ(SemHeld().count, held);
      }
    });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(OtherThreadCanTake(h));
  });
}

TEST(SemaphoreRetake, NestingAndStaleCodesAreRepairedAsBefore) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    WarmPair(h);
    std::string out = Capture(1, [&] {
      EXPECT_EQ(CeWaitForSemaphore(h), 1u);
      EXPECT_EQ(CeWaitForSemaphore(h), 1u);
    });
    EXPECT_EQ(out, "Semaphore stale iSignaled=1 ?????? reclaimed by new owner (survived, n=1)\n");
    EXPECT_EQ(Rec(h)->OwnerDepth, 2u);
    EXPECT_EQ(SemHeld().count, 2u);
    out = Capture(1, [&] {
      EXPECT_EQ(CeSetSemaphore(h, 1), 0u);
      EXPECT_EQ(CeSetSemaphore(h, 1), 0u);
    });
    EXPECT_EQ(out, "SetSemaphore imbalance (Counter=-1) ?????? reset+continue (survived, n=1)\n");
    EXPECT_EQ(Rec(h)->OwnerDepth, 0u);
    EXPECT_EQ(Rec(h)->BiasHeld, 0u);
    EXPECT_EQ(SemHeld().count, 0u);
    // A retake set with a stale code releases its level.
    out = Capture(1, [&] {
      CeWaitForSemaphore(h);
      EXPECT_EQ(CeSetSemaphore(h, 7), 0u);
    });
    EXPECT_EQ(out,
              "SetSemaphore stale WaitRetCode ?????? lock released, continue (survived, n=1)\n");
    EXPECT_EQ(Rec(h)->OwnerDepth, 0u);
    EXPECT_EQ(SemHeld().count, 0u);
    EXPECT_TRUE(OtherThreadCanTake(h));
  });
}

TEST(SemaphoreRetake, ADeletedHandleIsStillReported) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    WarmPair(h);
    ASSERT_EQ(CeDeleteSemaphore(h), 0u);
    std::string out = Capture(1, [&] {
      EXPECT_EQ(CeWaitForSemaphore(h), 0u);
      EXPECT_EQ(CeSetSemaphore(h, 1), 0u);
    });
    EXPECT_EQ(out.find("SEM_BAD_HANDLE in CeWaitForSemaphore: handle=0x"), 0u) << out;
    EXPECT_NE(out.find("SEM_BAD_HANDLE in CeSetSemaphore: handle=0x"), std::string::npos) << out;
    EXPECT_EQ(Rec(h)->iSignaled, 0);
    EXPECT_EQ(Rec(h)->OwnerDepth, 0u);
    EXPECT_EQ(Rec(h)->BiasHeld, 0u);
    EXPECT_EQ(SemHeld().count, 0u);
    // The record handed out again is a fresh semaphore: its first take
    // biases it anew, with no repair message.
    uint64_t again = CeCreateSemaphore();
    EXPECT_EQ(again, h);
    out = Capture(1, [&] {
      WarmPair(again);
      WarmPair(again);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(Rec(again)->BiasTid, SemThreadId());
    EXPECT_EQ(SemHeld().count, 0u);
  });
}

// The same once the handle's bias had ended, where the retake's short way
// goes by the bias word and takes the mutex in line: the deleted handle is
// refused before its mutex is touched, by the wait and the set alike, and
// by a thread that took it lately as much as by one that never did.
TEST(SemaphoreRetake, ADeletedHandleWhoseBiasHadEndedIsStillReported) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    EndBiasOf(h);
    WarmPair(h);
    ASSERT_EQ(CeDeleteSemaphore(h), 0u);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      std::string out = Capture(1, [&] {
        EXPECT_EQ(CeWaitForSemaphore(h), 0u);
        EXPECT_EQ(CeSetSemaphore(h, 1), 0u);
      });
      EXPECT_EQ(out.find("SEM_BAD_HANDLE in CeWaitForSemaphore: handle=0x"), 0u) << out;
      EXPECT_NE(out.find("SEM_BAD_HANDLE in CeSetSemaphore: handle=0x"), std::string::npos) << out;
      EXPECT_EQ(Rec(h)->Lock.state, 0u);
      EXPECT_EQ(Rec(h)->Lock.owner, 0u);
      EXPECT_EQ(Rec(h)->Lock.count, 0u);
      EXPECT_EQ(Rec(h)->iSignaled, 0);
      EXPECT_EQ(Rec(h)->Counter, 0);
      EXPECT_EQ(Rec(h)->OwnerDepth, 0u);
      EXPECT_EQ(SemHeld().count, 0u);
    }
    // Another thread, which never took it, is refused alike.
    std::thread other([&] {
      const std::string out = Capture(1, [&] { EXPECT_EQ(CeWaitForSemaphore(h), 0u); });
      EXPECT_NE(out.find("SEM_BAD_HANDLE in CeWaitForSemaphore"), std::string::npos) << out;
    });
    other.join();
    EXPECT_EQ(Rec(h)->Lock.state, 0u);
    // Handed out again, the record is a fresh semaphore.
    uint64_t again = CeCreateSemaphore();
    EXPECT_EQ(again, h);
    std::string out = Capture(1, [&] { WarmPair(again); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(Rec(again)->BiasTid, SemThreadId());
  });
}

// A thread that takes more than two semaphores by turns (as the store does
// in one insert) still retakes each the short way once it has taken it
// through the full check: each keeps its place while the others are taken,
// its retake leaves the owner, count and held list as the full way does,
// and a deleted one is still reported.
TEST(SemaphoreRetake, SeveralHandlesTakenByTurnsEachKeepTheShortWay) {
  ZAV_FRESH([] {
    // Six handles whose records fall in six different slots.
    std::vector<uint64_t> hs;
    bool used[kSemPlacedSlots] = {};
    while (hs.size() < 6) {
      const uint64_t h = CeCreateSemaphore();
      ASSERT_NE(h, 0u);
      if (used[SemPlacedSlot(h)]) continue;
      used[SemPlacedSlot(h)] = true;
      hs.push_back(h);
    }
    const uint64_t held = SemHeld().count;
    std::string out = Capture(1, [&] {
      for (const uint64_t h : hs) {
        EXPECT_FALSE(SemTakenLately(h));
        WarmPair(h);
      }
      for (int round = 0; round < 3; ++round) {
        for (const uint64_t h : hs) {
          EXPECT_TRUE(SemTakenLately(h)) << round;
          const uint32_t code = CeWaitForSemaphore(h);
          EXPECT_EQ(code, 1u);
          ExpectOneBiasedLevel(h, held);
          EXPECT_EQ(CeSetSemaphore(h, code), 0u);
          EXPECT_EQ(Rec(h)->iSignaled, 0);
          EXPECT_EQ(Rec(h)->Counter, 0);
          EXPECT_EQ(Rec(h)->OwnerDepth, 0u);
          EXPECT_EQ(Rec(h)->BiasHeld, 0u);
          EXPECT_EQ(SemHeld().count, held);
        }
      }
    });
    EXPECT_EQ(out, "");
    // The first handle is no longer among the two latest, only in its slot.
    ASSERT_EQ(CeDeleteSemaphore(hs[0]), 0u);
    out = Capture(1, [&] {
      EXPECT_EQ(CeWaitForSemaphore(hs[0]), 0u);
      EXPECT_EQ(CeSetSemaphore(hs[0], 1), 0u);
    });
    EXPECT_EQ(out.find("SEM_BAD_HANDLE in CeWaitForSemaphore: handle=0x"), 0u) << out;
    EXPECT_NE(out.find("SEM_BAD_HANDLE in CeSetSemaphore: handle=0x"), std::string::npos) << out;
    EXPECT_EQ(SemHeld().count, held);
    for (size_t i = 1; i < hs.size(); ++i) EXPECT_TRUE(OtherThreadCanTake(hs[i])) << i;
  });
}

TEST(SemaphoreRetake, RecoveryAndAnEndedBiasTakeTheFullWay) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    WarmPair(h);
    CeWaitForSemaphore(h);
    // The fault path's recovery releases the retaken hold from the list.
    EXPECT_EQ(CeReleaseThreadSemaphores(), 0u);
    EXPECT_EQ(Rec(h)->OwnerDepth, 0u);
    EXPECT_EQ(Rec(h)->BiasHeld, 0u);
    EXPECT_EQ(SemHeld().count, 0u);
    // Another thread's take ends the bias: this thread's retakes hold the
    // mutex from then on, with the same bookkeeping.
    ASSERT_TRUE(OtherThreadCanTake(h));
    std::string out = Capture(1, [&] {
      const uint32_t code = CeWaitForSemaphore(h);
      EXPECT_EQ(Rec(h)->BiasTid, kSemBiasEnded);
      EXPECT_EQ(Rec(h)->Lock.count, 1u);
      EXPECT_EQ(Rec(h)->OwnerDepth, 1u);
      EXPECT_EQ(SemHeld().count, 1u);
      Taker blocked(h);
      EXPECT_TRUE(blocked.Blocked());
      CeSetSemaphore(h, code);
      EXPECT_TRUE(blocked.Took());
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(SemHeld().count, 0u);
  });
}

// The set's short way for an ended bias goes by this thread's note of its
// last hold and the owner words, not the mutex's own: a hold given back
// some other way, or taken since some other way, is never let go as the
// mutex hold it no longer is.
TEST(SemaphoreRetake, AnEndedBiasHoldGivenBackOrRetakenOtherwiseIsNotSetAsOne) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    EndBiasOf(h);
    WarmPair(h);
    // Forced back, then taken and held by another thread: this thread's
    // late set, with h still on its held list, leaves that hold alone.
    ASSERT_EQ(CeWaitForSemaphore(h), 1u);
    CeForceReleaseSemaphore(h);
    ASSERT_EQ(SemHeld().count, 1u);
    std::atomic<int> step{0};
    std::atomic<uint32_t> theirs{0};
    std::thread other([&] {
      const uint32_t code = CeWaitForSemaphore(h);
      theirs = SemThreadId();
      step = 1;
      while (step.load() != 2) std::this_thread::yield();
      CeSetSemaphore(h, code);
    });
    while (step.load() != 1) std::this_thread::yield();
    std::string out = Capture(1, [&] { EXPECT_EQ(CeSetSemaphore(h, 1), 0u); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(SemHeld().count, 0u);
    EXPECT_EQ(Rec(h)->Lock.owner, theirs.load());
    EXPECT_EQ(Rec(h)->Lock.count, 1u);
    EXPECT_EQ(Rec(h)->OwnerTid, theirs.load());
    EXPECT_EQ(Rec(h)->OwnerDepth, 1u);
    EXPECT_EQ(Rec(h)->Counter, 1);
    step = 2;
    other.join();
    EXPECT_EQ(Rec(h)->Lock.state, 0u);
    EXPECT_EQ(Rec(h)->OwnerDepth, 0u);
    // Forced back, deleted and handed out again, the record is biased to
    // this thread: the set of that biased hold gives back the bias, and
    // the free mutex stays as it is.
    ASSERT_EQ(CeWaitForSemaphore(h), 1u);
    CeForceReleaseSemaphore(h);
    CeReleaseThreadSemaphores();
    ASSERT_EQ(CeDeleteSemaphore(h), 0u);
    const uint64_t again = CeCreateSemaphore();
    ASSERT_EQ(again, h);
    out = Capture(1, [&] {
      ASSERT_EQ(CeWaitForSemaphore(again), 1u);
      EXPECT_EQ(Rec(again)->BiasTid, SemThreadId());
      EXPECT_EQ(Rec(again)->BiasHeld, 1u);
      EXPECT_EQ(CeSetSemaphore(again, 1), 0u);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(Rec(again)->BiasHeld, 0u);
    EXPECT_EQ(Rec(again)->Lock.state, 0u);
    EXPECT_EQ(Rec(again)->Lock.count, 0u);
    EXPECT_EQ(Rec(again)->OwnerDepth, 0u);
    EXPECT_EQ(SemHeld().count, 0u);
    EXPECT_TRUE(OtherThreadCanTake(again));
  });
}

// Once its bias has ended, a retake holds the mutex by the short way: the
// same owner, count, held list and mutex levels as the full way, and the
// same repairs of a nested wait and a stale code.
// A hold of a semaphore whose bias has ended, given back after the thread
// took and gave back an inner hold since (so that its set cannot go the
// short way of the last hold taken), leaves the semaphore as a full set
// does and wakes a taker asleep on it, whatever the inner hold was; given
// back with a code no wait answered it is repaired as before.
TEST(SemaphoreRetake, AnEndedBiasHoldGivenBackAfterAnInnerHoldWakesItsTaker) {
  struct Case {
    const char* name;
    int inner;       // 1 biased to this thread, 2 its bias ended too, 3 two inner holds
    bool staleCode;  // the outer set is given a code no wait answered
  };
  const Case cases[] = {
      {"inner biased", 1, false},
      {"inner bias ended", 2, false},
      {"two inner holds", 3, false},
      {"stale code", 2, true},
  };
  for (const Case& c : cases) {
    ZAV_FRESH([&] {
      const uint64_t outer = CeCreateSemaphore();
      const uint64_t inner = CeCreateSemaphore();
      const uint64_t third = CeCreateSemaphore();
      EndBiasOf(outer);
      if (c.inner >= 2) EndBiasOf(inner);
      WarmPair(inner);
      WarmPair(third);
      const uint64_t held = SemHeld().count;
      const uint32_t code = CeWaitForSemaphore(outer);
      ASSERT_EQ(code, 1u) << c.name;
      Taker waiter(outer);
      ASSERT_TRUE(waiter.Blocked()) << c.name;
      CeSetSemaphore(inner, CeWaitForSemaphore(inner));
      if (c.inner == 3) CeSetSemaphore(third, CeWaitForSemaphore(third));
      EXPECT_TRUE(waiter.Blocked()) << c.name << ": woken while the outer hold is kept";
      const std::string out =
          Capture(1, [&] { EXPECT_EQ(CeSetSemaphore(outer, c.staleCode ? code + 1 : code), 0u) << c.name; });
      EXPECT_EQ(out.find("stale WaitRetCode") != std::string::npos, c.staleCode) << c.name << ": " << out;
      EXPECT_TRUE(waiter.Took()) << c.name;
      waiter.Join();
      EXPECT_EQ(SemHeld().count, held) << c.name;
      EXPECT_EQ(Rec(outer)->Lock.state, 0u) << c.name;
      EXPECT_EQ(Rec(outer)->Lock.count, 0u) << c.name;
      EXPECT_EQ(Rec(outer)->Lock.owner, 0u) << c.name;
      EXPECT_EQ(Rec(outer)->OwnerDepth, 0u) << c.name;
      EXPECT_EQ(Rec(outer)->OwnerTid, 0u) << c.name;
      EXPECT_EQ(Rec(outer)->Counter, 0) << c.name;
      EXPECT_EQ(Rec(outer)->iSignaled, 0) << c.name;
      EXPECT_TRUE(OtherThreadCanTake(outer)) << c.name;
      WarmPair(outer);
      EXPECT_EQ(SemHeld().count, held) << c.name;
    });
  }
}

TEST(SemaphoreRetake, AnEndedBiasKeepsTheBookkeepingAndTheRepairs) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    EndBiasOf(h);
    WarmPair(h);
    const uint32_t me = SemThreadId();
    std::string out = Capture(1, [&] {
      for (int round = 0; round < 3; ++round) {
        const uint32_t code = CeWaitForSemaphore(h);
        EXPECT_EQ(code, 1u);
        EXPECT_EQ(Rec(h)->iSignaled, 1);
        EXPECT_EQ(Rec(h)->Counter, 1);
        EXPECT_EQ(Rec(h)->OwnerDepth, 1u);
        EXPECT_EQ(Rec(h)->OwnerTid, me);
        EXPECT_EQ(Rec(h)->Lock.count, 1u);
        EXPECT_EQ(Rec(h)->Lock.owner, me);
        EXPECT_NE(Rec(h)->Lock.state, 0u);
        ASSERT_EQ(SemHeld().count, 1u);
        EXPECT_EQ(SemHeld().entries[0], h);
        EXPECT_EQ(CeSetSemaphore(h, code), 0u);
        EXPECT_EQ(Rec(h)->iSignaled, 0);
        EXPECT_EQ(Rec(h)->Counter, 0);
        EXPECT_EQ(Rec(h)->OwnerDepth, 0u);
        EXPECT_EQ(Rec(h)->OwnerTid, 0u);
        EXPECT_EQ(Rec(h)->Lock.count, 0u);
        EXPECT_EQ(Rec(h)->Lock.owner, 0u);
        EXPECT_EQ(Rec(h)->Lock.state, 0u);
        EXPECT_EQ(SemHeld().count, 0u);
      }
    });
    EXPECT_EQ(out, "");
    out = Capture(1, [&] {
      EXPECT_EQ(CeWaitForSemaphore(h), 1u);
      EXPECT_EQ(CeWaitForSemaphore(h), 1u);
    });
    EXPECT_EQ(out, "Semaphore stale iSignaled=1 ?????? reclaimed by new owner (survived, n=1)\n");
    EXPECT_EQ(Rec(h)->OwnerDepth, 2u);
    EXPECT_EQ(Rec(h)->Lock.count, 2u);
    EXPECT_EQ(SemHeld().count, 2u);
    out = Capture(1, [&] {
      EXPECT_EQ(CeSetSemaphore(h, 1), 0u);
      EXPECT_EQ(CeSetSemaphore(h, 1), 0u);
    });
    EXPECT_EQ(out, "SetSemaphore imbalance (Counter=-1) ?????? reset+continue (survived, n=1)\n");
    EXPECT_EQ(Rec(h)->OwnerDepth, 0u);
    EXPECT_EQ(Rec(h)->Lock.count, 0u);
    EXPECT_EQ(Rec(h)->Lock.state, 0u);
    EXPECT_EQ(SemHeld().count, 0u);
    out = Capture(1, [&] {
      CeWaitForSemaphore(h);
      EXPECT_EQ(CeSetSemaphore(h, 7), 0u);
    });
    EXPECT_EQ(out,
              "SetSemaphore stale WaitRetCode ?????? lock released, continue (survived, n=1)\n");
    EXPECT_EQ(Rec(h)->OwnerDepth, 0u);
    EXPECT_EQ(Rec(h)->Lock.count, 0u);
    EXPECT_EQ(SemHeld().count, 0u);
    // Held by the short way, it keeps another thread out until its set.
    const uint32_t code = CeWaitForSemaphore(h);
    Taker blocked(h);
    EXPECT_TRUE(blocked.Blocked());
    CeSetSemaphore(h, code);
    EXPECT_TRUE(blocked.Took());
    EXPECT_EQ(Rec(h)->BiasTid, kSemBiasEnded);
  });
}

TEST(SemaphoreRetake, AFullHeldListCountsTheOverflow) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    WarmPair(h);
    // A list filled by holds that recovery no longer needs (empty entries).
    SemHeld().count = 256;
    for (uint64_t& e : SemHeld().entries) e = 0;
    const uint64_t before = SemHeldOverflow;
    EXPECT_EQ(CeWaitForSemaphore(h), 1u);
    EXPECT_EQ(SemHeldOverflow, before + 1);
    EXPECT_EQ(SemHeld().count, 256u);
    EXPECT_EQ(SemHeld().entries[255], 0u);
    EXPECT_EQ(Rec(h)->OwnerDepth, 1u);
    CeSetSemaphore(h, 1);
    EXPECT_EQ(Rec(h)->OwnerDepth, 0u);
    EXPECT_EQ(SemHeld().count, 256u);
    SemHeld().count = 0;
    EXPECT_TRUE(OtherThreadCanTake(h));
  });
}


// ---- Brief holds -------------------------------------------------------------

// The state a full wait and set leave h in, as a brief hold must find and
// leave it.
void ExpectIdle(uint64_t h, uint64_t held) {
  EXPECT_EQ(Rec(h)->iSignaled, 0);
  EXPECT_EQ(Rec(h)->Counter, 0);
  EXPECT_EQ(Rec(h)->OwnerDepth, 0u);
  EXPECT_EQ(Rec(h)->OwnerTid, 0u);
  EXPECT_EQ(Rec(h)->BiasHeld, 0u);
  EXPECT_EQ(SemHeld().count, held);
}

// A brief hold is allowed only where a full pair would leave no trace: each
// row puts h in one state and says whether it may be held briefly.
TEST(SemaphoreBrief, ReadyOnlyWhereAFullPairWouldLeaveNoTrace) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    uint64_t other = CeCreateSemaphore();
    uint64_t third = CeCreateSemaphore();
    // Never taken by this thread: the full way checks its place first.
    EXPECT_FALSE(SemBriefReady(h));
    volatile uint64_t zero = 0;  // not a constant the compiler follows
    EXPECT_FALSE(SemBriefReady(zero));
    WarmPair(h);
    EXPECT_TRUE(SemBriefReady(h));
    // Another semaphore taken since: h is still one of the last two.
    WarmPair(other);
    EXPECT_TRUE(SemBriefReady(h));
    EXPECT_TRUE(SemBriefReady(other));
    // Two others taken since: h's place is checked again.
    WarmPair(third);
    EXPECT_FALSE(SemBriefReady(h));
    EXPECT_TRUE(SemBriefReady(other));
    WarmPair(h);
    EXPECT_TRUE(SemBriefReady(h));
    EXPECT_TRUE(SemBriefReady(third));
    EXPECT_FALSE(SemBriefReady(other));
    // Held by this thread (a nested take goes the full way and is repaired).
    const uint32_t code = CeWaitForSemaphore(h);
    EXPECT_FALSE(SemBriefReady(h));
    CeSetSemaphore(h, code);
    EXPECT_TRUE(SemBriefReady(h));
    // A stale code's release leaves the count at 1: the next pair reports
    // the imbalance, so it must be a full one.
    std::string out = Capture(1, [&] {
      CeWaitForSemaphore(h);
      CeSetSemaphore(h, 0);
    });
    EXPECT_NE(out.find("stale WaitRetCode"), std::string::npos) << out;
    EXPECT_EQ(Rec(h)->Counter, 1);
    EXPECT_FALSE(SemBriefReady(h));
    out = Capture(1, [&] { WarmPair(h); });
    EXPECT_NE(out.find("SetSemaphore imbalance (Counter=1)"), std::string::npos) << out;
    EXPECT_TRUE(SemBriefReady(h));
    // A full held list: the full wait counts the overflow.
    SemHeld().count = 256;
    EXPECT_FALSE(SemBriefReady(h));
    SemHeld().count = 0;
    EXPECT_TRUE(SemBriefReady(h));
    // Deleted.
    ASSERT_EQ(CeDeleteSemaphore(h), 0u);
    EXPECT_FALSE(SemBriefReady(h));
    // Biased to another thread, and a bias that has ended.
    uint64_t theirs = CeCreateSemaphore();
    ASSERT_TRUE(OtherThreadCanTake(theirs));
    EXPECT_FALSE(SemBriefReady(theirs));
    WarmPair(theirs);
    EXPECT_EQ(Rec(theirs)->BiasTid, kSemBiasEnded);
    EXPECT_FALSE(SemBriefReady(theirs));
  });
}

// While this thread holds h briefly, another thread that wants it waits
// for the hold to end (it ends the bias), and takes it once the hold is
// given back; nothing of the hold is left.
TEST(SemaphoreBrief, AHoldExcludesAnotherThreadUntilItEnds) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    WarmPair(h);
    const uint64_t held = SemHeld().count;
    ASSERT_TRUE(SemBriefReady(h));
    ASSERT_TRUE(SemBriefMark(h));
    EXPECT_EQ(Rec(h)->BiasHeld, 1u);
    Taker other(h);
    EXPECT_TRUE(other.Blocked());
    // The other thread has asked the bias to end and waits for the hold.
    EXPECT_TRUE(SemBriefGive(h));
    SemBiasWakeEnder(Rec(h));
    EXPECT_TRUE(other.Took());
    other.Join();
    ExpectIdle(h, held);
    EXPECT_EQ(Rec(h)->BiasTid, kSemBiasEnded);
    EXPECT_FALSE(SemBriefReady(h));
  });
}

// A brief hold turned into a full one is what a wait gives; the set that
// ends it is a plain release, with no message.
TEST(SemaphoreBrief, ToFullGivesTheHoldOfAWait) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    WarmPair(h);
    const uint64_t held = SemHeld().count;
    std::string out = Capture(1, [&] {
      ASSERT_TRUE(SemBriefReady(h));
      ASSERT_TRUE(SemBriefMark(h));
      EXPECT_EQ(SemBriefToFull(h), 1u);
      EXPECT_EQ(Rec(h)->iSignaled, 1);
      EXPECT_EQ(Rec(h)->Counter, 1);
      EXPECT_EQ(Rec(h)->WaitRetCode, 1u);
      EXPECT_EQ(Rec(h)->OwnerDepth, 1u);
      EXPECT_EQ(Rec(h)->OwnerTid, SemThreadId());
      ASSERT_EQ(SemHeld().count, held + 1);
      EXPECT_EQ(SemHeld().entries[held], h);
      EXPECT_EQ(CeSetSemaphore(h, 1), 0u);
    });
    EXPECT_EQ(out, "");
    ExpectIdle(h, held);
    EXPECT_TRUE(SemBriefReady(h));
    EXPECT_TRUE(OtherThreadCanTake(h));
  });
}

// The fault path settles a brief hold it finds: the record shows the hold
// a wait gives (the held list, which recovery has dealt with, is left), so
// the forced release frees it; a hold that is not brief, a free semaphore
// and a dead handle are left alone.
TEST(SemaphoreBrief, SettleMakesAFaultedHoldReleasable) {
  ZAV_FRESH([] {
    volatile uint64_t zero = 0;
    uint64_t h = CeCreateSemaphore();
    WarmPair(h);
    ASSERT_TRUE(SemBriefReady(h));
    ASSERT_TRUE(SemBriefMark(h));
    SemBriefSettle(h);
    EXPECT_EQ(Rec(h)->iSignaled, 1);
    EXPECT_EQ(Rec(h)->Counter, 1);
    EXPECT_EQ(Rec(h)->OwnerDepth, 1u);
    EXPECT_EQ(Rec(h)->OwnerTid, SemThreadId());
    EXPECT_EQ(SemHeld().count, 0u);
    // Settled twice: the hold is already full.
    SemBriefSettle(h);
    EXPECT_EQ(Rec(h)->OwnerDepth, 1u);
    EXPECT_EQ(Rec(h)->Counter, 1);
    CeForceReleaseSemaphore(h);
    ExpectIdle(h, 0);
    SemBriefSettle(h);
    ExpectIdle(h, 0);
    EXPECT_TRUE(OtherThreadCanTake(h));
    uint64_t dead = CeCreateSemaphore();
    ASSERT_EQ(CeDeleteSemaphore(dead), 0u);
    SemBriefSettle(dead);
    EXPECT_EQ(Rec(dead)->OwnerDepth, 0u);
    SemBriefSettle(zero);
  });
}

// A thread whose id the semaphores already know (its first operation was a
// set) but that has waited for nothing yet: its wait for the handle 0 is
// refused with the report, not followed.
TEST(Semaphore, AFirstWaitForTheHandleZeroIsReported) {
  ZAV_FRESH([] {
    uint64_t h = CeCreateSemaphore();
    std::string out;
    std::thread t([&] {
      out = Capture(1, [&] {
        EXPECT_EQ(CeSetSemaphore(h, 1), 0u);
        EXPECT_EQ(CeWaitForSemaphore(0), 0u);
      });
    });
    t.join();
    EXPECT_NE(out.find("SEM_BAD_HANDLE in CeWaitForSemaphore: handle=(nil)"), std::string::npos)
        << out;
  });
}

// The process barrier that ending a bias needs is registered before main,
// while the process has one thread (with more, the registration waits for
// the kernel's grace period, tens of milliseconds at every start): a fresh
// process that has taken no semaphore may already ask for the barrier.
TEST(SemaphoreBias, TheBarrierIsRegisteredBeforeMain) {
  ZAV_FRESH([] {
    const long commands = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return;  // no bias here
    EXPECT_EQ(syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0), 0);
  });
}

// Whether the calling thread holds a semaphore: only its own holds count,
// through the bias and through the mutex once the bias has ended, and none
// once given back; 0 is never held.
TEST(Semaphore, HeldByCallerAnswersForTheCallingThreadAlone) {
  ZAV_FRESH([] {
    EXPECT_FALSE(SemHeldByCaller(0));
    for (const bool ended : {false, true}) {
      SCOPED_TRACE(ended ? "mutex" : "biased");
      const uint64_t h = CeCreateSemaphore();
      const uint64_t other = CeCreateSemaphore();
      CeSetSemaphore(other, CeWaitForSemaphore(other));  // this thread's id is cached
      if (ended) EndBiasOf(h);
      EXPECT_FALSE(SemHeldByCaller(h));
      const uint32_t code = CeWaitForSemaphore(h);
      EXPECT_TRUE(SemHeldByCaller(h));
      EXPECT_FALSE(SemHeldByCaller(other));
      bool seenThere = true;
      std::thread([&] {
        CeSetSemaphore(other, CeWaitForSemaphore(other));
        seenThere = SemHeldByCaller(h);
      }).join();
      EXPECT_FALSE(seenThere);
      CeSetSemaphore(h, code);
      EXPECT_FALSE(SemHeldByCaller(h));
      // Held by another thread: not by this one.
      std::atomic<int> step{0};
      bool heldThere = false;
      std::thread holder([&] {
        const uint32_t c = CeWaitForSemaphore(h);
        heldThere = SemHeldByCaller(h);
        step.store(1);
        while (step.load() != 2) std::this_thread::yield();
        CeSetSemaphore(h, c);
      });
      while (step.load() != 1) std::this_thread::yield();
      EXPECT_TRUE(heldThere);
      EXPECT_FALSE(SemHeldByCaller(h));
      step.store(2);
      holder.join();
      EXPECT_FALSE(SemHeldByCaller(h));
    }
  });
}

}  // namespace
}  // namespace zav::mm::test
