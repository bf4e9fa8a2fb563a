// The chunk heap's thread caches: a freed chunk is handed out again only
// after the quarantine let it go, handed-out chunks read zero, and the
// chunks a thread keeps go back when it ends or when the fault handler
// drops it; chunks freed on another thread reach the thread that makes
// them. Each test runs in a fresh process on a clock the test moves.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "memory/chunks/chunk_classes.h"
#include "tests/memory/heap_test_util.h"

namespace zav::mm::test {
namespace {

uint64_t ReadyChunks() {
  uint64_t n = 0;
  for (uint64_t idx = 0; idx < kChCacheClasses; ++idx) n += ChCache.count[idx];
  return n;
}

// Frees and allocations of one thread interleaved with ticks, on a ring
// large enough that nothing leaves by count, once a second thread has run
// (on one thread alone the ring's bytes are bounded instead): every chunk
// AllocCh hands out again was freed at least the delay (2000 ms) before
// the tick that let it go, and the tick's clock never runs ahead of the
// fake time.
TEST(ChunkCache, NoChunkIsHandedOutAgainBeforeItsAge) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    HeapSecondThreadSetForTest(1);
    setenv("ZAV_STR_QUAR_N", "1048576", 1);
    std::map<uint64_t, uint64_t> freedAt;  // header -> fake time of its free
    std::vector<uint64_t> vars(100, 0);
    uint64_t reused = 0;
    for (uint64_t step = 0; step < 60; ++step) {
      FakeHeapHost::nowMs = 1000 + step * 250;
      const uint64_t now = FakeHeapHost::nowMs;
      for (auto& v : vars) {
        AllocCh(&v, 16);
        const uint64_t h = v - 24;
        auto it = freedAt.find(h);
        if (it != freedAt.end()) {
          ASSERT_GE(now, it->second + 2000) << "freed at " << it->second << ", handed out at " << now;
          freedAt.erase(it);
          ++reused;
        }
      }
      for (auto& v : vars) {
        freedAt[v - 24] = now;
        FreeCh(&v);
      }
      HeapTickOnce();
    }
    EXPECT_GT(reused, 0u);  // the test did reach reuse
  });
}

// A chunk pushed out of the ring by count becomes a ready chunk of the
// thread; when it is handed out again its text, NUL and filler read zero
// and its header and guard are whole, whatever was written into it before.
TEST(ChunkCache, AReadyChunkReadsZeroWhenHandedOut) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    setenv("ZAV_STR_QUAR_N", "16", 1);
    // Every length of fill the chunk heap makes in line (8 to 256 bytes,
    // from both ends), its edges, and fills of the C library's.
    for (int64_t size : {0, 8, 10, 16, 24, 32, 48, 56, 64, 88, 100, 120, 128, 136, 160, 200, 223, 224,
                         256, 263, 264, 1000, 4000, 4055}) {
      SCOPED_TRACE(size);
      std::vector<uint64_t> seen;
      for (int i = 0; i < 300; ++i) {
        uint64_t v = 0;
        char* text = AllocCh(&v, size);
        const uint64_t total = (static_cast<uint64_t>(size) + 33 + 7) & ~uint64_t{7};
        ASSERT_TRUE(AllZero(text, total - 32)) << i;
        EXPECT_EQ(ChHead(v)->magic, kChMagicSmall);
        EXPECT_EQ(ChHead(v)->size, static_cast<uint64_t>(size));
        EXPECT_EQ(ChHead(v)->owner, reinterpret_cast<uint64_t>(&v));
        const uint8_t* guard = reinterpret_cast<const uint8_t*>(v - 24 + total - 8);
        for (int k = 0; k < 8; ++k) ASSERT_EQ(guard[k], kGuardByte);
        std::memset(text, 'x', total - 32);  // text, NUL and filler up to the guard
        seen.push_back(v);
        FreeCh(&v);
      }
      std::sort(seen.begin(), seen.end());
      EXPECT_NE(std::unique(seen.begin(), seen.end()), seen.end()) << "no chunk was reused";
    }
  });
}

// The fault handler's release hands the thread's batch to the quarantine
// and its ready chunks to the class set; a batch the fault caught half
// entered is dropped, its chunks staying freed and unused.
TEST(ChunkCache, TheFaultReleaseHandsTheThreadsChunksBack) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    std::vector<uint64_t> vars(10, 0);
    for (auto& v : vars) AllocCh(&v, 50);
    EXPECT_GT(ReadyChunks(), 0u);  // the refill took more than one
    for (auto& v : vars) FreeCh(&v);
    EXPECT_EQ(ChCache.batchCount, 10u);
    const uint64_t before = StrQuar.count;
    uint32_t code = CeWaitForSemaphore(ChunkSem);  // held as a fault may leave it
    (void)code;
    ReleaseHeapSemaphores();
    EXPECT_EQ(ChCache.batchCount, 0u);
    EXPECT_EQ(ReadyChunks(), 0u);
    EXPECT_EQ(StrQuar.count, before + 10);
    // ChunkSem is free again: another thread takes it.
    std::thread([] { CeSetSemaphore(ChunkSem, CeWaitForSemaphore(ChunkSem)); }).join();

    for (auto& v : vars) AllocCh(&v, 50);
    const uint64_t first = vars[0] - 24;
    for (auto& v : vars) FreeCh(&v);
    ChCache.busy = 1;  // a fault inside the batch's entry
    const uint64_t count = StrQuar.count;
    ReleaseHeapSemaphores();
    EXPECT_EQ(ChCache.batchCount, 0u);
    EXPECT_EQ(ChCache.busy, 0u);
    EXPECT_EQ(StrQuar.count, count);
    EXPECT_EQ(ChHead(first + 24)->magic, kChMagicSmallFreed);
  });
}

// Frees and allocations of a few sizes in a mixed order, on the smallest
// ring, so that chunks keep leaving the quarantine into the ready queues
// while those queues are taken from: no chunk is handed out while it is
// still live, and every one reads zero.
TEST(ChunkCache, MixedSizesNeverHandOutALiveChunk) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    setenv("ZAV_STR_QUAR_N", "16", 1);
    constexpr int64_t kSizes[] = {5, 40, 300, 2000};
    std::vector<uint64_t> vars(64, 0);
    std::map<uint64_t, int> live;  // header -> slot
    uint64_t seed = 12345;
    uint64_t reused = 0;
    std::map<uint64_t, int> handed;
    for (int step = 0; step < 40000; ++step) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      const int slot = static_cast<int>((seed >> 33) % vars.size());
      uint64_t& v = vars[slot];
      if (v != 0) {
        live.erase(v - 24);
        FreeCh(&v);
        continue;
      }
      const int64_t size = kSizes[(seed >> 50) % 4];
      char* text = AllocCh(&v, size);
      const uint64_t h = v - 24;
      ASSERT_EQ(live.count(h), 0u) << "step " << step << ": a live chunk handed out again";
      live[h] = slot;
      const uint64_t total = (static_cast<uint64_t>(size) + 33 + 7) & ~uint64_t{7};
      ASSERT_TRUE(AllZero(text, total - 32)) << step;
      std::memset(text, 'y', total - 32);
      reused += handed[h]++ != 0;
    }
    EXPECT_GT(reused, 1000u);  // the queues were taken from again and again
  });
}

// The ready chunks a thread hands back (on a flush, as on a fault or at its
// end) go back to their class pages, which count them as free again; the
// chunks made afterwards are all distinct, and none is the one still live.
TEST(ChunkCache, HandedBackReadyChunksReturnToTheirClassPages) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    uint64_t live = 0;
    AllocCh(&live, 50);  // the refill's other chunks stay ready
    const uint64_t idx = ((50 + 33 + 7) & ~uint64_t{7}) / 8;
    const uint64_t ready = ChCache.count[idx];
    ASSERT_GT(ready, uint64_t{kChReadyAhead});
    const auto* page = reinterpret_cast<const ClassPage*>((live - 24) & ~(kClassPageBytes - 1));
    ASSERT_GT(page->Num, 1u);  // its page's other chunks wait ready
    ChThreadCacheFlush();
    EXPECT_EQ(ChCache.count[idx], 0u);
    EXPECT_EQ(page->Num, 1u);  // only the live chunk is out
    std::vector<uint64_t> vars(ready + 1, 0);
    for (auto& v : vars) AllocCh(&v, 50);
    vars.push_back(live);
    std::sort(vars.begin(), vars.end());
    EXPECT_EQ(std::unique(vars.begin(), vars.end()), vars.end());
  });
}

// A refill takes its blocks from the class set as the set holds them: the
// chunks AllocCh then hands out read zero up to their guard and have their
// header and guard whole, whatever bytes the free blocks held beyond their
// free link (here stale bytes written over the handed-back ones).
TEST(ChunkCache, ARefillsBlocksReadZeroWhenHandedOutWhateverTheyHeld) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    constexpr int64_t kSize = 100;
    const uint64_t total = (kSize + 33 + 7) & ~uint64_t{7};
    uint64_t live = 0;
    AllocCh(&live, kSize);  // the refill's other blocks stay ready
    const uint64_t idx = total / 8;
    std::vector<uint64_t> stale(ChCache.ready[idx] + ChCache.first[idx],
                                ChCache.ready[idx] + ChCache.first[idx] + ChCache.count[idx]);
    ASSERT_GT(stale.size(), 1u);
    ChThreadCacheFlush();  // back to the class set: free blocks again
    ASSERT_EQ(ChCache.count[idx], 0u);
    for (uint64_t h : stale) std::memset(reinterpret_cast<void*>(h + 8), 0x5A, total - 8);
    std::sort(stale.begin(), stale.end());
    std::vector<uint64_t> vars(stale.size(), 0);
    uint64_t hits = 0;
    for (auto& v : vars) {
      char* text = AllocCh(&v, kSize);
      ASSERT_TRUE(AllZero(text, total - 32)) << v;
      EXPECT_EQ(ChHead(v)->magic, kChMagicSmall);
      EXPECT_EQ(ChHead(v)->size, static_cast<uint64_t>(kSize));
      EXPECT_EQ(ChHead(v)->owner, reinterpret_cast<uint64_t>(&v));
      EXPECT_EQ(std::memcmp(text + total - 32, &kGuardWord, 8), 0);
      hits += std::binary_search(stale.begin(), stale.end(), v - 24) ? 1 : 0;
    }
    EXPECT_GT(hits, 0u);  // the test did reach the stale blocks
    for (auto& v : vars) FreeCh(&v);
    FreeCh(&live);
  });
}

// A thread that ends hands its batch to the quarantine and its ready
// chunks to the class set.
TEST(ChunkCache, AnEndingThreadHandsItsChunksBack) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    uint64_t freedHeader = 0;
    std::thread([&freedHeader] {
      uint64_t v = 0;
      AllocCh(&v, 30);
      freedHeader = v - 24;
      FreeCh(&v);
      ASSERT_EQ(ChCache.batchCount, 1u);
    }).join();
    EXPECT_EQ(StrQuar.count, 1u);
    EXPECT_EQ(StrQuar.ring[0].chunk, freedHeader);
    EXPECT_EQ(ChHead(freedHeader + 24)->magic, kChMagicSmallFreed);
  });
}

// Counts the frees of the process as a test makes them and checks, for
// each chunk handed out again, that at least n further frees came between
// its free and its reuse.
// The count holds once a second thread has run script code (on one thread
// alone a ring keeps only about kChAloneRingBytes): each check runs so.
struct ReuseByCount {
  explicit ReuseByCount(uint64_t least) : n(least) { HeapSecondThreadSetForTest(1); }
  void Freed(uint64_t text) { freedAt[text - 24] = frees++; }
  // Whether the chunk of text, if it was freed before, waited long enough.
  ::testing::AssertionResult Taken(uint64_t text) {
    auto it = freedAt.find(text - 24);
    if (it == freedAt.end()) return ::testing::AssertionSuccess();
    const uint64_t between = frees - it->second - 1;
    freedAt.erase(it);
    ++reused;
    if (between >= n) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "reused after " << between << " further frees";
  }
  uint64_t n;
  std::map<uint64_t, uint64_t> freedAt;  // header -> frees before its own
  uint64_t frees = 0;
  uint64_t reused = 0;
};

// A full batch enters the thread's own ring; a chunk leaves it for reuse
// only once N further chunks have been freed in the process, by this thread
// or any other, and never by age without a tick. The clock stands still.
TEST(ChunkRing, NoChunkIsHandedOutAgainBeforeNFurtherFrees) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    constexpr uint64_t kN = 1024;
    setenv("ZAV_STR_QUAR_N", "1024", 1);
    ReuseByCount check(kN);
    std::vector<uint64_t> vars(64, 0);
    for (int step = 0; step < 100; ++step) {
      for (auto& v : vars) {
        AllocCh(&v, 40);
        ASSERT_TRUE(check.Taken(v)) << "step " << step;
      }
      for (auto& v : vars) {
        check.Freed(v);
        FreeCh(&v);
      }
      if (step % 10 == 5) {
        // Another thread's frees count toward the N as well.
        std::thread([] {
          for (int i = 0; i < 300; ++i) {
            uint64_t w = 0;
            AllocCh(&w, 200);
            FreeCh(&w);
          }
        }).join();
        check.frees += 300;
      }
    }
    EXPECT_NE(ChCache.ring, nullptr);
    EXPECT_GT(check.reused, 0u);
  });
}

// A thread that starts making chunks while another thread's ring holds
// chunks that have waited out N further frees takes those rather than new
// blocks, and none of them before its N further frees. The first thread
// frees exactly N chunks, so that its ring keeps them all (none is due
// before the second thread's frees count). The clock stands still.
TEST(ChunkRing, ANewThreadTakesTheDueChunksOfAnotherThreadsRing) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    constexpr uint64_t kN = 1024;
    setenv("ZAV_STR_QUAR_N", "1024", 1);
    ReuseByCount check(kN);
    std::vector<uint64_t> vars(kN, 0);
    for (auto& v : vars) AllocCh(&v, 40);
    std::set<uint64_t> first;
    for (auto& v : vars) {
      first.insert(v - 24);
      check.Freed(v);
      FreeCh(&v);
    }
    uint64_t taken = 0;
    uint64_t early = 0;
    std::thread([&] {
      for (uint64_t i = 0; i < 4 * kN; ++i) {
        uint64_t w = 0;
        AllocCh(&w, 40);
        if (!check.Taken(w)) ++early;
        if (first.count(w - 24) != 0) ++taken;
        check.Freed(w);
        FreeCh(&w);
      }
    }).join();
    EXPECT_EQ(early, 0u);
    EXPECT_GT(taken, 0u);
  });
}

// One thread makes chunks and another frees them, in turns: what the
// freeing thread's ring lets go beyond its own ready queue reaches the
// making thread, and every chunk the making thread gets reads zero, is
// never live twice, and was freed at least N frees before. Each chunk
// holds its round's pattern until it is freed. The clock stands still.
TEST(ChunkRing, ChunksFreedOnAnotherThreadComeBackZeroedOnceAndNotBeforeNFurtherFrees) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    constexpr uint64_t kN = 16;
    setenv("ZAV_STR_QUAR_N", "16", 1);
    constexpr int64_t kSize = 64;
    constexpr int kRounds = 8;
    ReuseByCount check(kN);
    std::vector<uint64_t> vars(4 * kChBatch, 0);
    std::atomic<int> turn{0};  // even: the maker's, odd: the freer's
    int faults = 0;
    int foreign = 0;
    auto await = [&turn](int t) {
      while (turn.load() != t) std::this_thread::yield();
    };
    std::thread maker([&] {
      for (int round = 0; round < kRounds; ++round) {
        await(2 * round);
        std::map<uint64_t, int> live;
        for (auto& v : vars) {
          char* text = AllocCh(&v, kSize);
          if (!AllZero(text, kSize)) ++faults;
          if (++live[v] != 1) ++faults;
          if (!check.Taken(v)) ++faults;
          std::memset(text, 0x40 + round, kSize);
        }
        turn = 2 * round + 1;
      }
    });
    std::thread freer([&] {
      for (int round = 0; round < kRounds; ++round) {
        await(2 * round + 1);
        for (auto& v : vars) {
          const char* text = reinterpret_cast<const char*>(v);
          for (int64_t i = 0; i < kSize; ++i)
            if (text[i] != 0x40 + round) {
              ++foreign;
              break;
            }
          check.Freed(v);
          FreeCh(&v);
        }
        turn = 2 * round + 2;
      }
    });
    maker.join();
    freer.join();
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(foreign, 0);
    EXPECT_GT(check.reused, 0u);
  });
}

// The chunks that one thread's ring let go beyond its full ready queue,
// waiting for a thread of the same class to run dry, go back to their
// class pages with a flush of any thread, as its own ready chunks do.
// One chunk of each page stays live, so that no page goes back to the
// page allocator and each can be read; after the flush the pages hold
// those and what the freeing thread still keeps (its batch, ring and ready
// queue), and nothing more.
TEST(ChunkCache, AFlushGivesBackTheChunksPassedOnBetweenThreads) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    setenv("ZAV_STR_QUAR_N", "16", 1);
    constexpr int64_t kSize = 64;
    const uint64_t idx = ((kSize + 33 + 7) & ~uint64_t{7}) / 8;
    std::vector<uint64_t> vars(8 * kChBatch, 0);
    std::map<uint64_t, uint64_t> pages;  // class page -> its live chunk's variable
    std::vector<uint64_t*> freed;
    std::atomic<int> turn{0};
    auto await = [&turn](int t) {
      while (turn.load() != t) std::this_thread::yield();
    };
    uint64_t kept = 0;  // chunks the freeing thread keeps after its frees
    uint64_t out = 0;   // chunks out of the pages after the flush
    std::thread freer([&] {
      await(1);
      for (uint64_t* v : freed) FreeCh(v);
      kept = ChCache.batchCount + ChCache.count[idx] + (ChCache.ring != nullptr ? ChCache.ring->count : 0);
      turn = 2;
      await(3);  // stays until the pages are read: its end gives back too
    });
    std::thread maker([&] {
      for (auto& v : vars) {
        AllocCh(&v, kSize);
        const uint64_t page = (v - 24) & ~(kClassPageBytes - 1);
        if (pages.count(page) == 0)
          pages[page] = v;
        else
          freed.push_back(&v);
      }
      turn = 1;
      await(2);
      ChThreadCacheFlush();
      for (const auto& [page, live] : pages) out += reinterpret_cast<const ClassPage*>(page)->Num;
    });
    maker.join();
    turn = 3;
    freer.join();
    // Its ready queue overflowed: more than a queue and a batch left its ring.
    ASSERT_GT(freed.size(), uint64_t{ChCacheCap(idx * 8)} + 2 * kChBatch + 16);
    EXPECT_EQ(out, pages.size() + kept);
  });
}

// A text grown step by step, by moves into larger chunks as by growth in
// place, keeps its bytes and reads zero past them up to its guard, and
// names its variable as its owner; a move frees the old chunk, and no
// chunk a move takes was freed fewer than N frees before, the old chunks
// of the moves counting among them. The clock stands still.
TEST(ChunkRing, AGrowingTextKeepsItsBytesAndTakesNoChunkBeforeNFurtherFrees) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    constexpr uint64_t kN = 1024;
    setenv("ZAV_STR_QUAR_N", "1024", 1);
    ReuseByCount check(kN);
    uint64_t moves = 0;
    std::vector<uint64_t> vars(8, 0);
    for (int round = 0; round < 40; ++round) {
      for (size_t i = 0; i < vars.size(); ++i) {
        uint64_t& v = vars[i];
        const char mark = static_cast<char>('a' + i);
        std::memset(AllocCh(&v, 16), mark, 16);
        EXPECT_TRUE(check.Taken(v));
        uint64_t size = 16;
        for (uint64_t to = 29; to <= 1024; to += 13) {
          const uint64_t before = v;
          ASSERT_EQ(ReallocCh(&v, static_cast<int64_t>(to)), 0);
          if (v != before) {
            ++moves;
            EXPECT_EQ(ChHead(before)->magic, kChMagicSmallFreed);
            check.Freed(before);
            EXPECT_TRUE(check.Taken(v)) << to;
          }
          char* text = reinterpret_cast<char*>(v);
          ASSERT_EQ(std::string(text, size), std::string(size, mark)) << to;
          const uint64_t total = (to + 33 + 7) & ~uint64_t{7};
          ASSERT_TRUE(AllZero(text + size, total - 32 - size)) << to;
          ASSERT_EQ(std::memcmp(text + total - 32, &kGuardWord, 8), 0) << to;
          ASSERT_EQ(ChHead(v)->magic, kChMagicSmall);
          ASSERT_EQ(ChHead(v)->size, to);
          ASSERT_EQ(ChHead(v)->owner, reinterpret_cast<uint64_t>(&v));
          std::memset(text + size, mark, to - size);
          size = to;
        }
      }
      for (auto& v : vars) {
        check.Freed(v);
        FreeCh(&v);
      }
    }
    EXPECT_GT(moves, 0u);
    EXPECT_GT(check.reused, 0u);  // the test did reach reuse
  });
}

// Chunks of different sizes share a block (the largest a class page holds
// as many of), and a text grows in place up to its block's end. A block a larger text left (its
// text, NUL, filler and guard overwritten) is handed out again to a
// smaller one, which then grows in place past its total: the bytes it grows
// into read zero up to the new guard (its old NUL and filler, written over
// as a careless caller might, its old guard and the larger text's bytes
// behind it included), and its header, guard and text are whole. Within
// its total only the new text and NUL are zeroed.
// Growing one byte past the block moves the text. Each band of blocks,
// with the page block shared by every total beyond 2000.
TEST(ChunkRing, ATextGrowsInPlaceWithinItsBlockOverWhatALargerTextLeftThere) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    setenv("ZAV_STR_QUAR_N", "16", 1);
    struct Case {
      int64_t large;  // the text that leaves the block
      int64_t small;  // the text handed the block next
      int64_t grown;  // what it grows to: the largest size of the block
    };
    // Blocks 304 (totals 296 and 304), 576 (512..576), 1344 (1016..1344),
    // 2000 (1352..2000) and the page block 4088 (2008..4088).
    for (const Case& c : {Case{271, 257, 271}, Case{543, 480, 543}, Case{1311, 1000, 1311},
                          Case{1967, 1400, 1967}, Case{4055, 2000, 4055}}) {
      SCOPED_TRACE(c.small);
      const uint64_t large = (static_cast<uint64_t>(c.large) + 33 + 7) & ~uint64_t{7};
      std::vector<uint64_t> left;
      for (int i = 0; i < 300; ++i) {
        uint64_t v = 0;
        std::memset(AllocCh(&v, c.large), 'x', large - 32);  // text, NUL and filler up to the guard
        left.push_back(v);
        FreeCh(&v);
      }
      std::sort(left.begin(), left.end());
      uint64_t reused = 0;
      // An odd step, so that the old NUL and filler span 1 to 8 bytes.
      const int64_t step = std::max<int64_t>(9, ((c.grown - c.small) / 10) | 1);
      for (int i = 0; i < 300; ++i) {
        uint64_t v = 0;
        AllocCh(&v, c.small);
        const uint64_t first = v;
        reused += std::binary_search(left.begin(), left.end(), v) ? 1 : 0;
        std::memset(reinterpret_cast<char*>(v), 's', static_cast<size_t>(c.small));
        // Step by step, past several totals of the block, to its end, then
        // one byte more.
        std::vector<int64_t> sizes;
        for (int64_t to = c.small + step; to < c.grown; to += step) sizes.push_back(to);
        sizes.push_back(c.grown);
        sizes.push_back(c.grown + 1);
        for (const int64_t size : sizes) {
          const int64_t had = static_cast<int64_t>(ChHead(v)->size);
          ASSERT_EQ(ReallocCh(&v, size), 0);
          ASSERT_EQ(v == first, size <= c.grown) << size;
          char* text = reinterpret_cast<char*>(v);
          const uint64_t total = (static_cast<uint64_t>(size) + 33 + 7) & ~uint64_t{7};
          ASSERT_EQ(std::string(text, static_cast<size_t>(c.small)), std::string(static_cast<size_t>(c.small), 's'));
          const uint64_t before = (static_cast<uint64_t>(had) + 33 + 7) & ~uint64_t{7};
          ASSERT_TRUE(AllZero(text + had, static_cast<uint64_t>(size - had) + 1)) << size;
          if (total != before) {
            ASSERT_TRUE(AllZero(text + had, total - 32 - static_cast<uint64_t>(had))) << size;
          }
          ASSERT_EQ(std::memcmp(text + total - 32, &kGuardWord, 8), 0) << size;
          ASSERT_EQ(ChHead(v)->magic, total < 4096 ? kChMagicSmall : kChMagicPage);
          ASSERT_EQ(ChHead(v)->size, static_cast<uint64_t>(size));
          ASSERT_EQ(ChHead(v)->owner, reinterpret_cast<uint64_t>(&v));
          std::memset(text + had, 'g', static_cast<size_t>(size - had));
          std::memset(text + size, 'f', total - 32 - static_cast<uint64_t>(size));  // NUL and filler
        }
        FreeCh(&v);
      }
      EXPECT_GT(reused, 0u);  // a larger text's block did come back
    }
  });
}

// Chunks grown in place to other totals of their block, and chunks of the
// neighbouring blocks, freed in turn: each goes back to its own block's
// class, so that once they are handed out again (through the ready queues,
// then through the class pages after a flush) no two live chunks overlap
// and each keeps the text written into it.
TEST(ChunkRing, AChunkGrownInPlaceGoesBackToItsOwnBlock) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    setenv("ZAV_STR_QUAR_N", "16", 1);
    // Blocks 1008 (sizes up to 975), 1344 (983 to 1311) and 2000 (1319 to
    // 1967); within 1344, texts grown to its middle and to its end.
    constexpr int64_t kSizes[] = {900, 1000, 1311, 1500, 1967};
    auto total = [](uint64_t size) { return (size + 33 + 7) & ~uint64_t{7}; };
    auto check = [&](std::vector<uint64_t>& vars, int round) {
      std::vector<std::pair<uint64_t, uint64_t>> spans;
      for (size_t i = 0; i < vars.size(); ++i) {
        const uint64_t size = ChHead(vars[i])->size;
        const std::string text(reinterpret_cast<char*>(vars[i]), size);
        ASSERT_EQ(text, std::string(size, static_cast<char>('a' + i % 26))) << round << " " << i;
        spans.push_back({vars[i] - 24, vars[i] - 24 + total(size)});
      }
      std::sort(spans.begin(), spans.end());
      for (size_t i = 1; i < spans.size(); ++i) ASSERT_LE(spans[i - 1].second, spans[i].first) << round;
    };
    for (int round = 0; round < 8; ++round) {
      std::vector<uint64_t> vars(120, 0);
      for (size_t i = 0; i < vars.size(); ++i) {
        const int64_t size = kSizes[(i + static_cast<size_t>(round)) % 5];
        std::memset(AllocCh(&vars[i], size), 'a' + static_cast<int>(i % 26), static_cast<size_t>(size));
        if (size == 1000 && i % 2 == 0) {
          const int64_t to = i % 4 == 0 ? 1311 : 1200;
          ASSERT_EQ(ReallocCh(&vars[i], to), 0);
          std::memset(reinterpret_cast<char*>(vars[i]) + size, 'a' + static_cast<int>(i % 26),
                      static_cast<size_t>(to - size));
        }
      }
      check(vars, round);
      for (auto& v : vars) FreeCh(&v);
      if (round == 5) ChThreadCacheFlush();  // the next ones come from the class pages
    }
  });
}

// A short batch that a refill enters lets out every due entry (up to a
// batch), not only as many as it brings in: otherwise a ring left above N
// would keep the thread's ready lists dry, and every allocation would
// refill. Other threads' frees are stood in for by the process-wide count.
TEST(ChunkRing, AShortBatchLetsEveryDueEntryOut) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    setenv("ZAV_STR_QUAR_N", "1024", 1);
    std::vector<uint64_t> vars(3 * kChBatch, 0);
    for (auto& v : vars) AllocCh(&v, 40);
    for (auto& v : vars) FreeCh(&v);
    ASSERT_EQ(ChCache.ring->count, 3 * uint64_t{kChBatch});
    __atomic_add_fetch(&ChFreedCount, 1024, __ATOMIC_SEQ_CST);  // all three batches are due
    uint64_t v = 0;
    AllocCh(&v, 1000);  // a class without ready chunks: a refill
    FreeCh(&v);         // one chunk in the batch
    uint64_t w = 0;
    AllocCh(&w, 2000);  // another refill enters that one chunk
    EXPECT_EQ(ChCache.batchCount, 0u);
    EXPECT_EQ(ChCache.ring->count, 2 * uint64_t{kChBatch} + 1);
    const uint64_t total40 = (40 + 33 + 7) & ~uint64_t{7};
    EXPECT_GE(ChCache.count[total40 / 8], uint64_t{kChBatch});
    FreeCh(&w);
  });
}

// A thread whose ready list runs dry before its batch is full makes its
// ring at that refill: the short batch enters it, not the shared ring.
TEST(ChunkRing, ARefillBeforeTheFirstFullBatchMakesTheRing) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    uint64_t first = 0;
    AllocCh(&first, 4000);  // a refill of a few chunks of the class
    FreeCh(&first);
    EXPECT_EQ(ChCache.ring, nullptr);
    std::vector<uint64_t> vars(ChCacheCap(4040) + 1, 0);
    for (auto& v : vars) AllocCh(&v, 4000);  // runs the list dry: another refill
    ASSERT_NE(ChCache.ring, nullptr);
    EXPECT_EQ(ChCache.ring->count, 1u);
    EXPECT_EQ(ChCache.batchCount, 0u);
    EXPECT_EQ(StrQuar.count, 0u);
    for (auto& v : vars) FreeCh(&v);
  });
}

// A thread's ring goes over to the shared ring, oldest first, when the
// thread ends; its chunks stay freed and the ring leaves the list.
TEST(ChunkRing, AnEndingThreadHandsItsRingToTheSharedRing) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    std::vector<uint64_t> headers;
    std::thread([&headers] {
      std::vector<uint64_t> vars(300, 0);
      for (auto& v : vars) AllocCh(&v, 30);
      for (auto& v : vars) {
        headers.push_back(v - 24);
        FreeCh(&v);
      }
      ASSERT_NE(ChCache.ring, nullptr);
      EXPECT_EQ(ChCache.ring->count, 2 * uint64_t{kChBatch});
      EXPECT_EQ(ChCache.batchCount, 300 - 2 * kChBatch);
    }).join();
    EXPECT_EQ(ChRings, nullptr);
    ASSERT_EQ(StrQuar.count, 300u);
    for (uint64_t i = 0; i < 300; ++i) {
      EXPECT_EQ(StrQuar.ring[i].chunk, headers[i]) << i;
      EXPECT_EQ(ChHead(headers[i] + 24)->magic, kChMagicSmallFreed);
    }
  });
}

// The fault handler's release hands the ring over too; a ring the fault
// caught while the thread held its lock is dropped, its chunks staying
// freed and unused.
TEST(ChunkRing, TheFaultReleaseHandsTheRingOverOrDropsAHalfUpdatedOne) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    std::vector<uint64_t> vars(kChBatch, 0);
    for (auto& v : vars) AllocCh(&v, 50);
    for (auto& v : vars) FreeCh(&v);
    ASSERT_NE(ChCache.ring, nullptr);
    ASSERT_EQ(ChCache.ring->count, uint64_t{kChBatch});
    const uint64_t before = StrQuar.count;
    ReleaseHeapSemaphores();
    EXPECT_EQ(ChCache.ring->count, 0u);
    EXPECT_EQ(StrQuar.count, before + kChBatch);

    for (auto& v : vars) AllocCh(&v, 50);
    const uint64_t first = vars[0] - 24;
    for (auto& v : vars) FreeCh(&v);
    ASSERT_EQ(ChCache.ring->count, uint64_t{kChBatch});
    ChCache.ring->lock = 1;  // a fault inside the batch's entry
    const uint64_t count = StrQuar.count;
    ReleaseHeapSemaphores();
    EXPECT_EQ(ChCache.ring->count, 0u);
    EXPECT_EQ(ChCache.ring->lock, 0u);
    EXPECT_EQ(StrQuar.count, count);
    EXPECT_EQ(ChHead(first + 24)->magic, kChMagicSmallFreed);
    // The thread goes on with its ring.
    for (auto& v : vars) AllocCh(&v, 50);
    for (auto& v : vars) FreeCh(&v);
    EXPECT_EQ(ChCache.ring->count, uint64_t{kChBatch});
  });
}

// The tick releases what has waited the delay in a thread's ring, and
// nothing younger.
TEST(ChunkRing, TheTickReleasesTheRingsEntriesByAge) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    FakeHeapHost::nowMs = 10000;
    std::vector<uint64_t> vars(kChBatch, 0);
    for (auto& v : vars) AllocCh(&v, 50);
    for (auto& v : vars) FreeCh(&v);
    FakeHeapHost::nowMs = 11000;
    for (auto& v : vars) AllocCh(&v, 60);
    for (auto& v : vars) FreeCh(&v);
    ASSERT_EQ(ChCache.ring->count, 2 * uint64_t{kChBatch});
    FakeHeapHost::nowMs = 11999;
    HeapTickOnce();
    EXPECT_EQ(ChCache.ring->count, 2 * uint64_t{kChBatch});
    FakeHeapHost::nowMs = 12000;
    HeapTickOnce();
    EXPECT_EQ(ChCache.ring->count, uint64_t{kChBatch});
    FakeHeapHost::nowMs = 13000;
    HeapTickOnce();
    EXPECT_EQ(ChCache.ring->count, 0u);
  });
}

// The block bytes of a ring's live entries, counted from its entries.
uint64_t RingBytesCounted(const ChThreadRing* r) {
  uint64_t bytes = 0;
  uint64_t at = r->head >= r->count ? r->head - r->count : r->head + r->capacity - r->count;
  for (uint64_t i = 0; i < r->count; ++i, at = at + 1 == r->capacity ? 0 : at + 1)
    bytes += ChRingEntryBytes(r->entries[at].chunk);
  return bytes;
}

// On one thread alone, on a ring too large to let anything out by count,
// the ring keeps at most kChAloneRingBytes and one batch: its oldest
// chunks serve again, never while live, and read zero then whatever was
// written into them.
TEST(ChunkRing, OnOneThreadTheRingsBytesAreBoundedAndItsOldestServeAgainZeroed) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    setenv("ZAV_STR_QUAR_N", "1048576", 1);
    ASSERT_EQ(HeapSecondThreadSeen(), 0);
    constexpr int64_t kSize = 1000;
    const uint64_t total = (kSize + 33 + 7) & ~uint64_t{7};
    std::set<uint64_t> freed;
    std::set<uint64_t> live;
    uint64_t reused = 0;
    uint64_t most = 0;
    std::vector<uint64_t> vars(16, 0);
    for (int step = 0; step < 200; ++step) {
      for (auto& v : vars) {
        char* text = AllocCh(&v, kSize);
        for (int64_t i = 0; i < kSize; ++i) ASSERT_EQ(text[i], 0) << "step " << step << " byte " << i;
        ASSERT_TRUE(live.insert(v - 24).second) << "step " << step;
        reused += freed.erase(v - 24);
        std::memset(text, 'x', kSize);
      }
      for (auto& v : vars) {
        live.erase(v - 24);
        freed.insert(v - 24);
        FreeCh(&v);
      }
      if (ChCache.ring != nullptr) {
        ASSERT_EQ(ChCache.ring->bytes, RingBytesCounted(ChCache.ring));
        if (ChCache.ring->bytes > most) most = ChCache.ring->bytes;
      }
    }
    EXPECT_GT(reused, 0u);
    EXPECT_LE(most, kChAloneRingBytes + kChBatch * ChBlockTotal(total));
    EXPECT_GT(most, kChAloneRingBytes / 2);
  });
}

// Once a second thread has run, the same frees keep every chunk in the
// ring for its N further frees: nothing serves again, whatever the bytes.
TEST(ChunkRing, WithASecondThreadTheRingsBytesDoNotLetAChunkOut) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    setenv("ZAV_STR_QUAR_N", "1048576", 1);
    HeapSecondThreadSetForTest(1);
    std::set<uint64_t> freed;
    std::vector<uint64_t> vars(16, 0);
    for (int step = 0; step < 100; ++step) {
      for (auto& v : vars) {
        AllocCh(&v, 1000);
        ASSERT_EQ(freed.count(v - 24), 0u) << "step " << step;
      }
      for (auto& v : vars) {
        freed.insert(v - 24);
        FreeCh(&v);
      }
    }
    ASSERT_NE(ChCache.ring, nullptr);
    EXPECT_GT(ChCache.ring->bytes, 16 * kChAloneRingBytes);
    EXPECT_EQ(ChCache.ring->bytes, RingBytesCounted(ChCache.ring));
  });
}

// Once a second thread has run, a ring too large to let anything out by
// count keeps at most kChRingMostBytes: its oldest chunks leave first and
// serve again zeroed, never while live, while every chunk freed within
// the last half of those bytes is still in the ring, its freed magic and
// its text as it was left.
TEST(ChunkRing, WithASecondThreadTheRingsBytesAreBoundedAndItsOldestLeaveFirst) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    setenv("ZAV_STR_QUAR_N", "1048576", 1);
    HeapSecondThreadSetForTest(1);
    constexpr int64_t kSize = 3000;
    const uint64_t total = ChBlockTotal((kSize + 33 + 7) & ~uint64_t{7});
    const uint64_t window = kChRingMostBytes / 2 / total;  // the latest frees that must stay
    std::vector<uint64_t> order;  // headers in the order of their frees
    std::map<uint64_t, uint64_t> freedAt;  // header -> its place in order
    std::set<uint64_t> live;
    uint64_t reused = 0;
    uint64_t most = 0;
    std::vector<uint64_t> vars(64, 0);
    for (int step = 0; step < 200; ++step) {
      for (auto& v : vars) {
        char* text = AllocCh(&v, kSize);
        for (int64_t i = 0; i < kSize; ++i) ASSERT_EQ(text[i], 0) << "step " << step << " byte " << i;
        ASSERT_TRUE(live.insert(v - 24).second) << "step " << step;
        if (auto it = freedAt.find(v - 24); it != freedAt.end()) {
          // Oldest first: it left only once more than the window followed it.
          ASSERT_GE(order.size() - it->second, window) << "step " << step;
          freedAt.erase(it);
          ++reused;
        }
        std::memset(text, 'a' + step % 26, kSize);
      }
      for (auto& v : vars) {
        live.erase(v - 24);
        freedAt[v - 24] = order.size();
        order.push_back(v - 24);
        FreeCh(&v);
      }
      if (ChCache.ring == nullptr) continue;  // made at the first full batch
      ASSERT_EQ(ChCache.ring->bytes, RingBytesCounted(ChCache.ring));
      if (ChCache.ring->bytes > most) most = ChCache.ring->bytes;
      // The latest frees are still quarantined and readable, untouched.
      for (uint64_t k = order.size() > window ? order.size() - window : 0; k < order.size(); k += 97) {
        const uint64_t h = order[k];
        ASSERT_EQ(reinterpret_cast<ChHeader*>(h)->magic, kChMagicSmallFreed) << "step " << step;
        ASSERT_EQ(reinterpret_cast<const char*>(h + 24)[kSize - 1], 'a' + static_cast<int>(k / 64) % 26);
      }
    }
    EXPECT_GT(reused, 0u);
    EXPECT_LE(most, kChRingMostBytes);
    EXPECT_GT(most, kChRingMostBytes / 2);
  });
}

// A ring starts with room for kChRingFirst entries and a batch, and grows
// as N needs, keeping its entries in order: with a second thread no chunk
// serves again before N further frees across the growths, and the ring
// ends at N and a batch. On one thread alone it never needs to grow.
TEST(ChunkRing, ARingGrowsToNKeepingItsOrder) {
  for (bool second : {true, false}) {
    SCOPED_TRACE(second);
    ZAV_HEAP_FRESH([second] {
      FakeHeapHost::Install();
      constexpr uint64_t kN = 20000;
      setenv("ZAV_STR_QUAR_N", "20000", 1);
      ReuseByCount check(kN);
      HeapSecondThreadSetForTest(second ? 1 : 0);
      std::vector<uint64_t> vars(64, 0);
      for (int step = 0; step < 600; ++step) {
        for (auto& v : vars) {
          AllocCh(&v, 40);
          if (second) {
            ASSERT_TRUE(check.Taken(v)) << "step " << step;
          }
        }
        for (auto& v : vars) {
          check.Freed(v);
          FreeCh(&v);
        }
      }
      ASSERT_NE(ChCache.ring, nullptr);
      EXPECT_EQ(ChCache.ring->capacity, second ? kN + kChBatch : kChRingFirst + kChBatch);
      EXPECT_EQ(ChCache.ring->bytes, RingBytesCounted(ChCache.ring));
      if (second) {
        EXPECT_GT(check.reused, 0u);
      }
    });
  }
}

// Every way out of a ring keeps its count of bytes: the tick's release by
// age, another thread's take of the due entries, and the hand-over when
// its thread flushes.
TEST(ChunkRing, TheRingsBytesFollowEveryWayOut) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    setenv("ZAV_STR_QUAR_N", "1024", 1);
    HeapSecondThreadSetForTest(1);
    FakeHeapHost::nowMs = 10000;
    std::vector<uint64_t> vars(kChBatch, 0);
    for (int64_t size : {50, 300, 1200}) {
      for (auto& v : vars) AllocCh(&v, size);
      for (auto& v : vars) FreeCh(&v);
      FakeHeapHost::nowMs += 1000;
    }
    ChThreadRing* const r = ChCache.ring;
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->count, 3 * uint64_t{kChBatch});
    EXPECT_EQ(r->bytes, RingBytesCounted(r));
    FakeHeapHost::nowMs = 12000;  // the first batch is 2000 ms old
    HeapTickOnce();
    ASSERT_EQ(r->count, 2 * uint64_t{kChBatch});
    EXPECT_EQ(r->bytes, RingBytesCounted(r));
    // Another thread's frees of another size make the rest due; its first
    // refill of their size takes them.
    std::thread([] {
      std::vector<uint64_t> others(1100, 0);
      for (auto& w : others) AllocCh(&w, 2000);
      for (auto& w : others) FreeCh(&w);
      uint64_t w = 0;
      AllocCh(&w, 300);
      FreeCh(&w);
    }).join();
    EXPECT_LT(r->count, 2 * uint64_t{kChBatch});
    EXPECT_EQ(r->bytes, RingBytesCounted(r));
    ChThreadCacheFlush();
    EXPECT_EQ(r->count, 0u);
    EXPECT_EQ(r->bytes, 0u);
  });
}

// Outs of a class whose queue holds fewer chunks than a batch fill the
// queue and spill the rest back to the class set: the queue never holds
// more than its room, no live chunk is handed out twice, and the chunks
// that spilled serve later allocations again.
TEST(ChunkRing, OutsBeyondAFullQueueGoBackToTheClassSet) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    setenv("ZAV_STR_QUAR_N", "16", 1);
    constexpr int64_t kSize = 4000;
    const uint64_t total = (kSize + 33 + 7) & ~uint64_t{7};
    const uint64_t idx = total / 8;
    ASSERT_LT(ChCacheCap(total), kChBatch);
    std::vector<uint64_t> vars(2 * kChBatch, 0);
    std::map<uint64_t, int> seen;
    for (int round = 0; round < 6; ++round) {
      std::vector<uint64_t> live;
      for (auto& v : vars) {
        AllocCh(&v, kSize);
        live.push_back(v);
        ++seen[v];
      }
      std::sort(live.begin(), live.end());
      ASSERT_EQ(std::unique(live.begin(), live.end()), live.end()) << "round " << round;
      for (auto& v : vars) FreeCh(&v);
      EXPECT_LE(ChCache.count[idx], ChCacheCap(total)) << "round " << round;
    }
    uint64_t reused = 0;
    for (const auto& [text, times] : seen) reused += times > 1 ? 1 : 0;
    EXPECT_GT(reused, uint64_t{ChCacheCap(total)});  // more than the queue alone could give
  });
}

// A batch freed in runs of two classes, of every length from 1 to 7 and
// starting at odd and even places, leaves the ring into the ready queues
// of their own classes: no chunk of one class lands on the other's queue.
TEST(ChunkRing, TheOutsOfABatchInRunsOfTwoClassesReachTheirOwnQueues) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    setenv("ZAV_STR_QUAR_N", "16", 1);
    constexpr int64_t kSizes[2] = {16, 64};  // totals 56 and 104
    // The class of each free: runs of 1, 2, ... 7, 1, 2, ..., the class
    // changing from each run to the next.
    std::vector<int> order;
    int cls = 0;
    for (int len = 1; order.size() < kChBatch; len = len % 7 + 1, cls ^= 1)
      for (int k = 0; k < len && order.size() < kChBatch; ++k) order.push_back(cls);
    std::vector<uint64_t> vars(kChBatch, 0);
    std::set<uint64_t> of[2];
    for (size_t i = 0; i < vars.size(); ++i) {
      AllocCh(&vars[i], kSizes[order[i]]);
      of[order[i]].insert(vars[i] - 24);
    }
    for (auto& v : vars) FreeCh(&v);  // one batch, into the ring
    std::vector<uint64_t> others(kChBatch, 0);
    for (auto& v : others) AllocCh(&v, 200);
    for (auto& v : others) FreeCh(&v);  // the next batch lets the first out
    for (int k = 0; k < 2; ++k) {
      const uint64_t total = (static_cast<uint64_t>(kSizes[k]) + 33 + 7) & ~uint64_t{7};
      const uint64_t idx = total / 8;
      uint64_t back = 0;
      for (uint32_t j = 0; j < ChCache.count[idx]; ++j) {
        const uint64_t h = ChCache.ready[idx][ChCache.first[idx] + j];
        EXPECT_EQ(of[k ^ 1].count(h), 0u) << kSizes[k] << " " << j;
        back += of[k].count(h);
      }
      EXPECT_EQ(back, of[k].size()) << kSizes[k];  // every one of them came out here
    }
  });
}

// A chunk freed with a size damaged beyond the small chunks enters the
// ring without a class; among chunks of other classes (runs of one) it
// leaves the ring like any other and is left alone: never handed out
// again, still marked freed, while its neighbours are reused.
TEST(ChunkRing, AChunkWithADamagedSizeLeavesTheRingAloneAmongOtherClasses) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    setenv("ZAV_STR_QUAR_N", "16", 1);
    std::vector<uint64_t> vars(kChBatch, 0);
    uint64_t damaged = 0;
    uint64_t reused = 0;
    std::map<uint64_t, int> seen;
    for (int round = 0; round < 6; ++round) {
      for (size_t i = 0; i < vars.size(); ++i) {
        AllocCh(&vars[i], static_cast<int64_t>(10 + 8 * (i % 5)));  // five classes in turn
        ASSERT_NE(vars[i] - 24, damaged) << "round " << round;
        reused += seen[vars[i]]++ != 0 ? 1 : 0;
      }
      if (round == 0) {
        damaged = vars[7] - 24;
        ChHead(vars[7])->size = 5000;
      }
      const std::string out = CaptureBoth([&] {
        for (auto& v : vars) FreeCh(&v);
      });
      EXPECT_EQ(out, "");
    }
    EXPECT_EQ(ChHead(damaged + 24)->magic, kChMagicSmallFreed);
    EXPECT_GT(reused, 0u);  // the test did reach reuse
  });
}

// A ring entry keeps the low 32 bits of the free count and of the clock:
// across the wrap of either, no chunk is handed out again before N further
// frees, the tick lets out what is due and nothing younger, and a clock
// that went back keeps every entry.
TEST(ChunkRing, CountsAndAgesHoldAcrossTheWrapOfTheirLow32Bits) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    constexpr uint64_t kN = 1024;
    setenv("ZAV_STR_QUAR_N", "1024", 1);
    const uint64_t wrap = uint64_t{1} << 32;
    __atomic_store_n(&ChFreedCount, wrap - 3000, __ATOMIC_SEQ_CST);
    FakeHeapHost::nowMs = wrap - 1500;
    ReuseByCount check(kN);
    std::vector<uint64_t> vars(64, 0);
    for (int step = 0; step < 120; ++step) {
      for (auto& v : vars) {
        AllocCh(&v, 40);
        ASSERT_TRUE(check.Taken(v)) << "step " << step;
      }
      for (auto& v : vars) {
        check.Freed(v);
        FreeCh(&v);
      }
    }
    EXPECT_GT(__atomic_load_n(&ChFreedCount, __ATOMIC_SEQ_CST), wrap);
    EXPECT_GT(check.reused, 0u);
    // The ages, with the clock's low 32 bits wrapping between the frees
    // and the ticks.
    ChThreadCacheFlush();
    std::vector<uint64_t> more(kChBatch, 0);
    for (auto& v : more) AllocCh(&v, 300);
    for (auto& v : more) FreeCh(&v);
    ASSERT_NE(ChCache.ring, nullptr);
    ASSERT_EQ(ChCache.ring->count, uint64_t{kChBatch});
    FakeHeapHost::nowMs = wrap + 400;  // 1900 ms later
    HeapTickOnce();
    EXPECT_EQ(ChCache.ring->count, uint64_t{kChBatch});
    FakeHeapHost::nowMs = wrap - 2000;  // went back
    HeapTickOnce();
    EXPECT_EQ(ChCache.ring->count, uint64_t{kChBatch});
    FakeHeapHost::nowMs = wrap + 500;  // 2000 ms after the frees
    HeapTickOnce();
    EXPECT_EQ(ChCache.ring->count, 0u);
  });
}

// Whichever way AllocCh and FreeCh take (the thread's queues, a refill, a
// full batch entering the ring, a damaged guard, a chunk of the pages, an
// empty or impossible variable), the thread's depth in the chunk heap is
// back at 0 afterwards, so that no later call reports a re-entry.
TEST(ChunkCache, EveryWayOutLeavesTheDepthAtZero) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    setenv("ZAV_STR_QUAR_N", "16", 1);
    std::vector<uint64_t> vars(3 * kChBatch, 0);
    for (int64_t size : {0, 16, 64, 100, 256, 4055, 5000, 70000}) {
      for (auto& v : vars) AllocCh(&v, size);
      EXPECT_EQ(ChReentryDepth(), 0) << size;
      for (auto& v : vars) FreeCh(&v);
      EXPECT_EQ(ChReentryDepth(), 0) << size;
    }
    uint64_t v = 0;
    char* text = AllocCh(&v, 20);  // total 56: guard 48..55, text from 24
    text[48 - 24] = 'x';            // the guard's first byte
    const std::string out = CaptureBoth([&] { FreeCh(&v); });
    EXPECT_NE(out.find("GUARD_OVERFLOW in FreeCh"), std::string::npos) << out;
    EXPECT_EQ(ChReentryDepth(), 0);
    FreeCh(&v);  // empty now
    uint64_t odd = 0x10001;
    FreeCh(&odd);
    EXPECT_EQ(odd, 0u);
    EXPECT_EQ(ChReentryDepth(), 0);
  });
}

}  // namespace
}  // namespace zav::mm::test
