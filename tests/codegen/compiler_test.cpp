// The compiler object: its construction (banner, owners, the assembler
// object, buffers, trace words), the operator tables, the hooks that do
// nothing, the resets of the call state, native mode and the release.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/detail/requests.h"
#include "codegen/wiring/wiring.h"
#include "../frontend/heap_count.h"
#include "compiler_fixture.h"
#include "exec/exec.h"
#include "frontend/front_context.h"

namespace zav::codegen_test {
namespace {

// A compiler constructed with the output flags given; the banner it printed.
std::string BannerOf(int64_t quiet, int64_t noStdout) {
  UseShippedTables();
  const int64_t savedQuiet = EngineQuietFlag;
  const int64_t savedDisabled = PrintDisabledFlag;
  EngineQuietFlag = quiet;
  PrintDisabledFlag = noStdout;
  std::string out;
  {
    StdoutCapture capture;
    TYantCompiler* c = TYantCompiler::Create();
    out = capture.Text();
    ReleaseCompiler(c);
  }
  EngineQuietFlag = savedQuiet;
  PrintDisabledFlag = savedDisabled;
  return out;
}

TEST(CompilerBanner, OncePerConstructionAndNeverWhenQuietOrWithoutStandardOutput) {
  const std::string banner = "Corvane compiler, Version 3.0.1.\n";
  EXPECT_EQ(BannerOf(0, 0), banner);
  EXPECT_EQ(BannerOf(0, 0), banner);  // a second compilation of the process prints it again
  EXPECT_EQ(BannerOf(1, 0), "");
  EXPECT_EQ(BannerOf(0, 1), "");
}

TEST(CompilerObject, StateAfterConstruction) {
  CompilerFixture<> f;
  TYantCompiler* c = f.c;
  TSyntax* s = f.s();
  EXPECT_EQ(c->MachineCodeOn, 1u);
  EXPECT_EQ(c->driverCompile, 1u);
  // The parser's owner is current, the compiler and the assembler own two
  // more, and the assembler-block byte is clear.
  EXPECT_EQ(s->currentOwner, c->ownerNumber2);
  EXPECT_EQ(s->receiver, static_cast<void*>(static_cast<TExprParser*>(c)));
  EXPECT_EQ(s->caseInsensitive, 0);
  EXPECT_NE(c->TemplateOwner, 0u);
  EXPECT_NE(c->TemplateOwner, c->ownerNumber2);
  EXPECT_EQ(GetOwnerObject(s, c->TemplateOwner), s->receiver);
  ASSERT_NE(c->AsmBin, nullptr);
  TAsmBinZAV* a = c->AsmBin;
  EXPECT_NE(a->parser, nullptr);
  EXPECT_NE(a->owner, 0u);
  EXPECT_NE(a->owner, c->TemplateOwner);
  EXPECT_EQ(a->syntax, s);
  EXPECT_EQ(a->target, 0);
  EXPECT_EQ(a->compiler, c);
  EXPECT_EQ(a->listCallback, &ListingCallback);
  EXPECT_EQ(a->b32, 1);
  EXPECT_EQ(a->bDisp32, 0);
  EXPECT_NE(a->cmdList, nullptr);  // the instruction table is loaded
  // Contexts: the compiler's five and the assembler's own are distinct.
  const std::vector<uint64_t> contexts = {c->TemplateOpenCtx, c->TemplateCodeCtx, c->AsmBraceCtx,
                                          c->AsmGetCtx, static_cast<uint64_t>(a->inlineCtx)};
  for (size_t i = 0; i < contexts.size(); ++i) {
    EXPECT_GT(contexts[i], 1u);
    for (size_t j = i + 1; j < contexts.size(); ++j) EXPECT_NE(contexts[i], contexts[j]);
  }
  EXPECT_EQ(s->endOfBufferCallback, &TemplateEndOfBuffer);
  // The instruction buffer is three 16 KB pages, all writable.
  ASSERT_NE(c->InstrBuf, nullptr);
  c->InstrBuf[0] = 0x90;
  c->InstrBuf[3 * 16384 - 1] = 0x90;
  EXPECT_EQ(c->CodeBuf, nullptr);
  EXPECT_EQ(c->DataBuf, nullptr);
  EXPECT_EQ(c->CodeSize, 0u);
  EXPECT_EQ(c->CurrentCallOperand, nullptr);
  EXPECT_EQ(c->errorSeen, 0);
}

TEST(CompilerObject, KeywordsOfTheThreeOwners) {
  CompilerFixture<> f;
  TYantCompiler* c = f.c;
  TSyntax* s = f.s();
  struct Row {
    const char* text;
    uint64_t owner;
    ScanHandler handler;
  };
  const uint64_t asmOwner = c->AsmBin->owner;
  const Row rows[] = {
      {"<", c->TemplateOwner, &OnTemplateLess},
      {"?", c->TemplateOwner, &OnTemplateQuestion},
      {"php", c->TemplateOwner, &OnTemplatePhp},
      {">", c->TemplateOwner, &OnTemplateMore},
      {">", c->ownerNumber2, &OnTemplateMore},
      {"native_only_flag", c->ownerNumber2, &OnNativeOnlyFlag},
      {"asm", c->ownerNumber2, &OnAsmBlock},
      {"_asm", c->ownerNumber2, &OnAsmBlock},
      {"__asm", c->ownerNumber2, &OnAsmBlock},
      {"asma", c->ownerNumber2, &OnAsmaBlock},
      {"_asma", c->ownerNumber2, &OnAsmaBlock},
      {"__asma", c->ownerNumber2, &OnAsmaBlock},
      {"{", asmOwner, &OnAsmBlockOpen},
      {"}", asmOwner, &OnAsmBlockEnd},
      {"get", asmOwner, &OnAsmGet},
      {"GET", asmOwner, &OnAsmGet},
  };
  for (const Row& r : rows) {
    IrpNode* n = FindKeyword(s, r.text, r.owner);
    ASSERT_NE(n, nullptr) << r.text;
    EXPECT_EQ(n->handler, reinterpret_cast<AnyHandler>(r.handler)) << r.text;
  }
  const SyntaxOwner& t = s->owners[c->TemplateOwner - 1];
  ASSERT_NE(t.wordHook, nullptr);
  EXPECT_EQ(t.wordHook->handler, reinterpret_cast<AnyHandler>(&TemplateWordHook));
  ASSERT_NE(t.fallbackHook, nullptr);
  EXPECT_EQ(t.fallbackHook->handler, reinterpret_cast<AnyHandler>(&TemplateWhitespaceHook));
  bool numberHook = false;
  for (IrpNode* h = s->numberHooks; h != nullptr; h = h->nextNode) {
    if (h->owner == c->TemplateOwner) {
      numberHook = h->handler == reinterpret_cast<AnyHandler>(&TemplateNumberHook);
    }
  }
  EXPECT_TRUE(numberHook);
}

TEST(CompilerObject, TraceWordsComeFromTheProcessSettings) {
  const int64_t trace = TraceOn, stamps = TraceTimestamps, counter = g_CompilerState.TraceCounter;
  TraceOn = 1;
  TraceTimestamps = 1;
  g_CompilerState.TraceCounter = 41;
  {
    CompilerFixture<> f;
    EXPECT_EQ(f.c->TraceOn, 1u);
    EXPECT_EQ(f.c->ProfileOn, 1u);
    EXPECT_EQ(f.c->NextTraceNumber, 41u);
  }
  TraceOn = 0;
  TraceTimestamps = 0;
  {
    CompilerFixture<> f;
    EXPECT_EQ(f.c->TraceOn, 0u);
    EXPECT_EQ(f.c->ProfileOn, 0u);
  }
  TraceOn = trace;
  TraceTimestamps = stamps;
  g_CompilerState.TraceCounter = counter;
}

// A compilation keeps its trace numbering to itself while it runs: the
// process's next number moves only when a compiler that wrote a trace map
// is released, and then only forward.
TEST(CompilerObject, TraceNumbersAreHandedBackAtTheRelease) {
  const int64_t counter = g_CompilerState.TraceCounter;
  const struct {
    int64_t start;
    uint64_t reached;
    bool mapped;
    int64_t after;
  } cases[] = {
      {10, 14, true, 14},   // a mapped compile hands its next number back
      {10, 14, false, 10},  // numbers taken without a map stay its own
      {20, 14, true, 20},   // a hand-back below the process's number keeps it
  };
  for (const auto& row : cases) {
    g_CompilerState.TraceCounter = 3;
    auto* f = new CompilerFixture<>();
    g_CompilerState.TraceCounter = row.start;
    f->c->NextTraceNumber = row.reached;
    f->c->Context->TraceNumbersMapped = row.mapped;
    EXPECT_EQ(g_CompilerState.TraceCounter, row.start);
    delete f;
    EXPECT_EQ(g_CompilerState.TraceCounter, row.after) << row.start << " " << row.reached;
  }
  g_CompilerState.TraceCounter = counter;
}

TEST(OperatorTables, SlotBasesOfEveryOperatorCode) {
  CompilerFixture<> f;
  const uint8_t* b = Cx().OperatorTables->OpSlotBase;
  for (int code = 3; code <= 22; ++code) EXPECT_EQ(b[code], 8 * (code - 3) + 1) << code;
  const std::vector<std::pair<int, int>> others = {
      {23, 17},  {24, 25},  {25, 161}, {26, 1},   {27, 9},   {28, 217}, {29, 209},
      {33, 185}, {34, 201}, {35, 193}, {38, 101}, {39, 169}, {40, 177}, {45, 161},
      {46, 73},  {47, 57},  {48, 65},  {49, 153}, {50, 145}};
  for (const auto& [code, cell] : others) EXPECT_EQ(b[code], cell) << code;
  for (int code : {0, 1, 2, 30, 31, 32, 36, 37, 41, 42, 43, 44, 51, 63}) EXPECT_EQ(b[code], 0) << code;
}

TEST(OperatorTables, ClassesAndNativeCells) {
  CompilerFixture<> f;
  std::vector<int> class1, class2, class3;
  for (int code = 0; code < kOperatorCodes; ++code) {
    const OperatorClassEntry& e = Cx().OperatorTables->OpClassTable[code];
    EXPECT_EQ(e.word1, 0u);
    // Only logical not calls through the service table.
    EXPECT_EQ(e.word2, code == 38 ? 1u : 0u) << code;
    if (e.opClass == 1) class1.push_back(code);
    if (e.opClass == 2) class2.push_back(code);
    if (e.opClass == 3) class3.push_back(code);
  }
  EXPECT_EQ(class1, (std::vector<int>{3, 4, 5, 6, 34, 35, 38, 45, 46, 47, 48, 49, 50}));
  EXPECT_EQ(class2, (std::vector<int>{7}));
  EXPECT_EQ(class3, (std::vector<int>{8, 9, 13, 14, 15, 17, 18, 20}));  // not 16 or 19

  const uint64_t* n = Cx().OperatorTables->NativeOpTable;
  EXPECT_EQ(n[105], 1u);
  EXPECT_EQ(n[106], 1u);
  EXPECT_EQ(n[107], 0u);
  EXPECT_EQ(n[0], 0u);
  int ones = 0;
  for (int cell = 0; cell < kTypedOpCells; ++cell) ones += n[cell] == 1 ? 1 : 0;
  EXPECT_EQ(ones, 63);
  // Without machine code the native cells stay 0.
  FillOperatorTables(Cx(), 0);
  EXPECT_EQ(Cx().OperatorTables->NativeOpTable[105], 0u);
  EXPECT_EQ(Cx().OperatorTables->OpSlotBase[22], 153);
  FillOperatorTables(Cx(), 1);
}

TEST(CompilerObject, HooksChangeNothing) {
  CompilerFixture<> f;
  TYantCompiler* c = f.c;
  std::vector<uint8_t> before(sizeof(TYantCompiler));
  std::memcpy(before.data(), static_cast<void*>(c), sizeof(TYantCompiler));
  const OperatorTables tables = *Cx().OperatorTables;
  ClassRecord cls{};
  VarRecord var{};
  EXPECT_EQ(c->OnClassEnd(&cls, "C"), 0);
  EXPECT_EQ(c->OnClassBegin(&cls, 1, 2, "C"), 0);
  EXPECT_EQ(c->OnFunctionEnd(), 0);
  EXPECT_EQ(c->OnLocalsLaidOut(), 0);
  EXPECT_EQ(c->OnFunctionPhase(), 0);
  EXPECT_EQ(c->OnGlobalVariable(&var, 0), 0);
  EXPECT_EQ(c->OnMember(&var), 0);
  EXPECT_EQ(c->OnFunctionRecordEnd(7), 0);
  EXPECT_EQ(c->OnFunctionCodeEnd(~uint64_t{0}), 0);
  EXPECT_EQ(c->OnFunctionCodeRange(1, 2, 3), 0);
  EXPECT_EQ(c->OnFunctionRangeOf(1, 2, 3, 4), 0);
  EXPECT_EQ(c->OnRuntimeRoutine("SetExtVar", 1, 2), 0);
  CompilerIdle(c);
  EXPECT_EQ(std::memcmp(before.data(), static_cast<void*>(c), sizeof(TYantCompiler)), 0);
  EXPECT_EQ(std::memcmp(&tables, Cx().OperatorTables, sizeof tables), 0);
}

TEST(CompilerObject, CallStateIsClearedByItsResetAndByTheItemReset) {
  CompilerFixture<> f;
  ExprOperand request{};
  f.c->CurrentCallOperand = &request;
  EXPECT_EQ(f.c->ResetCallState(), 0);
  EXPECT_EQ(f.c->CurrentCallOperand, nullptr);
  f.c->CurrentCallOperand = &request;
  EXPECT_EQ(f.c->ResetExprItems(), 0);
  EXPECT_EQ(f.c->CurrentCallOperand, nullptr);
}

TEST(CompilerObject, NativeModeSetsTheFlagAndThirtyTwoBitDisplacements) {
  CompilerFixture<> f;
  uint64_t& flag = f.c->frontContext->Expr.NativeCodeFlag;
  flag = 0;
  ASSERT_EQ(SetNativeModeHook, &EnterNativeMode);  // the front end's native switch reaches it
  SetNativeModeHook(f.c);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(f.c->AsmBin->bDisp32, 1);
  // A parser that is no compiler only gets the flag of its own parse: the
  // compiler's, hidden meanwhile, is left alone.
  flag = 0;
  TPardex* plain = TPardex::Create();
  EnterNativeMode(plain);
  EXPECT_EQ(plain->frontContext->Expr.NativeCodeFlag, 1u);
  EXPECT_EQ(flag, 0u);
  ReleaseParser(plain);
}

// One construction and release, with code, data and jump records when
// asked for; what the heaps hold afterwards.
frontend_test::HeapUse CycleCompiler(bool withBuffers) {
  UseShippedTables();
  const int64_t quiet = EngineQuietFlag;
  EngineQuietFlag = 1;
  TYantCompiler* c = TYantCompiler::Create();
  EngineQuietFlag = quiet;
  if (withBuffers) {
    const std::vector<uint8_t> code(5000, 0x90);
    (void)EmitCode(c, code.data(), 16, __LINE__, kEmitSiteFile);
    (void)EmitCode(c, code.data(), code.size(), __LINE__, kEmitSiteFile);  // a second block after growth
    ReserveDataSpace(c, 100);
    for (uint64_t label = 1; label <= 3; ++label) (void)AddJumpRecord(c, 0, label);
  }
  ReleaseCompiler(c);
  return frontend_test::MeasureHeap();
}

TEST(CompilerObject, ReleaseFreesEverythingItMadeTheInstructionTableToo) {
  // Scripts compile at run time, so each compilation must give back all it
  // took: its buffers, its jump records and its assembler's instruction
  // table (about 1,300 forms, records and names).
  const frontend_test::HeapUse warm = CycleCompiler(false);
  const frontend_test::HeapUse plain = CycleCompiler(false);
  const frontend_test::HeapUse held = CycleCompiler(true);
  EXPECT_EQ(plain.sBlocks, warm.sBlocks);
  EXPECT_EQ(held.sBlocks, plain.sBlocks);
  EXPECT_EQ(held.pages, plain.pages);
}

// Nothing is encoded past the instruction buffer's room: the request is
// refused, the count stays and the compilation gets an error; a generator's
// own bytes are refused the same way.
TEST(InstructionBuffer, ARequestPastItsRoomIsRefusedAndReported) {
  CompilerFixture<> f;
  uint64_t count = kInstrBufRoom - 16;
  EXPECT_TRUE(EmitRequest(f.c, &count, {.op = OpPush, .operands = 1, .reg1 = AsmReg::Rax}));
  count = kInstrBufRoom + 1;
  EXPECT_FALSE(EmitRequest(f.c, &count, {.op = OpPush, .operands = 1, .reg1 = AsmReg::Rax}));
  EXPECT_EQ(count, kInstrBufRoom + 1);
  EXPECT_FALSE(InstrFits(f.c, count));
  EXPECT_TRUE(InstrFits(f.c, kInstrBufRoom));
  EXPECT_NE(f.c->errorSeen, 0u);
  ASSERT_FALSE(f.log.texts.empty());
  EXPECT_NE(f.log.texts[0].find("Expression is too complex: its code does not fit the instruction buffer"),
            std::string::npos)
      << f.log.texts[0];
}

// A write past the buffer's end faults at once (the page behind it has no
// access) instead of landing in memory the parser still uses.
TEST(InstructionBufferDeathTest, AWritePastItsEndFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CompilerFixture<> f;
  volatile uint8_t* buf = f.c->InstrBuf;
  buf[kInstrBufBytes - 1] = 1;  // the last byte of the buffer is its own
  EXPECT_DEATH(buf[kInstrBufBytes] = 1, "");
}

}  // namespace
}  // namespace zav::codegen_test
