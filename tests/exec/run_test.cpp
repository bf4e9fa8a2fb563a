// Running linked modules: the hand-built image that prints through the
// print service, ExecLLIntel's set-up and restoring, the thread checks, the
// run of a module and the call family.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/exec/exec_test_util.h"
#include "tests/exec/image_builder.h"
#include "text/text.h"

using namespace zav;
using exec_test::Bytes;
using exec_test::ImageBuilder;

namespace {

uint64_t g_math_table[64];

TScriptExec* NewRunExec() {
  TScriptExec* exec = exec_test::NewQuietExec();
  exec->InitMathTable(g_math_table);
  return exec;
}

struct Quiet {
  int64_t saved = EngineQuietFlag;
  Quiet() { EngineQuietFlag = 1; }
  ~Quiet() { EngineQuietFlag = saved; }
};

// The code of these images is the host's, as the compiler makes it for
// this machine, with compiled code's registers: the function table (r12,
// x20), the thread context (r13, x21), the frame (rbp, x22) and the data
// base (rbx, x19). On AArch64 a function that calls out keeps x30 in a
// frame record of its own (CallsStart, CallsReturn).
#if defined(__aarch64__)
Bytes CallsStart() { return Bytes().Words({0xA9BF7BFD}); }             // stp x29, x30, [sp, #-16]!
Bytes CallsReturn() { return Bytes().Words({0xA8C17BFD, 0xD65F03C0}); }  // ldp x29, x30, [sp], #16; ret
// x0 = x19 + the string value's offset; x1 = 7; x2 = 0;
// x9 = [x20 + 8 x 225] (the service table); blr [x9 + 24] (PrintValue)
Bytes PrintStringAt(uint64_t data_offset) {
  EXPECT_LT(data_offset + 8, 0x10000u);
  return Bytes().Words({static_cast<uint32_t>(0xD2800000 | (data_offset + 8) << 5),  // movz x0, #offset
                        0x8B000260,   // add x0, x19, x0
                        0xD28000E1,   // mov x1, #7
                        0xD2800002,   // mov x2, #0
                        0xF9438689,   // ldr x9, [x20, #1800]
                        0xF9400D29,   // ldr x9, [x9, #24]
                        0xD63F0120}); // blr x9
}
#else
Bytes CallsStart() { return Bytes(); }
Bytes CallsReturn() { return Bytes().Raw({0xC3}); }  // ret
// lea rdi, [rbx + disp32]; mov esi, 7; xor edx, edx;
// mov rax, [r12 + 8 x 225] (the service table); call [rax + 24] (PrintValue)
Bytes PrintStringAt(uint64_t data_offset) {
  Bytes b;
  b.Raw({0x48, 0x8D, 0xBB}).U32(data_offset + 8);     // lea rdi, [rbx + disp32]
  b.Raw({0xBE, 0x07, 0x00, 0x00, 0x00});              // mov esi, 7
  b.Raw({0x31, 0xD2});                                // xor edx, edx
  b.Raw({0x49, 0x8B, 0x84, 0x24}).U32(8 * 225);       // mov rax, [r12 + 0x708]
  b.Raw({0xFF, 0x50, 0x18});                          // call [rax + 24]
  return b;
}
#endif

TEST(Run, HandBuiltImagePrintsItsTextThroughPrintValue) {
  Quiet quiet;
  ImageBuilder b;
  const uint64_t hello = b.String("Hello from a hand-built image\n");
  const uint64_t bye = b.String("and goodbye\n");
  Bytes code = CallsStart();
  code.Append(PrintStringAt(hello));
  code.Append(PrintStringAt(bye));
  code.Append(CallsReturn());
  b.Code(code);
  const uint64_t image = b.Build();
  TScriptExec* exec = NewRunExec();
  std::string out = exec_test::Capture(1, [&] {
    EXPECT_EQ(exec->SetMainModule(image, "hello.zav", 1), 1u);
    EXPECT_EQ(exec->RunModule(0), 1u);
  });
  EXPECT_EQ(out, "Hello from a hand-built image\nand goodbye\n");
}


// Stores the run's view into the context's result area (byte 24 on):
// word 229, word 266, word 227, the frame, the data base, the table, word 259.
Bytes ReportRunWords() {
  Bytes b;
#if defined(__aarch64__)
  b.Words({0xF9439689,   // ldr x9, [x20, #8 x 229]
           0xF9000EA9,   // str x9, [x21, #0x18]
           0xF9442A89,   // ldr x9, [x20, #8 x 266]
           0xF90012A9,   // str x9, [x21, #0x20]
           0xF9438E89,   // ldr x9, [x20, #8 x 227]
           0xF90016A9,   // str x9, [x21, #0x28]
           0xF9001AB6,   // str x22, [x21, #0x30]
           0xF9001EB3,   // str x19, [x21, #0x38]
           0xF90022B4,   // str x20, [x21, #0x40]
           0xF9440E89,   // ldr x9, [x20, #8 x 259]
           0xF90026A9,   // str x9, [x21, #0x48]
           0xD65F03C0}); // ret
#else
  b.Raw({0x49, 0x8B, 0x84, 0x24}).U32(8 * 229);  // mov rax, [r12 + 8 x 229]
  b.Raw({0x49, 0x89, 0x45, 0x18});               // mov [r13 + 0x18], rax
  b.Raw({0x49, 0x8B, 0x84, 0x24}).U32(8 * 266);  // mov rax, [r12 + 8 x 266]
  b.Raw({0x49, 0x89, 0x45, 0x20});               // mov [r13 + 0x20], rax
  b.Raw({0x49, 0x8B, 0x84, 0x24}).U32(8 * 227);  // mov rax, [r12 + 8 x 227]
  b.Raw({0x49, 0x89, 0x45, 0x28});               // mov [r13 + 0x28], rax
  b.Raw({0x49, 0x89, 0x6D, 0x30});               // mov [r13 + 0x30], rbp
  b.Raw({0x49, 0x89, 0x5D, 0x38});               // mov [r13 + 0x38], rbx
  b.Raw({0x4D, 0x89, 0x65, 0x40});               // mov [r13 + 0x40], r12
  b.Raw({0x49, 0x8B, 0x84, 0x24}).U32(8 * 259);  // mov rax, [r12 + 8 x 259]
  b.Raw({0x49, 0x89, 0x45, 0x48});               // mov [r13 + 0x48], rax
  b.Raw({0xC3});                                 // ret
#endif
  return b;
}

struct RunModuleFixture {
  TScriptExec* exec = NewRunExec();
  uint64_t image = 0;
  uint64_t report = 0;  // descriptor of the reporting function
  explicit RunModuleFixture(uint64_t glob_size = 64, const Bytes& code = ReportRunWords()) {
    ImageBuilder b;
    b.Set(kImageGlobDataSizeAt, glob_size);
    const uint64_t offset = b.Code(code);
    report = b.Function(static_cast<int64_t>(offset), 16, 8, 56);
    b.Directory({{"report", report}, {"main", b.Function(0, 0, 0, -1)}});
    image = b.Build();
    report += image;
    Quiet quiet;
    EXPECT_EQ(exec->SetMainModule(image, "run.zav", 1), 1u);
  }
  ~RunModuleFixture() { SetCurExec(nullptr); }
  const FuncDescriptor* Report() const { return reinterpret_cast<const FuncDescriptor*>(report); }
};

TEST(ExecLLIntel, RunWordsHoldTheCallsDataAndComeBackAfterwards) {
  Quiet quiet;
  RunModuleFixture f;
  ModuleRecord& m = f.exec->ModuleTable[0];
  ExecFuncTable* t = m.funcTable;
  ExecTableBlock* g = ExecThreadGlobals();
  t->ActiveFrame = 0xAAA;
  t->RunWord = 0xBBB;
  t->RunContext = 0xCCC;
  g->CurFuncTable = 0xDDD;
  g->CurModuleFI = 5;
  g->CurExec = 0xEEE;
  f.exec->CallObject = 0x4242;
  uint64_t frame[4] = {1, 2, 0, 4};
  const uint64_t module_data = 0x5150;
  ThreadContext* tc = f.exec->ExecLLIntel(0x5B5B, f.Report()->CodeOffset, reinterpret_cast<uint64_t>(frame),
                                          module_data, 0);
  f.exec->CallObject = 0;
  ASSERT_NE(tc, nullptr);
  const uint64_t* seen = &tc->Result;
  EXPECT_EQ(seen[0], module_data);              // word 229: the call's module data
  EXPECT_EQ(seen[1], reinterpret_cast<uint64_t>(tc));  // word 266: the new context
  EXPECT_EQ(seen[2], reinterpret_cast<uint64_t>(frame));
  EXPECT_EQ(seen[3], reinterpret_cast<uint64_t>(frame));  // rbp, the frame
  EXPECT_EQ(seen[4], m.data);                   // rbx, the data base
  EXPECT_EQ(seen[5], reinterpret_cast<uint64_t>(t));
  EXPECT_EQ(seen[6], 0x4242u);                  // word 259, the call object
  EXPECT_EQ(frame[2], 0x4242u);
  // The new context.
  EXPECT_EQ(tc->ModuleData, module_data);
  EXPECT_EQ(tc->ConstBase, m.data);
  EXPECT_EQ(tc->CodeBase, m.codeBase);
  EXPECT_EQ(tc->FuncTable, reinterpret_cast<uint64_t>(t));
  EXPECT_EQ(tc->ExecTable, reinterpret_cast<uint64_t>(g));
  EXPECT_EQ(tc->StackDataRec, 0x5B5Bu);
  EXPECT_EQ(tc->EntryExec, reinterpret_cast<uint64_t>(f.exec));
  EXPECT_EQ(tc->OwnerTid, CurThreadId());
  EXPECT_EQ(tc->SelfPtr, reinterpret_cast<uint64_t>(tc));
  EXPECT_EQ(tc->FptSize, kFptMinSize);
  EXPECT_EQ(tc->ExtLocSize, kExtLocMinSize);
  EXPECT_NE(tc->ThreadWorkBlock, 0u);
  EXPECT_EQ(t->StackBlock, 0x5B5Bu);
  EXPECT_EQ(t->MathTable, reinterpret_cast<uint64_t>(g_math_table));
  EXPECT_EQ(t->ExtLocData, m.extLocData);
  // What the run changed of the caller's view is back.
  EXPECT_EQ(t->ActiveFrame, 0xAAAu);
  EXPECT_EQ(t->RunWord, 0xBBBu);
  EXPECT_EQ(t->RunContext, 0xCCCu);
  EXPECT_EQ(g->CurFuncTable, 0xDDDu);
  EXPECT_EQ(g->CurModuleFI, 5u);
  EXPECT_EQ(g->CurExec, 0xEEEu);
  ReleaseContextTables(tc);
  g->CurExec = 0;
}

// The call makes its executive current and gives the caller's back: the
// thread's one-thread cell entries, noted under the executive current
// before each write, go at both (the called code finds none of the
// caller's, the caller none of the call's).
bool g_EntryInCall = false;
bool AnyEntry(const ExecTableBlock* g) {
  for (uint64_t way = 0; way < 8; ++way)
    if (g->ArrAloneNums[way] != ArrAloneNoEntry(way)) return true;
  return false;
}
void PlantEntry(ExecTableBlock* g) {
  g->ArrAloneNums[5] = 5;
  g->ArrAloneHdrs[5] = 0x1000;
}
extern "C" void PlantInCall() {
  g_EntryInCall = AnyEntry(ExecThreadGlobals());
  PlantEntry(ExecThreadGlobals());
}

TEST(ExecLLIntel, TheCallAndItsReturnForgetTheOneThreadEntries) {
  Quiet quiet;
  Bytes code;
#if defined(__aarch64__)
  // x16 = PlantInCall; blr x16, x30 kept around it
  code = CallsStart();
  code.A64Move(16, reinterpret_cast<uint64_t>(&PlantInCall)).Words({0xD63F0200}).Append(CallsReturn());
#else
  // movabs rax, PlantInCall; call rax; ret
  code.Raw({0x48, 0xB8}).U64(reinterpret_cast<uint64_t>(&PlantInCall)).Raw({0xFF, 0xD0, 0xC3});
#endif
  RunModuleFixture f(64, code);
  ExecTableBlock* g = ExecThreadGlobals();
  SetCurExec(f.exec);
  g_EntryInCall = false;
  PlantEntry(g);
  uint64_t frame[4] = {};
  ThreadContext* tc = f.exec->ExecLLIntel(0x5B5B, f.Report()->CodeOffset, reinterpret_cast<uint64_t>(frame), 0x5150, 0);
  ASSERT_NE(tc, nullptr);
  EXPECT_FALSE(g_EntryInCall) << "the caller's entry reached the called code";
  EXPECT_FALSE(AnyEntry(g)) << "the call's entry outlived its return";
  EXPECT_EQ(g->CurExec, reinterpret_cast<uint64_t>(f.exec));
  ReleaseContextTables(tc);
}

TEST(ExecLLIntel, MainCodeOffIsPrintedOnceUnlessQuiet) {
  RunModuleFixture f;
  const uint64_t saved_first = g_ExecRun.FirstRun;
  const int64_t quiet = EngineQuietFlag;
  EngineQuietFlag = 0;
  g_ExecRun.FirstRun = 1;
  std::string out = exec_test::Capture(1, [&] {
    EXPECT_EQ(f.exec->RunModule(0), 1u);
    EXPECT_EQ(f.exec->RunModule(0), 1u);
  });
  char expected[64];
  PrintfToString(expected, "MainCodeOff  %h\n", f.exec->ModuleTable[0].codeBase);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(g_ExecRun.MainCodeOff, f.exec->ModuleTable[0].codeBase);
  EngineQuietFlag = 1;
  g_ExecRun.FirstRun = 1;
  out = exec_test::Capture(1, [&] { EXPECT_EQ(f.exec->RunModule(0), 1u); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(g_ExecRun.FirstRun, 0u);
  EngineQuietFlag = quiet;
  g_ExecRun.FirstRun = saved_first;
}

TEST(ExecLLIntel, ASecondThreadHitsTheTableCheckBeforeTouchingTheTable) {
  Quiet quiet;
  RunModuleFixture f;
  EXPECT_EQ(f.exec->RunModule(0), 1u);
  ExecFuncTable* t = f.exec->ModuleTable[0].funcTable;
  const uint64_t frame = t->ActiveFrame, block = t->StackBlock, ext = t->ExtLocData;
  t->ActiveFrame = 0x777;
  bool faulted = false;
  std::string err;
  exec_test::OnThread([&] {
    err = exec_test::Capture(2, [&] { faulted = exec_test::Faults([&] { (void)f.exec->RunModule(0); /* the run faults */ }); });
  });
  EXPECT_TRUE(faulted);
  EXPECT_EQ(err, "Exec table in incorrect thread!\n");
  EXPECT_EQ(t->ActiveFrame, 0x777u);
  EXPECT_EQ(t->StackBlock, block);
  EXPECT_EQ(t->ExtLocData, ext);
  EXPECT_EQ(t->OwnerThread, CurThreadId());
  t->ActiveFrame = frame;
}

TEST(ExecLLIntel, ABlockFirstRunByAnotherThreadIsRefused) {
  Quiet quiet;
  RunModuleFixture f;
  ExecTableBlock* g = ExecThreadGlobals();
  const uint64_t saved = g->ExecLLOwnerTid;
  g->ExecLLOwnerTid = CurThreadId() + 1;
  bool faulted = false;
  const std::string err = exec_test::Capture(2, [&] { faulted = exec_test::Faults([&] { (void)f.exec->RunModule(0); /* the run faults */ }); });
  g->ExecLLOwnerTid = saved;
  EXPECT_TRUE(faulted);
  EXPECT_EQ(err, "ExecLLIntel in another thread!!!\n");
}

TEST(RunModule, IndexPastTheCountRunsNothing) {
  RunModuleFixture f;
  EXPECT_EQ(f.exec->RunModule(1), 0u);
  EXPECT_EQ(f.exec->StackBlock, 0u);
  f.exec->NativeRun = 0;
  EXPECT_EQ(f.exec->RunModule(0), 1u);  // the gate runs nothing, the run is reported
  EXPECT_EQ(f.exec->ExecLLIntelIfNative(0, 0, 0, 0, 0), nullptr);
  f.exec->NativeRun = 1;
}

TEST(RunModule, RunsShareOneStackBlock) {
  Quiet quiet;
  RunModuleFixture f;
  ImageBuilder b;
#if defined(__aarch64__)
  b.Code(Bytes().Words({0xD2800000, 0xD65F03C0}));  // mov x0, #0; ret: main returns 0
#else
  b.Code(Bytes().Raw({0x31, 0xC0, 0xC3}));  // xor eax, eax; ret: main returns 0
#endif
  EXPECT_EQ(f.exec->AddModule(b.Build(), "second", 1), 1u);
  EXPECT_EQ(f.exec->RunModule(0), 1u);
  const uint64_t block = f.exec->StackBlock;
  ASSERT_NE(block, 0u);
  EXPECT_GE(reinterpret_cast<const ExecPageBlock*>(block)->Capacity, kStackBlockBytes);
  EXPECT_EQ(f.exec->RunModule(1), 1u);
  EXPECT_EQ(f.exec->StackBlock, block);
  EXPECT_NE(f.exec->ModuleTable[1].funcTable, nullptr);  // made by its first run
  EXPECT_EQ(f.exec->ModuleTable[1].funcTable->ModuleFI, 1u);
}

// The shared block belongs to the thread that made it, whose runs take
// their frames there without its semaphore; a run on another thread (of a
// module that thread runs first) takes a block of the cache of its own and
// gives it back, and the shared block stays as it was.
TEST(RunModule, TheSharedBlockIsItsMakersAndAnotherThreadRunsOnABlockOfItsOwn) {
  Quiet quiet;
  RunModuleFixture f;
  ImageBuilder b;
  const uint64_t offset = b.Code(ReportRunWords());
  uint64_t report = b.Function(static_cast<int64_t>(offset), 16, 8, 56);
  b.Directory({{"report", report}, {"main", b.Function(0, 0, 0, -1)}});
  const uint64_t image = b.Build();
  report += image;
  EXPECT_EQ(f.exec->AddModule(image, "second", 1), 1u);
  EXPECT_EQ(f.exec->RunModule(0), 1u);
  auto* shared = reinterpret_cast<ExecPageBlock*>(f.exec->StackBlock);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->Owner, platform_thread_key());
  const uint64_t cached = f.exec->StackCacheCount;
  uint64_t result[12] = {};
  const uint64_t args[3] = {7, 8, 9};
  uint64_t forgot = 1;
  exec_test::OnThread([&] {
    EXPECT_EQ(f.exec->RunModule(1), 1u);
    f.exec->CallFunc(reinterpret_cast<const FuncDescriptor*>(report), args, 3, result, 1);
    forgot = f.exec->ModuleTable[1].funcTable->StackBlock;
  });
  // The other thread's frame lay in a block of its own, which went back to
  // the cache and which its module's table no longer names.
  ASSERT_NE(result[5], 0u);
  EXPECT_FALSE(result[5] >= reinterpret_cast<uint64_t>(shared) &&
               result[5] < reinterpret_cast<uint64_t>(shared + 1) + shared->Capacity);
  EXPECT_EQ(forgot, 0u);
  EXPECT_EQ(f.exec->StackCacheCount, cached + 1);
  EXPECT_EQ(f.exec->StackBlock, reinterpret_cast<uint64_t>(shared));
  EXPECT_EQ(shared->Owner, platform_thread_key());
  EXPECT_EQ(shared->Top, 0u);
  // The family on the making thread takes its frame from the shared block.
  f.exec->CallFunc(f.Report(), args, 3, result, 0);
  EXPECT_EQ(result[5], reinterpret_cast<uint64_t>(shared + 1));
  EXPECT_EQ(shared->Top, 0u);
}

TEST(CallFamily, ArgumentsLandInTheFrameAndTheResultIsCopied) {
  Quiet quiet;
  RunModuleFixture f;
  // frame size 16, argument offset 8, three words: a frame of 32 bytes.
  EXPECT_EQ(f.exec->GetCallFrameSize(f.Report(), 3), 32u);
  EXPECT_EQ(f.exec->GetCallFrameSize(f.Report(), 1), 16u);
  uint64_t result[12] = {};
  const uint64_t args[3] = {7, 8, 9};
  f.exec->CallFunc(f.Report(), args, 3, result, 0);
  const ModuleRecord& m = f.exec->ModuleTable[0];
  EXPECT_EQ(result[3], m.globals);  // word 229: the module's globals
  EXPECT_NE(result[5], 0u);         // the frame
  EXPECT_EQ(result[6], result[5]);
  EXPECT_EQ(result[7], m.data);
  EXPECT_EQ(result[10], 0u);        // 56 bytes copied, nothing past them
  // ExecFunc hands its record to the callee as module data.
  uint64_t record[8] = {};
  f.exec->ExecFunc(f.Report(), args, 3, record, 0);
  EXPECT_EQ(record[3], 0u);  // nothing copied back
}

// Copies frame words 1..3 (the arguments) into the result area.
Bytes EchoArguments() {
  Bytes b;
#if defined(__aarch64__)
  b.Words({0xF94006C9,   // ldr x9, [x22, #8]
           0xF9000EA9,   // str x9, [x21, #0x18]
           0xF9400AC9,   // ldr x9, [x22, #16]
           0xF90012A9,   // str x9, [x21, #0x20]
           0xF9400EC9,   // ldr x9, [x22, #24]
           0xF90016A9,   // str x9, [x21, #0x28]
           0xD65F03C0}); // ret
#else
  b.Raw({0x48, 0x8B, 0x45, 0x08});  // mov rax, [rbp + 8]
  b.Raw({0x49, 0x89, 0x45, 0x18});  // mov [r13 + 0x18], rax
  b.Raw({0x48, 0x8B, 0x45, 0x10});  // mov rax, [rbp + 16]
  b.Raw({0x49, 0x89, 0x45, 0x20});  // mov [r13 + 0x20], rax
  b.Raw({0x48, 0x8B, 0x45, 0x18});  // mov rax, [rbp + 24]
  b.Raw({0x49, 0x89, 0x45, 0x28});  // mov [r13 + 0x28], rax
  b.Raw({0xC3});                    // ret
#endif
  return b;
}

uint64_t MakeStringResult() {
  ThreadContext* tc = platform_current_tc();
  char* text = AllocCh(&tc->StrResultBuf, 6);
  std::memcpy(text, "result", 6);
  tc->StrResultLen = 6;
  return 0;
}

// Calls the helper and returns its result.
Bytes CallHelper(uint64_t (*helper)()) {
  Bytes b;
#if defined(__aarch64__)
  b = CallsStart();
  b.A64Move(16, reinterpret_cast<uint64_t>(helper)).Words({0xD63F0200}).Append(CallsReturn());  // blr x16
#else
  // sub rsp, 8; mov rax, imm64; call rax; add rsp, 8; ret
  b.Raw({0x48, 0x83, 0xEC, 0x08});
  b.Raw({0x48, 0xB8}).U64(reinterpret_cast<uint64_t>(helper));
  b.Raw({0xFF, 0xD0});
  b.Raw({0x48, 0x83, 0xC4, 0x08});
  b.Raw({0xC3});
#endif
  return b;
}

// A string result without a chunk: length 3, chunk -1.
Bytes NoChunkResult() {
  Bytes b;
#if defined(__aarch64__)
  b.Words({0xD2800069,   // mov x9, #3
           0xF90002A9,   // str x9, [x21]
           0x92800009,   // mov x9, #-1
           0xF90006A9,   // str x9, [x21, #8]
           0xD65F03C0}); // ret
#else
  b.Raw({0x49, 0xC7, 0x45, 0x00, 0x03, 0x00, 0x00, 0x00});  // mov qword [r13], 3
  b.Raw({0x49, 0xC7, 0x45, 0x08, 0xFF, 0xFF, 0xFF, 0xFF});  // mov qword [r13 + 8], -1
  b.Raw({0xC3});
#endif
  return b;
}

struct CallImage {
  TScriptExec* exec = NewRunExec();
  std::vector<const FuncDescriptor*> d;
  CallImage() {
    ImageBuilder b;
    b.Table(Bytes().U8(0));  // the descriptors lie packed, at odd addresses
    const uint64_t echo = b.Function(static_cast<int64_t>(b.Code(EchoArguments())), 16, 8, 24);
    const uint64_t str = b.Function(static_cast<int64_t>(b.Code(CallHelper(&MakeStringResult))), 0, 0, 0);
    const uint64_t none = b.Function(static_cast<int64_t>(b.Code(NoChunkResult())), 0, 0, 0);
    const uint64_t skip = b.Function(static_cast<int64_t>(b.Code(EchoArguments())), 16, 8, -1);
    b.Directory({{"echo", echo}, {"Str", str}, {"none", none}, {"skip", skip}});
    const uint64_t image = b.Build();
    Quiet quiet;
    EXPECT_EQ(exec->SetMainModule(image, "calls", 1), 1u);
    for (uint64_t off : {echo, str, none, skip}) d.push_back(reinterpret_cast<const FuncDescriptor*>(image + off));
  }
  ~CallImage() { SetCurExec(nullptr); }
};

TEST(CallFamily, ResultForms) {
  Quiet quiet;
  CallImage c;
  uint64_t result[8] = {};
  const uint64_t args[3] = {70, 80, 90};
  c.exec->CallFunc(c.d[0], args, 3, result, 0);
  EXPECT_EQ(result[3], 70u);
  EXPECT_EQ(result[4], 80u);
  EXPECT_EQ(result[5], 90u);

  // A string result's chunk moves into the record, which owns it now.
  uint64_t text[4] = {};
  c.exec->CallFunc(c.d[1], nullptr, 0, text, 0);
  EXPECT_EQ(text[0], 6u);
  ASSERT_NE(text[1], 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text[1]), 6), "result");
  EXPECT_EQ(FreeCh(&text[1]), 0);  // a chunk of another owner would be refused with a trap
  EXPECT_EQ(text[1], 0u);

  // A string result without a chunk: -1 comes over, the record's chunk goes.
  uint64_t old[4] = {};
  AllocCh(&old[1], 8);
  c.exec->CallFunc(c.d[2], nullptr, 0, old, 0);
  EXPECT_EQ(old[0], 3u);
  EXPECT_EQ(old[1], ~uint64_t{0});

  // Result size -1 leaves the record as it was.
  uint64_t untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  c.exec->CallFunc(c.d[3], args, 3, untouched, 0);
  for (uint64_t i = 0; i < 8; ++i) EXPECT_EQ(untouched[i], i + 1);

  // The byte form and the frame the caller made.
  const uint8_t bytes[24] = {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3};
  uint64_t from_bytes[8] = {};
  c.exec->CallFuncBytes(c.d[0], bytes, sizeof bytes, from_bytes, 0);
  EXPECT_EQ(from_bytes[3], 1u);
  EXPECT_EQ(from_bytes[5], 3u);
  // The filled form: the callee finds what fill wrote at the argument place.
  const uint64_t source[3] = {11, 12, 13};
  uint64_t filled[8] = {};
  c.exec->CallFuncFilled(
      c.d[0], 3, [](uint64_t at, void* from) { std::memcpy(reinterpret_cast<void*>(at), from, 24); },
      const_cast<uint64_t*>(source), filled, 0);
  EXPECT_EQ(filled[3], 11u);
  EXPECT_EQ(filled[4], 12u);
  EXPECT_EQ(filled[5], 13u);
  uint64_t own_frame[4] = {};
  uint64_t in_frame[8] = {};
  c.exec->CallFuncInFrame(c.d[0], args, 3, in_frame, reinterpret_cast<uint64_t>(own_frame), 0);
  EXPECT_EQ(own_frame[1], 70u);
  EXPECT_EQ(in_frame[5], 90u);
}

TEST(CallFamily, LookupsByName) {
  Quiet quiet;
  CallImage c;
  uint64_t index = 99;
  EXPECT_EQ(c.exec->FindFuncByName("ECHO", &index), reinterpret_cast<uint64_t>(c.d[0]));
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(c.exec->FindFuncByName("str", &index), reinterpret_cast<uint64_t>(c.d[1]));
  index = 99;
  EXPECT_EQ(c.exec->FindFuncByName("ech", &index), ~uint64_t{0});
  EXPECT_EQ(c.exec->FindFuncByName("echoes", &index), ~uint64_t{0});
  EXPECT_EQ(index, 99u);
  uint64_t result[3] = {};
  const uint64_t args[3] = {4, 5, 6};
  EXPECT_EQ(c.exec->CallFuncByName("echo", args, 3, result), 1u);
  EXPECT_EQ(result[0], 4u);
  EXPECT_EQ(result[2], 6u);
  EXPECT_EQ(c.exec->CallFuncByName("ECHO", args, 3, result), 0u);  // exact names here
  EXPECT_EQ(c.exec->FindFuncByAddress(c.exec->ModuleTable[0].codeBase), 0u);  // no debug information
  EXPECT_EQ(c.exec->DescribeCodeAddress(c.exec->ModuleTable[0].codeBase), nullptr);
}

TEST(ExecPrivateCall, RunsOnAPrivateTableAndDataBlockFromAnyThread) {
  Quiet quiet;
  RunModuleFixture f;
  ExecFuncTable* own = f.exec->ModuleTable[0].funcTable;
  exec_test::OnThread([&] {
    ExecTableBlock* g = ExecThreadGlobals();
    g->CurFuncTable = 0x1357;
    ModuleDataBlock* block = f.exec->AllocModuleDataBlock(1, 0, 1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->copied, 1u);
    ExecPageBlock* stack = f.exec->GetStackBlock(1);
    uint64_t frame[4] = {};
    ThreadContext* tc = f.exec->ExecPrivateCall(reinterpret_cast<uint64_t>(stack),
                                                f.Report()->CodeOffset, reinterpret_cast<uint64_t>(frame),
                                                block, 0, 0);
    ASSERT_NE(tc, nullptr);
    const uint64_t data = reinterpret_cast<uint64_t>(block->Data());
    EXPECT_EQ((&tc->Result)[0], data);  // word 229: the block's data area
    EXPECT_EQ((&tc->Result)[1], reinterpret_cast<uint64_t>(tc));
    EXPECT_NE((&tc->Result)[5], reinterpret_cast<uint64_t>(own));
    EXPECT_EQ(tc->ModuleData, data);
    EXPECT_EQ(g->CurFuncTable, 0x1357u);  // restored: the private table is freed
    ReleaseContextTables(tc);
    f.exec->PutStackBlock(stack, 1);
    f.exec->FreeModuleDataBlock(block, 1);
  });
}

TEST(ModuleDataBlocks, FirstFitReuseKeepsTheCapacity) {
  TScriptExec* exec = NewRunExec();
  for (uint64_t size : {4096, 1024, 8192}) {
    ImageBuilder b;
    b.Set(kImageGlobDataSizeAt, size);
    b.Code(Bytes().Raw({0xC3}));
    if (exec->ModuleCount == 0)
      EXPECT_EQ(exec->SetMainModule(b.Build(), "m", 1), 1u);
    else
      EXPECT_EQ(exec->AddModule(b.Build(), "m", 1), 1u);
  }
  ModuleDataBlock* big = exec->AllocModuleDataBlock(0, 0, 0);
  EXPECT_EQ(big->capacity, 4096u);
  exec->FreeModuleDataBlock(big, 0);
  ModuleDataBlock* small = exec->AllocModuleDataBlock(0, 1, 0);
  EXPECT_EQ(small, big);
  EXPECT_EQ(small->capacity, 4096u);
  EXPECT_EQ(small->module, 1u);
  exec->FreeModuleDataBlock(small, 0);
  ModuleDataBlock* larger = exec->AllocModuleDataBlock(0, 2, 0);
  EXPECT_NE(larger, big);
  EXPECT_EQ(larger->capacity, 8192u);
  SetCurExec(nullptr);
}

TEST(ModuleDataBlocks, ReleaseFreesOnlyPrivateStringChunks) {
  TScriptExec* exec = NewRunExec();
  ImageBuilder b;
  b.Set(kImageGlobDataSizeAt, 64);
  Bytes list;
  list.Append(exec_test::GlobalEntry("own", kTypeString, 0, 0, 0));     // count 0: one string
  list.Append(exec_test::GlobalEntry("kept", kTypeString, 16, 1, 0));
  list.Append(exec_test::GlobalEntry("shared", kTypeString, 32, 1, 3));  // lives in shared storage
  b.Set(kImageSharedListAt, b.Table(list));
  b.Set(kImageSharedCountAt, 3);
  b.Code(Bytes().Raw({0xC3}));
  EXPECT_EQ(exec->SetMainModule(b.Build(), "strings", 1), 1u);
  auto* master = reinterpret_cast<uint64_t*>(exec->ModuleTable[0].globals);
  std::memcpy(AllocCh(&master[3], 4), "abc", 3);  // "kept": the master's chunk
  const uint64_t kept = master[3];
  ModuleDataBlock* block = exec->AllocModuleDataBlock(1, 0, 1);
  auto* data = reinterpret_cast<uint64_t*>(block->Data());
  ASSERT_NE(data[3], kept);  // the copy's own chunk of the master's text
  EXPECT_STREQ(reinterpret_cast<const char*>(data[3]), "abc");
  AllocCh(&data[1], 4);  // "own": the block's chunk
  data[0] = 3;
  const uint64_t shared_slot = data[4];
  exec->FreeModuleDataBlock(block, 1);
  EXPECT_EQ(data[0], 0u);
  EXPECT_EQ(data[1], 0u);
  EXPECT_EQ(data[3], 0u);
  EXPECT_EQ(master[3], kept);  // the master's: left alone
  EXPECT_EQ(reinterpret_cast<const ChHeader*>(kept - sizeof(ChHeader))->magic, kChMagicSmall);
  EXPECT_STREQ(reinterpret_cast<const char*>(kept), "abc");
  EXPECT_EQ(data[4], shared_slot);
  EXPECT_EQ(FreeCh(&master[3]), 0);
  // The first data instance names the master globals again.
  EXPECT_EQ(reinterpret_cast<const DataInstance*>(exec->ModuleTable[0].dataInstances)->globals,
            exec->ModuleTable[0].globals);
  SetCurExec(nullptr);
}

TEST(StackBlocks, CacheKeepsTwentySixAndHandsOutTheNewest) {
  TScriptExec* exec = NewRunExec();
  std::vector<ExecPageBlock*> blocks;
  for (int i = 0; i < 27; ++i) blocks.push_back(AllocExecPages(4096));
  for (int i = 0; i < 26; ++i) exec->PutStackBlock(blocks[i], 0);
  EXPECT_EQ(exec->StackCacheCount, 26u);
  exec->PutStackBlock(blocks[26], 1);  // freed, not cached
  EXPECT_EQ(exec->StackCacheCount, 26u);
  blocks[25]->Top = 99;
  EXPECT_EQ(exec->GetStackBlock(0), blocks[25]);
  EXPECT_EQ(blocks[25]->Top, 0u);
  EXPECT_EQ(exec->StackCacheCount, 25u);
  EXPECT_EQ(exec->GetStackBlock(1), blocks[24]);
  // An empty cache makes a new 4 MiB block.
  TScriptExec* fresh = NewRunExec();
  ExecPageBlock* made = fresh->GetStackBlock(1);
  ASSERT_NE(made, nullptr);
  EXPECT_GE(made->Capacity, kStackBlockBytes);
  EXPECT_NE(fresh->Semaphore, 0u);
  FreeExecPages(made);
}

// A block comes out of the cache shared, whichever thread owned it when it
// went in: the taker claims it when no other thread can reach it.
TEST(StackBlocks, ABlockComesOutOfTheCacheShared) {
  TScriptExec* exec = NewRunExec();
  ExecPageBlock* block = AllocExecPages(4096);
  EXPECT_EQ(block->Owner, 0u);
  ClaimStackBlock(block);
  exec->PutStackBlock(block, 0);
  ExecPageBlock* again = exec->GetStackBlock(0);
  ASSERT_EQ(again, block);
  EXPECT_EQ(again->Owner, 0u);
  EXPECT_TRUE(StackBlockUsableHere(again));
  FreeExecPages(again);
}

TEST(ReleaseContextTables, FreesOnlyExecutiveContexts) {
  EXPECT_EQ(ReleaseContextTables(nullptr), 0u);
  ThreadContext* own = ExecEnsureThreadContext();
  own->SelfPtr = reinterpret_cast<uint64_t>(own);
  ReleaseContextTables(own);  // a thread's own context stays
  EXPECT_EQ(own->SelfPtr, reinterpret_cast<uint64_t>(own));
  own->SelfPtr = 0;
  alignas(16) static uint8_t not_executive[kExecContextBytes];
  ReleaseContextTables(reinterpret_cast<ThreadContext*>(not_executive));  // SelfPtr 0: left alone
}

// An executive context is freed with its two tables (its string result goes
// to the string quarantine):
// each block is the next one of its size handed out on this thread.
TEST(ReleaseContextTables, FreesTheContextItsTablesAndItsResult) {
  auto* tc = static_cast<ThreadContext*>(AllocSLocked(kExecContextBytes));
  std::memset(tc, 0, kExecContextBytes);
  tc->SelfPtr = reinterpret_cast<uint64_t>(tc);
  AllocThreadFpt(tc, nullptr);
  AllocThreadExtLoc(tc, nullptr);
  AllocCh(&tc->StrResultBuf, 40);
  const uint64_t fpt = tc->FptPtr;
  const uint64_t extloc = tc->ExtLocPtr;
  ASSERT_NE(fpt, 0u);
  ASSERT_NE(extloc, 0u);
  ASSERT_NE(tc->StrResultBuf, 0u);
  ReleaseContextTables(tc);
  void* again_context = AllocS(kExecContextBytes);
  void* again_extloc = AllocS(static_cast<int64_t>(64));
  void* again_fpt = AllocS(8);
  EXPECT_EQ(again_context, static_cast<void*>(tc));
  EXPECT_EQ(reinterpret_cast<uint64_t>(again_extloc), extloc);
  EXPECT_EQ(reinterpret_cast<uint64_t>(again_fpt), fpt);
  FreeS(again_fpt);
  FreeS(again_extloc);
  FreeS(again_context);
}


TEST(DebugInfo, RecordsIndexTheCodeAndDescribeAddresses) {
  Quiet quiet;
  TScriptExec* exec = NewRunExec();
  ImageBuilder b;
  Bytes code;
  for (int i = 0; i < 300; ++i) code.U8(0xC3);
  b.Code(code);
  EXPECT_EQ(exec->SetMainModule(b.Build(), "dbg.zav", 1), 1u);
  const ModuleRecord& m = exec->ModuleTable[0];

  exec->LoadDebugInfo(0, "/nonexistent/dbg.dbg");
  EXPECT_EQ(m.debugIndex, 0u);
  EXPECT_EQ(m.debugCount, 0u);
  EXPECT_EQ(m.debugTable, 0u);

  // count, class, origin, function (16 bytes) of the class, item (8 bytes)
  // nested in the function, end, and the names.
  Bytes f;
  f.U64(2);
  f.U64(10).U64(0).U64(0).U64(0).U64(0).U64(0).U16(3).U16(0).U32(0).Text("Cls").U8(0);
  f.U64(1).U64(0).U64(130).U64(0).U64(0);        // origin: code base + 130
  const uint64_t function_at = f.size();
  f.U64(2).U64(1).U64(0).U64(16).U64(0);         // name offset patched below
  const uint64_t item_at = f.size();
  f.U64(3).U64(2).U64(0).U64(8).U64(0);
  f.U64(9).U64(0).U64(0).U64(0).U64(0);
  const uint64_t fname = f.size();
  f.Text("draw").U8(0);
  const uint64_t iname = f.size();
  f.Text("local").U8(0);
  std::memcpy(&f.b[function_at + 32], &fname, 8);
  std::memcpy(&f.b[item_at + 32], &iname, 8);
  const std::string path = "/tmp/zav_debug_" + std::to_string(getpid()) + ".dbg";
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(f.b.data(), 1, f.size(), out);
  std::fclose(out);
  exec->LoadDebugInfo(0, path.c_str());
  std::remove(path.c_str());

  ASSERT_NE(m.debugIndex, 0u);
  EXPECT_EQ(m.debugCount, 2u);
  const auto* table = reinterpret_cast<exec::DebugRecord* const*>(m.debugTable);
  ASSERT_NE(table[1], nullptr);
  ASSERT_NE(table[2], nullptr);
  EXPECT_EQ(table[1]->entry, m.codeBase + 130);
  EXPECT_EQ(table[2]->entry, m.codeBase + 146);
  EXPECT_EQ(table[2]->parent, table[1]);
  EXPECT_EQ(exec->FindFuncByAddress(m.codeBase + 130), reinterpret_cast<uint64_t>(table[1]));
  EXPECT_EQ(exec->FindFuncByAddress(m.codeBase + 131), 0u);
  EXPECT_STREQ(exec->DescribeCodeAddress(m.codeBase + 134), "draw (class Cls) +0x4");
  exec->LookupAddress = m.codeBase + 130;
  uint64_t a = 0, name = 0;
  EXPECT_EQ(exec->LocateCodeAddress(&a, &name), 1u);
  EXPECT_EQ(a, reinterpret_cast<uint64_t>(m.name));
  EXPECT_STREQ(reinterpret_cast<const char*>(name), "draw");
  EXPECT_EQ(exec->LookupModule, 0u);
  SetCurExec(nullptr);
}

TEST(BinaryClasses, NewestDescriptorFirst) {
  TScriptExec* exec = NewRunExec();
  static const BinaryClassDesc first = {"V_Same", 1, 0, {}, nullptr};
  static const BinaryClassDesc second = {"V_Same", 2, 0, {}, nullptr};
  exec->AddClassDescriptor(&first);
  EXPECT_EQ(exec->FindBinaryClass("V_Same"), &first);
  exec->AddClassDescriptor(&second);
  EXPECT_EQ(exec->FindBinaryClass("V_Same"), &second);
  EXPECT_EQ(exec->FindBinaryClass("V_same"), nullptr);
}

}  // namespace
