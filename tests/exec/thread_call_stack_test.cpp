// The thread call stack: a cross-module call in generated code, and the
// push and pop on register records.
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/exec/exec_test_util.h"
#include "tests/exec/image_builder.h"
#include "text/text.h"

using namespace zav;
using exec_test::Bytes;
using exec_test::ImageBuilder;

namespace {

uint64_t g_math_table[64];

struct Quiet {
  int64_t saved = EngineQuietFlag;
  Quiet() { EngineQuietFlag = 1; }
  ~Quiet() { EngineQuietFlag = saved; }
};

// What module 1's code saw: FI, ConstBase, ModuleData, code base word,
// ThrStackTop, CurFI.
uint64_t g_seen[6];

#if defined(__aarch64__)
// ldr/str Xt, [Xn, #offset] (an unsigned offset of whole words)
uint32_t A64Word(uint32_t op, uint32_t t, uint32_t n, uint64_t offset) {
  EXPECT_TRUE(offset % 8 == 0 && offset < 8 * 4096) << offset;
  return op | static_cast<uint32_t>(offset / 8) << 10 | n << 5 | t;
}
constexpr uint32_t kLdr = 0xF9400000, kStr = 0xF9000000;
constexpr uint32_t kBlrX9 = 0xD63F0120, kRet = 0xD65F03C0;

// Module 1: stores its view into g_seen. Compiled code's registers: x20
// the function table, x21 the context, x22 the object body, x19 the data.
Bytes CalleeCode() {
  Bytes b;
  b.A64Move(1, reinterpret_cast<uint64_t>(g_seen));  // x1 = g_seen
  b.Words({A64Word(kLdr, 0, 20, 8 * 260),           // ldr x0, [x20, #8 x 260]
           A64Word(kStr, 0, 1, 0),                  // str x0, [x1]
           A64Word(kLdr, 0, 21, 0x1f8),             // ldr x0, [x21, #ConstBase]
           A64Word(kStr, 0, 1, 8),                  // str x0, [x1, #8]
           A64Word(kLdr, 0, 21, 0x1e8),             // ldr x0, [x21, #ModuleData]
           A64Word(kStr, 0, 1, 16),                 // str x0, [x1, #16]
           A64Word(kLdr, 0, 20, 8 * 230),           // ldr x0, [x20, #8 x 230]
           A64Word(kStr, 0, 1, 24),                 // str x0, [x1, #24]
           A64Word(kLdr, 2, 21, 0x2f0),             // ldr x2, [x21, #ExecTable]
           A64Word(kLdr, 0, 2, 0x70),               // ldr x0, [x2, #ThrStackTop]
           A64Word(kStr, 0, 1, 32),                 // str x0, [x1, #32]
           A64Word(kLdr, 0, 21, 0x108),             // ldr x0, [x21, #CurFI]
           A64Word(kStr, 0, 1, 40),                 // str x0, [x1, #40]
           kRet});
  return b;
}

// Module 0: calls the function whose address its data holds at `target`,
// as a method of the object body, between a push and a pop; records its
// ConstBase after the push, the data base the pop hands back and its FI.
Bytes CallerCode(uint64_t body, uint64_t target, uint64_t out) {
  Bytes b;
  b.Words({0xA9BE7BFD,                  // stp x29, x30, [sp, #-32]!
           A64Word(kStr, 22, 31, 16)});  // str x22, [sp, #16]
  b.A64Move(22, body);                  // x22 = body
  for (uint32_t r = 0; r < 5; ++r) b.Words({0xD2800000 | (0x11 + r) << 5 | r});  // mov xr, #0x11 + r
  b.Words({A64Word(kLdr, 9, 20, 8 * 264), kBlrX9});  // ThrCallPush through [x20 + 8 x 264]
  for (uint32_t r = 0; r < 5; ++r) b.Words({A64Word(kStr, r, 19, out + 24 + 8 * r)});  // str xr, [x19, #out + ...]
  b.Words({A64Word(kLdr, 9, 21, 0x1f8),              // ldr x9, [x21, #ConstBase]
           A64Word(kStr, 9, 19, out),                // str x9, [x19, #out]
           A64Word(kLdr, 9, 19, target), kBlrX9,     // blr [x19 + target]
           A64Word(kLdr, 9, 20, 8 * 263), kBlrX9,    // ThrCallPop through [x20 + 8 x 263]
           A64Word(kStr, 0, 19, out + 8),            // str x0, [x19, #out + 8]
           A64Word(kLdr, 9, 20, 8 * 260),            // ldr x9, [x20, #8 x 260]
           A64Word(kStr, 9, 19, out + 16),           // str x9, [x19, #out + 16]
           A64Word(kLdr, 22, 31, 16),                // ldr x22, [sp, #16]
           0xA8C27BFD,                               // ldp x29, x30, [sp], #32
           kRet});
  return b;
}
#else
// Module 1: stores its view into g_seen.
Bytes CalleeCode() {
  Bytes b;
  b.Raw({0x48, 0xB9}).U64(reinterpret_cast<uint64_t>(g_seen));  // mov rcx, g_seen
  b.Raw({0x49, 0x8B, 0x84, 0x24}).U32(8 * 260);               // mov rax, [r12 + 8 x 260]
  b.Raw({0x48, 0x89, 0x01});                                  // mov [rcx], rax
  b.Raw({0x49, 0x8B, 0x85}).U32(0x1f8);                       // mov rax, [r13 + ConstBase]
  b.Raw({0x48, 0x89, 0x41, 0x08});                            // mov [rcx + 8], rax
  b.Raw({0x49, 0x8B, 0x85}).U32(0x1e8);                       // mov rax, [r13 + ModuleData]
  b.Raw({0x48, 0x89, 0x41, 0x10});                            // mov [rcx + 16], rax
  b.Raw({0x49, 0x8B, 0x84, 0x24}).U32(8 * 230);               // mov rax, [r12 + 8 x 230]
  b.Raw({0x48, 0x89, 0x41, 0x18});                            // mov [rcx + 24], rax
  b.Raw({0x49, 0x8B, 0x95}).U32(0x2f0);                       // mov rdx, [r13 + ExecTable]
  b.Raw({0x48, 0x8B, 0x42, 0x70});                            // mov rax, [rdx + ThrStackTop]
  b.Raw({0x48, 0x89, 0x41, 0x20});                            // mov [rcx + 32], rax
  b.Raw({0x49, 0x8B, 0x85}).U32(0x108);                       // mov rax, [r13 + CurFI]
  b.Raw({0x48, 0x89, 0x41, 0x28});                            // mov [rcx + 40], rax
  b.Raw({0xC3});                                              // ret
  return b;
}

// Module 0: calls the function whose address its data holds at `target`,
// as a method of the object body, between a push and a pop; records its
// ConstBase after the push, the data base the pop hands back and its FI.
Bytes CallerCode(uint64_t body, uint64_t target, uint64_t out) {
  Bytes b;
  b.Raw({0x41, 0x56});                                        // push r14
  b.Raw({0x49, 0xBE}).U64(body);                              // mov r14, body
  b.Raw({0xBF}).U32(0x11);                                    // mov edi, 0x11
  b.Raw({0xBE}).U32(0x12);                                    // mov esi, 0x12
  b.Raw({0xBA}).U32(0x13);                                    // mov edx, 0x13
  b.Raw({0xB9}).U32(0x14);                                    // mov ecx, 0x14
  b.Raw({0x41, 0xB8}).U32(0x15);                              // mov r8d, 0x15
  b.Raw({0x41, 0xFF, 0x94, 0x24}).U32(8 * 264);               // call [r12 + 8 x 264] ThrCallPush
  b.Raw({0x48, 0x89, 0xBB}).U32(out + 24);                    // mov [rbx + out + 24], rdi
  b.Raw({0x48, 0x89, 0xB3}).U32(out + 32);                    // mov [rbx + out + 32], rsi
  b.Raw({0x48, 0x89, 0x93}).U32(out + 40);                    // mov [rbx + out + 40], rdx
  b.Raw({0x48, 0x89, 0x8B}).U32(out + 48);                    // mov [rbx + out + 48], rcx
  b.Raw({0x4C, 0x89, 0x83}).U32(out + 56);                    // mov [rbx + out + 56], r8
  b.Raw({0x49, 0x8B, 0x85}).U32(0x1f8);                       // mov rax, [r13 + ConstBase]
  b.Raw({0x48, 0x89, 0x83}).U32(out);                         // mov [rbx + out], rax
  b.Raw({0x48, 0x8B, 0x83}).U32(target);                      // mov rax, [rbx + target]
  b.Raw({0xFF, 0xD0});                                        // call rax
  b.Raw({0x41, 0xFF, 0x94, 0x24}).U32(8 * 263);               // call [r12 + 8 x 263] ThrCallPop
  b.Raw({0x48, 0x89, 0x83}).U32(out + 8);                     // mov [rbx + out + 8], rax
  b.Raw({0x49, 0x8B, 0x84, 0x24}).U32(8 * 260);               // mov rax, [r12 + 8 x 260]
  b.Raw({0x48, 0x89, 0x83}).U32(out + 16);                    // mov [rbx + out + 16], rax
  b.Raw({0x41, 0x5E});                                        // pop r14
  b.Raw({0xC3});                                              // ret
  return b;
}
#endif

TEST(ThreadCallStack, CrossModuleCallSwitchesAndRestoresTheModuleContext) {
  Quiet quiet;
  TScriptExec* exec = exec_test::NewQuietExec();
  exec->InitMathTable(g_math_table);
  static uint64_t body[5];

  ImageBuilder b0;
  b0.Set(kImageGlobDataSizeAt, 32);
  const uint64_t target = b0.Reserve(8);
  const uint64_t out = b0.Reserve(64);
  b0.Code(CallerCode(reinterpret_cast<uint64_t>(body), target, out));
  const uint64_t image0 = b0.Build();

  ImageBuilder b1;
  b1.Set(kImageGlobDataSizeAt, 48);
  b1.Code(CalleeCode());
  const uint64_t image1 = b1.Build();

  ASSERT_EQ(exec->SetMainModule(image0, "caller", 1), 1u);
  ASSERT_EQ(exec->AddModule(image1, "callee", 1), 1u);
  const ModuleRecord& m0 = exec->ModuleTable[0];
  const ModuleRecord& m1 = exec->ModuleTable[1];
  reinterpret_cast<uint64_t*>(m1.globals)[2] = 0x6161;
  EXPECT_EQ(exec->RunModule(1), 1u);  // module 1 gets its function table
  ASSERT_NE(m1.funcTable, nullptr);
  body[3] = reinterpret_cast<uint64_t>(m1.funcTable);  // the object's class lives in module 1
  *reinterpret_cast<uint64_t*>(m0.data + target) = m1.codeBase;
  std::memset(g_seen, 0, sizeof g_seen);

  EXPECT_EQ(exec->RunModule(0), 1u);
  const uint64_t module_data = exec->GetThreadModuleData(CurThreadId(), 1);
  EXPECT_EQ(g_seen[0], 1u);               // the callee ran as module 1
  EXPECT_EQ(g_seen[1], m1.data);
  EXPECT_EQ(g_seen[2], module_data);      // its per-thread copy of the globals
  EXPECT_EQ(reinterpret_cast<const uint64_t*>(module_data)[2], 0x6161u);
  EXPECT_EQ(g_seen[3], m1.codeBase);
  EXPECT_EQ(g_seen[4], kThrFrameBytes);   // one frame pushed
  EXPECT_EQ(g_seen[5], 1u);
  const auto* o = reinterpret_cast<const uint64_t*>(m0.data + out);
  EXPECT_EQ(o[0], m1.data);               // after the push, before the call
  EXPECT_EQ(o[1], m0.data);               // the pop handed the data base back
  EXPECT_EQ(o[2], 0u);                    // and the module index
  for (int i = 0; i < 5; ++i) EXPECT_EQ(o[3 + i], 0x11u + i) << "argument register " << i;
  ExecTableBlock* g = ExecThreadGlobals();
  EXPECT_EQ(g->ThrStackTop, 0u);
  EXPECT_NE(g->ThrStackBuf, 0u);
  EXPECT_EQ(g->ThrStackCap, kThrStackCapacity);
  EXPECT_EQ(m0.funcTable->ModuleFI, 0u);
  EXPECT_EQ(m0.funcTable->ModuleCodeBase, m0.codeBase);
  EXPECT_EQ(m0.funcTable->ModuleDataBase, m0.data);
  SetCurExec(nullptr);
}

// A register record over a private table and context of module 0 of an
// executive with two modules, on the calling thread.
struct PushFixture {
  TScriptExec* exec = exec_test::NewQuietExec();
  ExecFuncTable* table = nullptr;
  alignas(16) uint8_t context[kExecContextBytes] = {};
  ThrCallRegs regs = {};
  ThreadContext* tc() { return reinterpret_cast<ThreadContext*>(context); }

  PushFixture() {
    for (int i = 0; i < 2; ++i) {
      ImageBuilder b;
      b.Set(kImageGlobDataSizeAt, 16);
      b.Code(Bytes().Raw({0xC3}));
      Quiet quiet;
      if (i == 0)
        EXPECT_EQ(exec->SetMainModule(b.Build(), "zero", 1), 1u);
      else
        EXPECT_EQ(exec->AddModule(b.Build(), "one", 1), 1u);
    }
    exec->ModuleTable[1].funcTable = AllocExecFuncTable(1);
    exec->ModuleTable[1].funcTable->ModuleFI = 1;
    table = exec->ModuleTable[0].funcTable;
    table->ModuleFI = 0;
    table->ActiveFrame = 0xF0;
    table->ExtLocData = 0xE0;
    tc()->ModuleData = 0xD0;
    tc()->ConstBase = exec->ModuleTable[0].data;
    tc()->FptPtr = 0xC0;
    tc()->FrameLink = 0xB0;
    tc()->CodeBase = exec->ModuleTable[0].codeBase;
    regs = {reinterpret_cast<uint64_t>(table), reinterpret_cast<uint64_t>(context), 0, 0x99};
    SetCurExec(exec);
  }
};

TEST(ThreadCallStack, PendingTargetSwitchesAndThePopRestores) {
  exec_test::OnThread([] {
    PushFixture f;
    ExecTableBlock* g = ExecThreadGlobals();
    // Within the module and before any switch: nothing is pushed.
    ThrCallPushRegs(&f.regs);
    EXPECT_EQ(g->ThrStackBuf, 0u);
    g->PendingTargetFI = 0;  // the caller's own module: consumed, no switch
    ThrCallPushRegs(&f.regs);
    EXPECT_EQ(g->PendingTargetFI, -1);
    EXPECT_EQ(g->ThrStackBuf, 0u);

    g->PendingTargetFI = 1;
    f.table->PushMark = 5;
    f.tc()->PendingVirtualSlot = 3;
    ThrCallPushRegs(&f.regs);
    EXPECT_EQ(g->PendingTargetFI, -1);
    ASSERT_NE(g->ThrStackBuf, 0u);
    EXPECT_EQ(g->ThrStackTop, 80u);
    const ModuleRecord& m1 = f.exec->ModuleTable[1];
    EXPECT_EQ(f.table->ModuleFI, 1u);
    EXPECT_EQ(f.table->ModuleDataBase, m1.data);
    EXPECT_EQ(f.table->ModuleCodeBase, m1.codeBase);
    EXPECT_EQ(f.table->ExtLocData, m1.extLocData);
    EXPECT_EQ(f.table->ActiveFrame, 0xF0u);  // a switch leaves the frame
    EXPECT_EQ(f.table->PushMark, 0u);
    EXPECT_EQ(f.tc()->PendingVirtualSlot, 0u);
    EXPECT_EQ(f.tc()->ConstBase, m1.data);
    EXPECT_EQ(f.tc()->CodeBase, m1.codeBase);
    EXPECT_EQ(f.tc()->CurFI, 1u);
    EXPECT_EQ(g->CurModuleFI, 1u);
    EXPECT_EQ(f.tc()->ModuleData, f.exec->GetThreadModuleData(CurThreadId(), 1));
    EXPECT_EQ(f.regs.database, 0x99u);  // handed back unchanged

    // A call within module 1 now pushes a frame of kind 1 ...
    ThrCallPushRegs(&f.regs);
    EXPECT_EQ(g->ThrStackTop, 160u);
    // ... whose pop restores nothing but hands back the data base.
    f.regs.database = 0;
    ThrCallPopRegs(&f.regs);
    EXPECT_EQ(g->ThrStackTop, 80u);
    EXPECT_EQ(f.table->ModuleFI, 1u);
    EXPECT_EQ(f.regs.database, m1.data);

    f.table->ActiveFrame = 0x1F0;
    f.tc()->FptPtr = 0x1C0;
    ThrCallPopRegs(&f.regs);
    EXPECT_EQ(g->ThrStackTop, 0u);
    const ModuleRecord& m0 = f.exec->ModuleTable[0];
    EXPECT_EQ(f.table->ModuleFI, 0u);
    EXPECT_EQ(g->CurModuleFI, 0u);
    EXPECT_EQ(f.table->ModuleDataBase, m0.data);
    EXPECT_EQ(f.table->ModuleCodeBase, m0.codeBase);
    EXPECT_EQ(f.table->ExtLocData, 0xE0u);
    EXPECT_EQ(f.table->ActiveFrame, 0xF0u);
    EXPECT_EQ(f.tc()->ModuleData, 0xD0u);
    EXPECT_EQ(f.tc()->FptPtr, 0xC0u);
    EXPECT_EQ(f.tc()->FrameLink, 0xB0u);
    EXPECT_EQ(f.tc()->CurFI, 0u);
    EXPECT_EQ(f.regs.database, m0.data);
    EXPECT_EQ(f.tc()->Result, m0.data);
    // A pop on an empty stack only hands back the data base.
    f.tc()->ConstBase = 0x4321;
    ThrCallPopRegs(&f.regs);
    EXPECT_EQ(f.regs.database, 0x4321u);
    SetCurExec(nullptr);
  });
}

TEST(ThreadCallStack, PopOnAThreadThatNeverSwitched) {
  exec_test::OnThread([] {
    alignas(16) uint8_t context[kExecContextBytes] = {};
    auto* tc = reinterpret_cast<ThreadContext*>(context);
    tc->ConstBase = 0x8888;
    ExecFuncTable table = {};
    ThrCallRegs regs = {reinterpret_cast<uint64_t>(&table), reinterpret_cast<uint64_t>(tc), 0, 1};
    ThrCallPopRegs(&regs);
    EXPECT_EQ(regs.database, 0x8888u);
    EXPECT_EQ(ExecThreadGlobals()->ThrStackBuf, 0u);
  });
}

TEST(ThreadCallStack, ObjectsAndVirtualSlotsChooseTheTarget) {
  exec_test::OnThread([] {
    PushFixture f;
    ExecTableBlock* g = ExecThreadGlobals();
    // A virtual call whose slot names the caller's module, on an object of
    // the caller's module: no switch.
    static uint64_t owners[2] = {1, 0};
    static uint64_t info[4] = {0, 0, 0, reinterpret_cast<uint64_t>(owners)};
    static uint64_t body[5];
    body[3] = reinterpret_cast<uint64_t>(f.table);
    body[4] = reinterpret_cast<uint64_t>(info);
    f.regs.body = reinterpret_cast<uint64_t>(body);
    f.tc()->PendingVirtualSlot = 2;
    ThrCallPushRegs(&f.regs);
    EXPECT_EQ(g->ThrStackBuf, 0u);
    EXPECT_EQ(f.table->ModuleFI, 0u);
    // Slot 1 names module 1: a switch.
    f.tc()->PendingVirtualSlot = 1;
    ThrCallPushRegs(&f.regs);
    EXPECT_EQ(g->ThrStackTop, 80u);
    EXPECT_EQ(f.table->ModuleFI, 1u);
    EXPECT_EQ(f.regs.body, reinterpret_cast<uint64_t>(body));
    ThrCallPopRegs(&f.regs);
    EXPECT_EQ(f.table->ModuleFI, 0u);

    // A freed table in the object: reported, no switch.
    body[3] = 0xFDFDFDFD00001000ull;
    f.tc()->PendingVirtualSlot = 0;
    const std::string err = exec_test::Capture(2, [&] { ThrCallPushRegs(&f.regs); });
    char expected[160];
    std::snprintf(expected, sizeof expected, "ThrCallPush: ObjExTable=%p is FREED! r14=%p Body[3]=%p\n",
                  reinterpret_cast<void*>(body[3]), static_cast<void*>(body), reinterpret_cast<void*>(body[3]));
    EXPECT_EQ(err, expected);
    EXPECT_EQ(f.table->ModuleFI, 0u);
    EXPECT_EQ(g->ThrStackTop, 80u);  // a frame of kind 1, the buffer exists
    ThrCallPopRegs(&f.regs);
    SetCurExec(nullptr);
  });
}

// What a thread's execTable block holds of its own goes back when the
// thread ends: the next thread that takes the slot starts from the
// template, so anything left would be lost, a few hundred bytes to 32 KB
// for every thread a long-running process starts. Threads one after
// another each take one kind of block; the page allocator's count does not
// grow with their number.
TEST(ThreadEnd, GivesBackWhatItsBlockHeld) {
  PushFixture f;  // two modules, for a call that switches
  SetCurExec(nullptr);
  struct Row {
    const char* what;
    std::function<void()> take;
  };
  const Row rows[] = {
      {"the work block", [] { EXPECT_NE(EnsureThreadWorkBlock(), 0u); }},
      {"the call-stack buffer",
       [&f] {
         SetCurExec(f.exec);
         ExecThreadGlobals()->PendingTargetFI = 1;
         ThrCallPushRegs(&f.regs);
         EXPECT_NE(ExecThreadGlobals()->ThrStackBuf, 0u);
         ThrCallPopRegs(&f.regs);
         SetCurExec(nullptr);
       }},
      {"the array scratch block", [] { EXPECT_EQ(ArrScratchBlock(60)->Capacity, 60u); }},
  };
  constexpr int kThreads = 48;
  for (const bool slotsTaken : {false, true}) {
    // Odd tokens hold every free slot: the threads keep blocks of their own.
    std::vector<uint64_t> held;
    if (slotsTaken) {
      for (uint64_t token = 0x5A5A0001; ExecReserveThreadContext(token) != 0; token += 2) held.push_back(token);
      ASSERT_FALSE(held.empty());
    }
    for (const Row& row : rows) {
      exec_test::OnThread(row.take);  // the heap's first blocks of the kind
      const auto before = static_cast<int64_t>(__atomic_load_n(&PgAllocated, __ATOMIC_RELAXED));
      for (int i = 0; i < kThreads; ++i) exec_test::OnThread(row.take);
      const auto grown = static_cast<int64_t>(__atomic_load_n(&PgAllocated, __ATOMIC_RELAXED)) - before;
      EXPECT_LE(grown, 2) << row.what << " of " << kThreads << " ended threads"
                          << (slotsTaken ? ", no free slot" : "");
    }
    for (uint64_t token : held) ExecDropReservedContext(token);
  }
}

TEST(ThreadCallStackDeathTest, The103rdFrameOverflows) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto overflow = [](int frames) {
    dup2(2, 1);
    PushFixture f;
    ExecThreadGlobals()->PendingTargetFI = 1;
    ThrCallPushRegs(&f.regs);  // the buffer exists from here on
    for (int i = 1; i < frames; ++i) ThrCallPushRegs(&f.regs);
    _exit(ExecThreadGlobals()->ThrStackTop == static_cast<uint64_t>(frames) * 80 ? 7 : 8);
  };
  EXPECT_EXIT(overflow(102), testing::ExitedWithCode(7), "");
  EXPECT_EXIT(overflow(103), testing::ExitedWithCode(1), "ThrStack overflow\n");
}

}  // namespace
