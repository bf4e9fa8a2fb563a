// Store nodes: live counts, the census, the quarantine's double-free check
// and its ring, the node semaphore.
#include <algorithm>
#include <string>
#include <vector>

#include "memory/memory.h"
#include "tests/fd_capture.h"
#include "tests/store/store_test_util.h"

namespace {

// Quarantined frees, as the pointer and handle operations make them.
void QuarantineFree(void* node, int64_t type) {
  const uint32_t code = CeWaitForSemaphore(zav::UlmarNodeSemaphore());
  (void)zav::UlmarQuarantineFree(node, type);
  (void)CeSetSemaphore(zav::UlmarNodeSemaphore(), code);
}

TEST(StoreNodes, NodesAreZeroFilledAndCounted) {
  const int64_t live = zav::UlmarNodeLive(zav::kNodeCacheEntry);
  auto* node = static_cast<uint8_t*>(zav::UlmarNodeAlloc(zav::kNodeCacheEntry));
  ASSERT_NE(node, nullptr);
  for (int i = 0; i < 56; ++i) EXPECT_EQ(node[i], 0);
  EXPECT_EQ(zav::UlmarNodeLive(zav::kNodeCacheEntry), live + 1);
  zav::UlmarNodeFree(node, zav::kNodeCacheEntry);
  EXPECT_EQ(zav::UlmarNodeLive(zav::kNodeCacheEntry), live);
  const int64_t made = zav::UlmarNodeAllocCount();
  EXPECT_EQ(zav::UlmarNodeAlloc(14), nullptr);
  EXPECT_EQ(zav::UlmarNodeAlloc(-1), nullptr);
  EXPECT_EQ(zav::UlmarNodeAllocCount(), made);
}

TEST(StoreNodes, SecondFreeIsSkippedAndReportedFiftyTimes) {
  void* p = zav::UlmarNodeAlloc(zav::kNodePointer);
  ASSERT_NE(p, nullptr);
  const int64_t live = zav::UlmarNodeLive(zav::kNodePointer);
  std::string err = zav_test::Capture(2, [&] {
    QuarantineFree(p, zav::kNodePointer);
    QuarantineFree(p, zav::kNodePointer);
  });
  EXPECT_EQ(zav_test::Count(err, "ULM DOUBLE-FREE node="), 1u) << err;
  EXPECT_NE(err.find(" type=1 ra0="), std::string::npos);
  EXPECT_NE(err.find(" - second free SKIPPED (already quarantined)\n"), std::string::npos);
  EXPECT_EQ(zav::UlmarNodeLive(zav::kNodePointer), live);  // still held by the quarantine
  err = zav_test::Capture(2, [&] {
    for (int i = 0; i < 60; ++i) QuarantineFree(p, zav::kNodePointer);
  });
  EXPECT_EQ(zav_test::Count(err, "ULM DOUBLE-FREE"), 49u);  // the 51st and later print nothing
  EXPECT_EQ(zav::UlmarQuarantineReports(), 61);
  QuarantineFree(nullptr, zav::kNodePointer);  // does nothing
  EXPECT_EQ(zav::UlmarQuarantineReports(), 61);
}

// The ring is first filled with pointer nodes, so that the handles earlier
// tests of the process closed into it have left it before the
// count is taken.
TEST(StoreNodes, TheRingHandsANodeBackAfter65536FurtherFrees) {
  for (uint32_t i = 0; i < zav::kQuarRingEntries; ++i) {
    QuarantineFree(zav::UlmarNodeAlloc(zav::kNodePointer), zav::kNodePointer);
  }
  void* first = zav::UlmarNodeAlloc(zav::kNodeHandle);
  ASSERT_NE(first, nullptr);
  QuarantineFree(first, zav::kNodeHandle);
  const int64_t handles = zav::UlmarNodeLive(zav::kNodeHandle);
  for (uint32_t i = 0; i + 1 < zav::kQuarRingEntries; ++i) {
    QuarantineFree(zav::UlmarNodeAlloc(zav::kNodePointer), zav::kNodePointer);
  }
  EXPECT_EQ(zav::UlmarNodeLive(zav::kNodeHandle), handles);  // 65,535 later: still held
  QuarantineFree(zav::UlmarNodeAlloc(zav::kNodePointer), zav::kNodePointer);
  EXPECT_EQ(zav::UlmarNodeLive(zav::kNodeHandle), handles - 1);
  // Pushed out, its address is no longer known: a free of a node made at
  // the same place is an ordinary one.
  const std::string err = zav_test::Capture(2, [&] {
    void* again = zav::UlmarNodeAlloc(zav::kNodeHandle);
    QuarantineFree(again, zav::kNodeHandle);
  });
  EXPECT_EQ(err, "");
}

// Nodes whose addresses share their place in the quarantine's set: when the
// first of them leaves the ring, the others are still known to the
// double-free check. The set's place of an address is reckoned as the
// quarantine reckons it.
TEST(StoreNodes, AddressesOfOnePlaceStayKnownWhenTheFirstOfThemLeaves) {
  auto place = [](const void* node) {
    const auto a = reinterpret_cast<uint64_t>(node);
    return static_cast<uint32_t>((a >> 4) * 0x9E3779B1ull) & (zav::kQuarSetSlots - 1);
  };
  // Handle nodes until four share a place; the rest are given back.
  std::vector<void*> made;
  std::vector<uint8_t> seen(zav::kQuarSetSlots, 0);
  std::vector<void*> run;
  uint32_t at = 0;
  for (uint32_t i = 0; i < 4 * zav::kQuarSetSlots && run.empty(); ++i) {
    void* p = zav::UlmarNodeAlloc(zav::kNodeHandle);
    ASSERT_NE(p, nullptr);
    made.push_back(p);
    if (++seen[place(p)] == 4) at = place(p);
    if (seen[place(p)] == 4) {
      for (void* q : made) {
        if (place(q) == at) run.push_back(q);
      }
    }
  }
  ASSERT_EQ(run.size(), 4u);
  for (void* p : made) {
    if (std::find(run.begin(), run.end(), p) == run.end()) zav::UlmarNodeFree(p, zav::kNodeHandle);
  }
  // The ring is filled with pointer nodes first, so that only the run's
  // handles leave it as handles.
  for (uint32_t i = 0; i < zav::kQuarRingEntries; ++i) {
    QuarantineFree(zav::UlmarNodeAlloc(zav::kNodePointer), zav::kNodePointer);
  }
  for (void* p : run) QuarantineFree(p, zav::kNodeHandle);
  // As many further frees as push the first of the run out of the ring.
  const int64_t handles = zav::UlmarNodeLive(zav::kNodeHandle);
  for (uint32_t i = 0; i + run.size() < zav::kQuarRingEntries + 1; ++i) {
    QuarantineFree(zav::UlmarNodeAlloc(zav::kNodePointer), zav::kNodePointer);
  }
  EXPECT_EQ(zav::UlmarNodeLive(zav::kNodeHandle), handles - 1);
  const int64_t reports = zav::UlmarQuarantineReports();
  (void)zav_test::Capture(2, [&] {
    for (size_t i = 1; i < run.size(); ++i) QuarantineFree(run[i], zav::kNodeHandle);
  });
  EXPECT_EQ(zav::UlmarQuarantineReports(), reports + static_cast<int64_t>(run.size() - 1));
}

// Nodes of mixed types leave the ring one a free, in the order they came,
// each given back as its own type: the quarantine's look ahead at the nodes
// about to leave changes neither which node leaves nor how it is freed.
TEST(StoreNodes, MixedNodesLeaveTheRingInTheirOrderAsTheirOwnTypes) {
  const int64_t kTypes[] = {zav::kNodeHandle, zav::kNodePointer, zav::kNodeCacheEntry, zav::kNodeHandle,
                            zav::kNodeAttachment, zav::kNodeHandle, 13, zav::kNodePointer, 0, 5};
  constexpr uint32_t kCount = sizeof kTypes / sizeof kTypes[0];
  // The ring is filled with pointer nodes first, so that what leaves it
  // after them is known.
  for (uint32_t i = 0; i < zav::kQuarRingEntries; ++i) {
    QuarantineFree(zav::UlmarNodeAlloc(zav::kNodePointer), zav::kNodePointer);
  }
  for (int64_t type : kTypes) {
    void* node = zav::UlmarNodeAlloc(type);
    ASSERT_NE(node, nullptr);
    QuarantineFree(node, type);
  }
  for (uint32_t i = 0; i + kCount < zav::kQuarRingEntries; ++i) {
    QuarantineFree(zav::UlmarNodeAlloc(zav::kNodePointer), zav::kNodePointer);
  }
  for (uint32_t i = 0; i < kCount; ++i) {
    int64_t before[zav::kStoreNodeTypes];
    for (int64_t t = 0; t < zav::kStoreNodeTypes; ++t) before[t] = zav::UlmarNodeLive(t);
    void* pointer = zav::UlmarNodeAlloc(zav::kNodePointer);
    QuarantineFree(pointer, zav::kNodePointer);
    for (int64_t t = 0; t < zav::kStoreNodeTypes; ++t) {
      const int64_t expected = before[t] + (t == zav::kNodePointer ? 1 : 0) - (t == kTypes[i] ? 1 : 0);
      EXPECT_EQ(zav::UlmarNodeLive(t), expected) << "leaving node " << i << ", type " << t;
    }
  }
}

// A node freed through the quarantine under a type outside the pool's
// leaves the ring as such a free: it changes no live count, and the nodes
// on either side of it in the ring still leave as their own types.
TEST(StoreNodes, ANodeFreedUnderATypeOutsideThePoolsLeavesChangingNoCount) {
  struct Free {
    int64_t made;   // the type the node is made with
    int64_t freed;  // the type the quarantine is given
  };
  const Free kFrees[] = {{zav::kNodeHandle, zav::kNodeHandle}, {zav::kNodePointer, -1},
                         {zav::kNodePointer, zav::kStoreNodeTypes}, {zav::kNodeHandle, 255},
                         {zav::kNodePointer, zav::kNodePointer}};
  constexpr uint32_t kCount = sizeof kFrees / sizeof kFrees[0];
  for (uint32_t i = 0; i < zav::kQuarRingEntries; ++i) {
    QuarantineFree(zav::UlmarNodeAlloc(zav::kNodePointer), zav::kNodePointer);
  }
  for (const Free& f : kFrees) {
    void* node = zav::UlmarNodeAlloc(f.made);
    ASSERT_NE(node, nullptr);
    QuarantineFree(node, f.freed);
  }
  for (uint32_t i = 0; i + kCount < zav::kQuarRingEntries; ++i) {
    QuarantineFree(zav::UlmarNodeAlloc(zav::kNodePointer), zav::kNodePointer);
  }
  for (uint32_t i = 0; i < kCount; ++i) {
    int64_t before[zav::kStoreNodeTypes];
    for (int64_t t = 0; t < zav::kStoreNodeTypes; ++t) before[t] = zav::UlmarNodeLive(t);
    QuarantineFree(zav::UlmarNodeAlloc(zav::kNodePointer), zav::kNodePointer);
    for (int64_t t = 0; t < zav::kStoreNodeTypes; ++t) {
      const int64_t expected = before[t] + (t == zav::kNodePointer ? 1 : 0) - (t == kFrees[i].freed ? 1 : 0);
      EXPECT_EQ(zav::UlmarNodeLive(t), expected) << "leaving node " << i << ", type " << t;
    }
  }
}

TEST(StoreNodes, CensusListsTypesAboveAThousandLiveNodes) {
  std::vector<void*> pointers;
  std::vector<void*> handles;
  for (int i = 0; i < 1500; ++i) pointers.push_back(zav::UlmarNodeAlloc(zav::kNodePointer));
  for (int i = 0; i < 200; ++i) handles.push_back(zav::UlmarNodeAlloc(zav::kNodeHandle));
  std::string err;
  while (zav::UlmarNodeAllocCount() % zav::kNodeCensusEvery != zav::kNodeCensusEvery - 1) {
    zav::UlmarNodeFree(zav::UlmarNodeAlloc(zav::kNodeCacheEntry), zav::kNodeCacheEntry);
  }
  err = zav_test::Capture(2, [&] {
    zav::UlmarNodeFree(zav::UlmarNodeAlloc(zav::kNodeCacheEntry), zav::kNodeCacheEntry);
  });
  // Earlier tests of the process may have left nodes live (the quarantine
  // holds its last frees): the census lists what is live now.
  std::string expected = "N1_MEM net-live by type:";
  for (int64_t t = 0; t < zav::kStoreNodeTypes; ++t) {
    const int64_t live = zav::UlmarNodeLive(t);
    if (live > zav::kNodeCensusFloor) {
      expected += " [" + std::to_string(t) + "]=" + std::to_string(live) + "(" +
                  std::to_string(live * static_cast<int64_t>(zav::kStoreNodeSizes[t]) / 1024) + "KB)";
    }
  }
  EXPECT_EQ(err, expected + "\n");
  EXPECT_NE(err.find(" [1]="), std::string::npos);  // the 1,500 pointers are above the floor
  EXPECT_EQ(zav::kStoreNodeSizes[zav::kNodePointer] * 1500 / 1024, 64u);  // rounded down
  for (void* p : pointers) zav::UlmarNodeFree(p, zav::kNodePointer);
  for (void* h : handles) zav::UlmarNodeFree(h, zav::kNodeHandle);
}

TEST(StoreNodes, TheNodeSemaphoreIsMadeOnce) {
  const uint64_t h = zav::UlmarNodeSemaphore();
  EXPECT_NE(h, 0u);
  EXPECT_EQ(zav::UlmarNodeSemaphore(), h);
}

}  // namespace
