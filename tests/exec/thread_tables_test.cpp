// The per-thread function-pointer and external-location tables, their size
// query and the value sizes.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/exec/exec_test_util.h"

using namespace zav;

namespace {

bool AllBytes(uint64_t address, uint64_t n, uint8_t value) {
  const auto* b = reinterpret_cast<const uint8_t*>(address);
  for (uint64_t i = 0; i < n; ++i)
    if (b[i] != value) return false;
  return true;
}

// A context of executive-context size, zero-filled.
struct SmallContext {
  alignas(16) uint8_t bytes[kExecContextBytes] = {};
  ThreadContext* tc() { return reinterpret_cast<ThreadContext*>(bytes); }
};

// An image header whose global-data and external-location sizes are set.
struct FakeImage {
  uint64_t words[26] = {};
  FakeImage(uint64_t glob, uint64_t extloc) {
    words[kImageGlobDataSizeAt / 8] = glob;
    words[kImageExtLocDataSizeAt / 8] = extloc;
  }
};

TEST(ThreadTables, FloorsWhenNoModuleNeedsMore) {
  TScriptExec* exec = exec_test::NewQuietExec();
  SmallContext context;
  AllocThreadFptFloor(context.tc(), exec);
  AllocThreadExtLocFloor(context.tc(), exec);
  EXPECT_EQ(context.tc()->FptSize, 262144u);
  // The page that no module's need passes yet reads all ones.
  EXPECT_TRUE(AllBytes(context.tc()->FptPtr, 4096, 0xFF));
  EXPECT_EQ(context.tc()->ExtLocSize, 65536u);
  EXPECT_NE(context.tc()->ExtLocPtr, 0u);
  EXPECT_EQ(GetThreadFptSize(context.tc()), 262144u);

  SmallContext release;
  AllocThreadFpt(release.tc(), exec);
  AllocThreadExtLoc(release.tc(), exec);
  EXPECT_EQ(release.tc()->FptSize, 8u);
  EXPECT_TRUE(AllBytes(release.tc()->FptPtr, 8, 0xFF));
  EXPECT_EQ(release.tc()->ExtLocSize, 64u);
  // Without an executive the floors hold as well.
  SmallContext none;
  AllocThreadFptFloor(none.tc(), nullptr);
  EXPECT_EQ(none.tc()->FptSize, kFptMinSize);
}

// A table is filled over what the loaded modules need when it is made;
// the link of a module that needs more fills it up to that need, whole
// pages, and never past its size, and a table that is full or freed is no
// longer written.
TEST(ThreadTables, ATableIsFilledUpToTheNeedOfEachModuleLinkedAfterIt) {
  exec_test::OnThread([] {
    TScriptExec* exec = exec_test::NewQuietExec();
    FakeImage small(0x1100, 0x40);
    ModuleRecord records[1] = {};
    records[0].image = reinterpret_cast<uint64_t>(&small);
    exec->ModuleTable = records;
    exec->ModuleCount = 1;
    SmallContext context;
    AllocThreadFptFloor(context.tc(), exec);
    const uint64_t fpt = context.tc()->FptPtr;
    ASSERT_EQ(context.tc()->FptSize, kFptMinSize);
    EXPECT_TRUE(AllBytes(fpt, 0x2000, 0xFF));
    // A cell the module's code resolved keeps its address.
    reinterpret_cast<uint64_t*>(fpt)[2] = 0x1234;
    ExtendThreadFpts(0x30001);
    EXPECT_TRUE(AllBytes(fpt + 0x18, 0x31000 - 0x18, 0xFF));
    EXPECT_EQ(reinterpret_cast<uint64_t*>(fpt)[2], 0x1234u);
    ExtendThreadFpts(0x50000);
    EXPECT_TRUE(AllBytes(fpt + 0x18, kFptMinSize - 0x18, 0xFF));

    // A context given back and freed past the thread's cache takes its
    // table off the list: a later link writes nothing into its freed bytes.
    ThreadContext* kept[6] = {};
    for (ThreadContext*& c : kept) c = NewExecContext(exec);
    const uint64_t table = kept[5]->FptPtr;
    for (ThreadContext* c : kept) {
      c->SelfPtr = reinterpret_cast<uint64_t>(c);
      ReleaseContextTables(c);
    }
    void* again = AllocS(static_cast<int64_t>(kFptMinSize));
    if (reinterpret_cast<uint64_t>(again) == table) {
      std::memset(again, 0x11, kFptMinSize);
      ExtendThreadFpts(0x30000);
      EXPECT_TRUE(AllBytes(table, kFptMinSize, 0x11));
    }
    FreeS(again);
    exec->ModuleTable = nullptr;
    exec->ModuleCount = 0;
  });
}

TEST(ThreadTables, LargestNeedOfTheModulesWithAnImage) {
  TScriptExec* exec = exec_test::NewQuietExec();
  FakeImage small(0x100, 0x100), big(0x50000, 0x8000), other(0x30000, 0x20000);
  ModuleRecord records[4] = {};
  records[0].image = reinterpret_cast<uint64_t>(&small);
  records[1].image = reinterpret_cast<uint64_t>(&big);
  records[2].image = 0;  // no image: not counted
  records[3].image = reinterpret_cast<uint64_t>(&other);
  exec->ModuleTable = records;
  exec->ModuleCount = 4;
  SmallContext context;
  AllocThreadFptFloor(context.tc(), exec);
  AllocThreadExtLocFloor(context.tc(), exec);
  EXPECT_EQ(context.tc()->FptSize, 0x50000u);
  EXPECT_TRUE(AllBytes(context.tc()->FptPtr, 0x50000, 0xFF));
  EXPECT_EQ(context.tc()->ExtLocSize, 0x20000u);
  SmallContext release;
  AllocThreadFpt(release.tc(), exec);
  EXPECT_EQ(release.tc()->FptSize, 0x50000u);
  // Only the counted modules: a module past the count is not read.
  exec->ModuleCount = 1;
  SmallContext first;
  AllocThreadFpt(first.tc(), exec);
  AllocThreadExtLoc(first.tc(), exec);
  EXPECT_EQ(first.tc()->FptSize, 0x100u);
  EXPECT_EQ(first.tc()->ExtLocSize, 0x100u);
  exec->ModuleTable = nullptr;
  exec->ModuleCount = 0;
}

TEST(ThreadTables, ReleaseKeepsTheTables) {
  SmallContext context;
  AllocThreadFptFloor(context.tc(), nullptr);
  const uint64_t fpt = context.tc()->FptPtr;
  ReleaseContextTables(context.tc());
  ReleaseContextTables(nullptr);
  EXPECT_EQ(context.tc()->FptPtr, fpt);
  EXPECT_TRUE(AllBytes(fpt, 64, 0xFF));
}

// A context given back serves the thread's next run: the same context and
// tables, every word of the context zero again but the tables' four, and
// the external-location bytes the modules use cleared. Once a module that
// needs larger tables is loaded, the kept context is not handed out.
TEST(ThreadTables, AGivenBackContextServesTheThreadsNextRun) {
  exec_test::OnThread([] {
    TScriptExec* exec = exec_test::NewQuietExec();
    FakeImage small(0x100, 0x40);
    ModuleRecord records[2] = {};
    records[0].image = reinterpret_cast<uint64_t>(&small);
    exec->ModuleTable = records;
    exec->ModuleCount = 1;
    ThreadContext* first = NewExecContext(exec);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->FptSize, kFptMinSize);
    EXPECT_EQ(first->ExtLocSize, kExtLocMinSize);
    const uint64_t fpt = first->FptPtr;
    const uint64_t extloc = first->ExtLocPtr;
    std::memset(first, 0x5A, kExecContextBytes);
    first->FptPtr = fpt;
    first->FptSize = kFptMinSize;
    first->ExtLocPtr = extloc;
    first->ExtLocSize = kExtLocMinSize;
    std::memset(reinterpret_cast<void*>(extloc), 0x77, 0x40);
    first->StrResultBuf = 0;
    first->SelfPtr = reinterpret_cast<uint64_t>(first);
    ReleaseContextTables(first);

    ThreadContext* again = NewExecContext(exec);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->FptPtr, fpt);
    EXPECT_EQ(again->ExtLocPtr, extloc);
    EXPECT_EQ(again->FptSize, kFptMinSize);
    EXPECT_EQ(again->ExtLocSize, kExtLocMinSize);
    SmallContext expected;
    expected.tc()->FptPtr = fpt;
    expected.tc()->FptSize = kFptMinSize;
    expected.tc()->ExtLocPtr = extloc;
    expected.tc()->ExtLocSize = kExtLocMinSize;
    EXPECT_EQ(std::memcmp(again, expected.bytes, kExecContextBytes), 0);
    EXPECT_TRUE(AllBytes(extloc, 0x40, 0));
    again->SelfPtr = reinterpret_cast<uint64_t>(again);
    ReleaseContextTables(again);

    FakeImage big(0x50000, 0x40);
    records[1].image = reinterpret_cast<uint64_t>(&big);
    exec->ModuleCount = 2;
    ThreadContext* larger = NewExecContext(exec);
    EXPECT_EQ(larger->FptSize, 0x50000u);
    EXPECT_TRUE(AllBytes(larger->FptPtr, 0x50000, 0xFF));
    larger->SelfPtr = reinterpret_cast<uint64_t>(larger);
    ReleaseContextTables(larger);
    exec->ModuleTable = nullptr;
    exec->ModuleCount = 0;
  });
}

TEST(ThreadTables, SizeQueryRefusesImplausibleContextsAndSizes) {
  struct Case {
    uint64_t size;
    uint64_t expected;
  };
  const Case cases[] = {{4, 0}, {7, 0}, {8, 8}, {262144, 262144}, {0x4000000, 0x4000000},
                        {0x4000001, 0}, {~0ull, 0}};
  SmallContext context;
  for (const Case& c : cases) {
    context.tc()->FptSize = c.size;
    EXPECT_EQ(GetThreadFptSize(context.tc()), c.expected) << c.size;
  }
  EXPECT_EQ(GetThreadFptSize(nullptr), 0u);
  EXPECT_EQ(GetThreadFptSize(reinterpret_cast<ThreadContext*>(0xFFF0)), 0u);
}

TEST(ThreadTables, TypeSizes) {
  struct Case {
    uint64_t t;
    uint64_t size;
  };
  const Case cases[] = {
      {0, 24},     {1, 24},     {2, 24},     {3, 8},      {4, 8},      {5, 8},     {6, 16},
      {7, 24},     {8, 16},     {9, 8},      {29, 8},     {30, 0},     {31, 8},    {32, 0},
      {33, 0},     {34, 0},     {35, 8},     {0x100, 1},  {0x101, 2},  {0x102, 4}, {0x103, 8},
      {0x104, 4},  {0x105, 8},  {0x200, 1},  {0x201, 2},  {0x202, 4},  {0x203, 8}, {0x2FF, 8},
      {0x300, 8},  {0x301, 8},  {0x110, 1},  {~0ull, 8},
  };
  for (const Case& c : cases) EXPECT_EQ(GetTypeSize(c.t), c.size) << std::hex << c.t;
}

}  // namespace
