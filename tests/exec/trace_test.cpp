// Trace dumps, the trace flusher, the script thread attributes and the
// executive log lock on the fault path.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/exec/exec_test_util.h"
#include "tests/exec/image_builder.h"
#include "tests/thread_wait.h"

using namespace zav;
using exec_test::Bytes;
using exec_test::ImageBuilder;

namespace {

// Runs fn in a fresh temporary working directory.
void InTempDir(const std::function<void(const std::string&)>& fn) {
  char dir[] = "/tmp/zav_trace_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  fn(dir);
  for (const char* name : {"trace_fi0.bin", "trace_fi1.bin", "trace_fi2.bin"}) unlink(name);
  ASSERT_EQ(chdir(cwd), 0);
  rmdir(dir);
}

uint64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// An executive of three modules whose module 2 alone has a traced table.
TScriptExec* TracedExec() {
  TScriptExec* exec = exec_test::NewQuietExec();
  for (int i = 0; i < 3; ++i) {
    ImageBuilder b;
    b.Code(Bytes().Raw({0xC3}));
    if (i == 0)
      EXPECT_EQ(exec->SetMainModule(b.Build(), "m0", 1), 1u);
    else
      EXPECT_EQ(exec->AddModule(b.Build(), "m", 1), 1u);
  }
  TraceOn = 1;
  exec->ModuleTable[2].funcTable = AllocExecFuncTable(1);
  TraceOn = 0;
  return exec;
}

TEST(TraceDump, OneFilePerTracedModuleWithItsHeader) {
  TScriptExec* exec = TracedExec();
  ExecFuncTable* t = exec->ModuleTable[2].funcTable;
  ASSERT_NE(t->TraceBuf, 0u);
  EXPECT_EQ(t->TraceMask, 0xFFFFFFu);
  auto* ring = reinterpret_cast<uint32_t*>(t->TraceBuf);
  ring[0] = 17;
  ring[0xFFFFFF] = 99;
  t->TracePos = 1;
  TScriptExec* saved = g_ProcessExec;
  g_ProcessExec = exec;
  InTempDir([&](const std::string&) {
    TraceOn = 0;
    DumpTraceRing();  // without tracing: nothing
    EXPECT_EQ(FileSize("trace_fi2.bin"), 0u);
    TraceOn = 1;
    DumpTraceRing();
    EXPECT_EQ(FileSize("trace_fi2.bin"), 67108880u);
    EXPECT_EQ(FileSize("trace_fi0.bin"), 0u);  // its table has no ring
    FILE* f = std::fopen("trace_fi2.bin", "rb");
    ASSERT_NE(f, nullptr);
    uint32_t words[5] = {};
    ASSERT_EQ(std::fread(words, 4, 5, f), 5u);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 0xFFFFFFu);
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(words[3], 0u);
    EXPECT_EQ(words[4], 17u);
    std::fseek(f, 16 + 4 * 0xFFFFFF, SEEK_SET);
    ASSERT_EQ(std::fread(words, 4, 1, f), 1u);
    EXPECT_EQ(words[0], 99u);
    std::fclose(f);
    TraceTimestamps = 1;
    DumpTraceRing();
    f = std::fopen("trace_fi2.bin", "rb");
    ASSERT_EQ(std::fread(words, 4, 3, f), 3u);
    EXPECT_EQ(words[2], 1u);
    std::fclose(f);
    TraceTimestamps = 0;
    TraceOn = 0;
  });
  g_ProcessExec = saved;
  SetCurExec(nullptr);
}

TEST(TraceDump, TheBuiltInReportsEvenWithoutTracing) {
  TScriptExec* saved = g_ProcessExec;
  g_ProcessExec = TracedExec();
  InTempDir([&](const std::string&) {
    const std::string err = exec_test::Capture(2, [] { ZAV_DumpTrace(); });
    EXPECT_EQ(err, "[Trace] flushed to trace_fi*.bin\n");
    EXPECT_EQ(FileSize("trace_fi2.bin"), 0u);
  });
  g_ProcessExec = saved;
  SetCurExec(nullptr);
}

// The flusher's sleeps are counted through the hook that runs before each
// of them: once stopped, it starts at most the one sleep it had already
// decided on and then ends, rather than sleeping out its five seconds.
std::atomic<int> g_flusher_sleeps{0};
uint64_t CountFlusherSleep() { return static_cast<uint64_t>(++g_flusher_sleeps); }

TEST(TraceFlusher, StopsWithinItsSleepAndOnlyRunsWithTracing) {
  TraceOn = 0;
  StartTraceFlusher();
  EXPECT_EQ(TraceFlusherRunning, 0);
  TraceOn = 1;
  TScriptExec* saved = g_ProcessExec;
  g_ProcessExec = nullptr;  // a dump would find no executive
  BeforeBlockHook = CountFlusherSleep;
  StartTraceFlusher();
  EXPECT_EQ(TraceFlusherRunning, 1);
  EXPECT_TRUE(zav_test::Eventually([] { return g_flusher_sleeps.load() >= 1; }));
  EXPECT_EQ(__atomic_load_n(&exec::TraceFlushersLive, __ATOMIC_ACQUIRE), 1);
  StopTraceFlusher();
  const int at_stop = g_flusher_sleeps.load();
  EXPECT_TRUE(zav_test::Eventually(
      [] { return __atomic_load_n(&exec::TraceFlushersLive, __ATOMIC_ACQUIRE) == 0; }));
  EXPECT_LE(g_flusher_sleeps.load() - at_stop, 1);
  BeforeBlockHook = nullptr;
  TraceOn = 0;
  g_ProcessExec = saved;
}

TEST(ScriptThreads, EightMegabyteStacks) {
  const ScriptThreadAttr* attr = GetScriptThreadAttr();
  ASSERT_NE(attr, nullptr);
  EXPECT_EQ(attr->StackSize, 8u << 20);
  EXPECT_EQ(g_ScriptThreadAttrState, 1);
  InitScriptThreadAttr();  // made once
  EXPECT_EQ(GetScriptThreadAttr(), attr);
  // A thread started with them has a stack of that size.
  static std::atomic<uint64_t> size{0};
  static std::atomic<int> done{0};
  ASSERT_EQ(StartScriptThread(
                [](void*) {
                  uint64_t low = 0, high = 0;
                  if (platform_thread_stack_bounds(&low, &high) != 0) size = high - low;
                  done = 1;
                },
                nullptr),
            0);
  EXPECT_TRUE(zav_test::Eventually([] { return done.load() != 0; }));
  EXPECT_GE(size.load(), 8u << 20);
  EXPECT_LT(size.load(), 9u << 20);
}

TEST(ExecLogLock, OnlyItsOwnerReleasesItOnTheFaultPath) {
  g_ExecLog.Lock = 1;
  g_ExecLog.LockOwner = CurThreadId() + 1;
  ReleaseExecLogLockIfOwner();
  EXPECT_EQ(g_ExecLog.Lock, 1u);
  EXPECT_EQ(g_ExecLog.LockOwner, CurThreadId() + 1);
  g_ExecLog.LockOwner = CurThreadId();
  ReleaseExecLogLockIfOwner();
  EXPECT_EQ(g_ExecLog.Lock, 0u);
  EXPECT_EQ(g_ExecLog.LockOwner, 0u);
}

// The fault path of one thread reads the owner while another thread takes
// and gives the lock: the owner word is read and written as an atomic one,
// and the lock ends free with no owner.
TEST(ExecLogLock, TheFaultPathReadsTheOwnerWhileAnotherThreadTakesIt) {
  g_ExecLog.Lock = 0;
  g_ExecLog.LockOwner = 0;
  std::atomic<int> writing{1};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) WriteExecLog(nullptr, 0);  // takes and gives the lock, writes nothing
    writing = 0;
  });
  while (writing.load() != 0) ReleaseExecLogLockIfOwner();  // never this thread's
  writer.join();
  EXPECT_EQ(__atomic_load_n(&g_ExecLog.Lock, __ATOMIC_ACQUIRE), 0u);
  EXPECT_EQ(__atomic_load_n(&g_ExecLog.LockOwner, __ATOMIC_RELAXED), 0u);
}

}  // namespace
