// The per-thread execTable block, the current executive, the readers of the
// native entry frame, the script site and CallWithFuncTable.
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/exec/exec_test_util.h"

using namespace zav;

extern "C" uint64_t ExecProbeSeen[15];
extern "C" void ExecTestProbe();

namespace {

TEST(ExecTable, EachThreadGetsABlockFromTheTemplate) {
  std::set<ExecTableBlock*> blocks;
  for (int i = 0; i < 3; ++i) {
    exec_test::OnThread([&] {
      ExecTableBlock* g = ExecThreadGlobals();
      EXPECT_EQ(g, ExecThreadGlobals());
      EXPECT_EQ(platform_current_tc()->ExecTable, reinterpret_cast<uint64_t>(g));
      EXPECT_EQ(platform_thread_globals(), reinterpret_cast<uint64_t>(g));
      EXPECT_EQ(g->PendingTargetFI, -1);
      EXPECT_EQ(g->CurExec, 0u);
      EXPECT_EQ(g->ExecSemHeld, 0u);
      EXPECT_EQ(g->TryDepth, 0u);
      blocks.insert(g);
    });
  }
  EXPECT_EQ(ExecTableTemplate.PendingTargetFI, -1);
  EXPECT_EQ(ExecTableTemplate.IsWorkerThread, -1);
  const auto* words = reinterpret_cast<const uint64_t*>(&ExecTableTemplate);
  for (uint64_t way = 0; way < 8; ++way) EXPECT_EQ(ExecTableTemplate.ArrAloneNums[way], ArrAloneNoEntry(way));
  constexpr uint64_t kNums = offsetof(ExecTableBlock, ArrAloneNums) / 8;
  for (uint64_t w = 0; w < kExecTableBytes / 8; ++w) {
    if (w != offsetof(ExecTableBlock, PendingTargetFI) / 8 &&
        w != offsetof(ExecTableBlock, IsWorkerThread) / 8 && (w < kNums || w >= kNums + 8)) {
      ASSERT_EQ(words[w], 0u) << w;
    }
  }
}

// A slot's block is the template word for word, the first time and when
// an ended thread's slot, written over, is taken again.
TEST(ExecTable, AReusedSlotsBlockIsTheTemplateAgain) {
  ExecTableBlock* first = nullptr;
  exec_test::OnThread([&] {
    ExecTableBlock* g = ExecThreadGlobals();
    EXPECT_EQ(std::memcmp(g, &ExecTableTemplate, sizeof(ExecTableBlock)), 0);
    // The far words: the thread's own end still reads the first ones.
    constexpr uint64_t kFrom = sizeof(ExecTableBlock) / 2;
    std::memset(reinterpret_cast<char*>(g) + kFrom, 0x5A, sizeof(ExecTableBlock) - kFrom);
    first = g;
  });
  for (int i = 0; i < 2; ++i) {
    exec_test::OnThread([&] {
      ExecTableBlock* g = ExecThreadGlobals();
      if (g == first) first = nullptr;  // the ended thread's slot came back
      EXPECT_EQ(std::memcmp(g, &ExecTableTemplate, sizeof(ExecTableBlock)), 0);
    });
  }
  EXPECT_EQ(first, nullptr);
}

TEST(ExecTable, AContextsOwnBlockIsUsed) {
  exec_test::OnThread([] {
    static ExecTableBlock block;
    ExecTableReset(&block);
    block.CurModuleFI = 4;
    alignas(16) static uint8_t bytes[kThreadContextBytes];
    auto* tc = reinterpret_cast<ThreadContext*>(bytes);
    tc->ExecTable = reinterpret_cast<uint64_t>(&block);
    platform_set_current_tc(tc);
    EXPECT_EQ(ExecThreadGlobals(), &block);
    EXPECT_EQ(ExecThreadGlobals()->CurModuleFI, 4u);
    platform_set_current_tc(nullptr);
  });
}

TEST(ExecTable, CurrentExecutiveIsPerThread) {
  TScriptExec* exec = exec_test::NewQuietExec();
  SetCurExec(exec);
  EXPECT_EQ(GetCurExec(), exec);
  exec_test::OnThread([] { EXPECT_EQ(GetCurExec(), nullptr); });
  EXPECT_EQ(ExecThreadGlobals()->CurExec, reinterpret_cast<uint64_t>(exec));
  SetCurExec(nullptr);
}

TEST(EntryFrame, NoEntryActive) {
  exec_test::OnThread([] {
    EXPECT_EQ(GetEntryReturnAddress(), 0u);
    EXPECT_EQ(GetEntryCallerContext(), platform_current_tc());
    EXPECT_EQ(GetEntryArgs(), nullptr);
  });
}

TEST(EntryFrame, ReadsTheInnermostFrame) {
  exec_test::OnThread([] {
    ThreadContext* tc = platform_current_tc();
    alignas(16) static uint8_t caller[kExecContextBytes];
    NativeEntryFrame frame = {};
    frame.ReturnAddress = 0x401234;
    frame.CallerContext = reinterpret_cast<uint64_t>(caller);
    frame.SavedR13 = 0x5A5A;  // a C++ caller's register, never followed
    frame.StackArgs[0] = 99;
    tc->EntryFrame = reinterpret_cast<uint64_t>(&frame);
    EXPECT_EQ(GetEntryReturnAddress(), 0x401234u);
    EXPECT_EQ(GetEntryCallerContext(), reinterpret_cast<ThreadContext*>(caller));
    ASSERT_EQ(GetEntryArgs(), frame.StackArgs);
    EXPECT_EQ(GetEntryArgs()[0], 99u);
    // A native caller without a context of its own: the thread's is named.
    frame.CallerContext = 0;
    EXPECT_EQ(GetEntryCallerContext(), tc);
    tc->EntryFrame = 0;
  });
}

TEST(SiteInfo, UnsetAndSet) {
  exec_test::OnThread([] {
    const char* source = "x";
    uint64_t offset = 1, index = 1;
    EXPECT_EQ(GetExecSiteInfo(&source, &offset, &index), 0u);
    EXPECT_STREQ(source, "");
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(index, 0u);
    ExecTableBlock* g = ExecThreadGlobals();
    g->SiteSource = reinterpret_cast<uint64_t>("page.zav");
    g->SiteCodeOff = 0x120;
    g->SiteFI = 2;
    GetExecSiteInfo(&source, &offset, &index);
    EXPECT_STREQ(source, "page.zav");
    EXPECT_EQ(offset, 0x120u);
    EXPECT_EQ(index, 2u);
    GetExecSiteInfo(nullptr, nullptr, nullptr);
  });
}

TEST(CallWithFuncTable, RegistersAndTheArgumentBlock) {
  ExecFuncTable table = {};
  const uint64_t result =
      CallWithFuncTable(reinterpret_cast<uint64_t>(&ExecTestProbe), &table, 10, 11, 12, 13, 14, 15);
  EXPECT_EQ(result, 0x5A5Au);
  EXPECT_EQ(ExecProbeSeen[0], reinterpret_cast<uint64_t>(&table));
  EXPECT_EQ(ExecProbeSeen[1], reinterpret_cast<uint64_t>(platform_current_tc()));
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(ExecProbeSeen[2 + i], 10u + i) << "register " << i;
    EXPECT_EQ(ExecProbeSeen[8 + i], 10u + i) << "stack word " << i;
  }
  EXPECT_EQ(ExecProbeSeen[14], 8u);  // entered as after an aligned call
}

}  // namespace
