// The compiler object's making, which wires the rooms together: the
// construction (its context with every room's part, the keywords and hooks,
// the assembler object), the operator tables, the resets of a
// compilation's start, and the release.
//
// The object lives in one zero-filled block (Create). Construction follows a
// fixed order, because context numbers and owner numbers are handed out in
// the order they are asked for and the keyword nodes of one bucket are tried
// newest first: the parser, the banner, the compiler's owner and template
// contexts, the template keywords, the assembler object (which registers its
// own owner), the inline-assembler keywords, the remaining contexts, the
// instruction buffer, the trace words, the tables, and last the parser's
// owner selected again.
#include <initializer_list>
#include <new>

#include "codegen/expressions/binary_expr.h"
#include "codegen/classes/class_layout.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/compile_context.h"
#include "codegen/operators/operators_context.h"
#include "codegen/compiler/compiler.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/inline_asm/inline_asm.h"
#include "codegen/calls/members.h"
#include "codegen/module/module.h"
#include "codegen/operands/operands.h"
#include "codegen/operators/operator_groups.h"
#include "codegen/operators/conditional_logic.h"
#include "codegen/detail/requests.h"
#include "codegen/operators/operators_binary.h"
#include "codegen/image/relocations.h"
#include "codegen/statements/statements.h"
#include "codegen/expressions/unary.h"
#include "codegen/wiring/wiring.h"
#include "exec/exec.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

namespace {

// The cells of the typed-operation table whose operations have native code.
constexpr uint16_t kNativeCells[] = {
    4,   5,   6,   12,  13,  14,  20,  21,  22,  28,  29,  30,  34,  35,  36,  37,
    38,  45,  46,  53,  54,  61,  62,  69,  70,  77,  78,  84,  85,  86,  92,  93,
    94,  100, 101, 102, 105, 106, 116, 117, 118, 124, 125, 126, 140, 141, 142, 149,
    150, 157, 158, 165, 166, 173, 174, 180, 181, 182, 197, 198, 204, 205, 206,
};
static_assert(sizeof(kNativeCells) / sizeof(kNativeCells[0]) == 63);

// OpSlotBase of the codes outside the rows 3 to 22 that follow the table.
struct SlotBase {
  uint8_t code;
  uint8_t cell;
};
constexpr SlotBase kSlotBases[] = {
    {23, 17},  {24, 25},  {25, 161}, {26, 1},   {27, 9},   {28, 217}, {29, 209},
    {33, 185}, {34, 201}, {35, 193}, {38, 101}, {39, 169}, {40, 177}, {45, 161},
    {46, 73},  {47, 57},  {48, 65},  {49, 153}, {50, 145},
};

// The operator classes: 1 for the compound assignments, increments, logical
// not and the native compound operators; 2 for "="; 3 for the comparisons
// and the logical operators ("!>" and "!<" are not among them).
constexpr uint8_t kClass1[] = {3, 4, 5, 6, 34, 35, 38, 45, 46, 47, 48, 49, 50};
constexpr uint8_t kClass3[] = {8, 9, 13, 14, 15, 17, 18, 20};

// A keyword of one owner; a failed registration (no memory) is reported
// and the keyword is then missing.
void Keyword(TSyntax* s, const char* text, ScanHandler handler, uint64_t owner) {
  if (AddIrp(s, text, handler, owner) == nullptr) {
    platform_eprintf("[COMPILER] no memory for the keyword \"%s\"\n", text);
  }
}

void CheckHook(const IrpNode* node, const char* what) {
  if (node == nullptr) platform_eprintf("[COMPILER] no memory for the %s hook\n", what);
}

}  // namespace

void FillOperatorTables(CompileContext& cx, uint64_t machineCode) {
  OperatorTables& t = *cx.OperatorTables;
  t = OperatorTables{};
  for (int code = 3; code <= 22; ++code) t.OpSlotBase[code] = static_cast<uint8_t>(8 * (code - 3) + 1);
  for (const SlotBase& b : kSlotBases) t.OpSlotBase[b.code] = b.cell;
  for (uint8_t code : kClass1) t.OpClassTable[code].opClass = 1;
  t.OpClassTable[ExprOp::Eq].opClass = 2;
  for (uint8_t code : kClass3) t.OpClassTable[code].opClass = 3;
  // Logical not: its typed operations are the service table's.
  t.OpClassTable[ExprOp::LogNot].word2 = 1;
  if (machineCode == 1) {
    for (uint16_t cell : kNativeCells) t.NativeOpTable[cell] = 1;
  }
}

void BeginCompilation(CompileContext& cx) {
  cx.LastErrorLine = -1;
  cx.LastErrorFile = nullptr;
  cx.CodeBuffer->EmitState.WatchFired = 0;
  cx.CodeBuffer->EmitState.CurStatement = nullptr;
  ResetCallTransfer(cx);
  ResetModuleTables(cx);
  ResetOperandState(cx);
  ResetBinaryState(cx);
  ResetCondLevels(cx);
  ResetMemberState(cx);
  ResetLogicalTests(cx);
  ResetUntypedPointeeTemps(cx);
}

TYantCompiler* TYantCompiler::Create() {
  void* block = AllocSFill(sizeof(TYantCompiler), 0);
  return new (block) TYantCompiler();
}

// The steps in order (the parser's constructor has run: its contexts,
// keywords and hooks, and its owner, which is current):
//  1. a new compilation: its context, reached by this thread from now on;
//  2. the banner, unless standard output is off or the run is quiet;
//  3. machine code on;
//  4. the compiler's own owner and the two template contexts;
//  5. the end-of-buffer hook, the template hooks and keywords, and ">" for
//     the parser's owner too;
//  6. the assembler object on the same scanner record, for the chosen
//     target, listing through this object;
//  7. the inline-assembler block keywords for the parser, "{", "}", "get"
//     and "GET" for the assembler, "native_only_flag" for the parser;
//  8. the assembler contexts, the instruction buffer, the trace words, the
//     operator tables, the compiling flag;
//  9. the parser's owner current, the assembler-block byte clear.
TYantCompiler::TYantCompiler() {
  TSyntax* s = scanner;
  Context = NewCompileContext();
  BeginCompilation(*Context);

  if (PrintDisabledFlag != 1 && EngineQuietFlag == 0) {
    PrintfStdout("Corvane compiler, Version %s.\n", GetEngineVersion());
  }
  MachineCodeOn = 1;
  // The parse gives the plain declarations of file scope back, and the
  // main code's walk makes each again in its place.
  settled.on = 1;

  void* self = static_cast<TExprParser*>(this);
  TemplateOwner = AddOwner(s, self);
  if (TemplateOwner == 0) platform_eprintf("[COMPILER] no memory for the template owner\n");
  TemplateOpenCtx = CreateContext(s);
  TemplateCodeCtx = CreateContext(s);

  s->endOfBufferCallback = &TemplateEndOfBuffer;
  CheckHook(AddChifrIrp(s, &TemplateNumberHook, TemplateOwner), "template number");
  CheckHook(AddNoIrpIrp(s, &TemplateWordHook, TemplateOwner), "template word");
  CheckHook(AddNoSpIrpIrp(s, &TemplateWhitespaceHook, TemplateOwner), "template whitespace");
  Keyword(s, "<", &OnTemplateLess, TemplateOwner);
  Keyword(s, "?", &OnTemplateQuestion, TemplateOwner);
  Keyword(s, "php", &OnTemplatePhp, TemplateOwner);
  Keyword(s, ">", &OnTemplateMore, TemplateOwner);
  Keyword(s, ">", &OnTemplateMore, ownerNumber2);

  if (MachineCodeOn == 1 && AsmBin == nullptr) {
    AsmBin = static_cast<TAsmBinZAV*>(PgMemoryAlloc(1));
    AsmBin->syntax = s;
    AsmBin->target = g_CompilerState.TargetArm64;
    (void)AsmBin->Init();  // its result means nothing; a missing x86 table ends the process there
    AsmBin->listCallback = &ListingCallback;
    AsmBin->compiler = this;
    AsmBin->services = &kCompilerAsmServices;
    if (nativeMode == kNativeForm) AsmBin->bDisp32 = 1;
  }

  for (const char* word : {"asm", "_asm", "__asm"}) Keyword(s, word, &OnAsmBlock, ownerNumber2);
  for (const char* word : {"asma", "_asma", "__asma"}) {
    Keyword(s, word, &OnAsmaBlock, ownerNumber2);
  }
  if (AsmBin != nullptr && AsmBin->owner != 0) {
    Keyword(s, "{", &OnAsmBlockOpen, AsmBin->owner);
    Keyword(s, "}", &OnAsmBlockEnd, AsmBin->owner);
    Keyword(s, "get", &OnAsmGet, AsmBin->owner);
    Keyword(s, "GET", &OnAsmGet, AsmBin->owner);
  }
  Keyword(s, "native_only_flag", &OnNativeOnlyFlag, ownerNumber2);

  AsmBraceCtx = CreateContext(s);
  AsmGetCtx = CreateContext(s);
  const uint64_t asmOwnContext = CreateContext(s);
  if (AsmBin != nullptr) AsmBin->inlineCtx = static_cast<int64_t>(asmOwnContext);

  static_assert(kInstrBufBytes == kInstrBufPages * kPgPageSize);
  // The page behind the buffer has no access: a generator that wrote past
  // the buffer's end faults at the write instead of overwriting the parser.
  InstrBuf = static_cast<uint8_t*>(PgMemoryAlloc(kInstrBufPages + 1));
  if (platform_page_protect(reinterpret_cast<uint64_t>(InstrBuf) + kInstrBufBytes, kPgPageSize, 0) != 0) {
    platform_eprintf("[COMPILER] the guard page of the instruction buffer cannot be set\n");
  }

  TraceOn = zav::TraceOn != 0 ? 1 : 0;
  ProfileOn = TraceTimestamps != 0 ? 1 : 0;
  NextTraceNumber = static_cast<uint64_t>(__atomic_load_n(&g_CompilerState.TraceCounter, __ATOMIC_RELAXED));
  TraceMapHandle = 0;

  FillOperatorTables(*Context, MachineCodeOn);
  driverCompile = 1;
  SetNativeModeHook = &EnterNativeMode;

  SelectOwner(s, ownerNumber2);
  s->caseInsensitive = 0;
}

// ---- Release -------------------------------------------------------------------

namespace {

void FreePages(uint8_t** block) {
  if (*block != nullptr) (void)PgMemoryFree(*block);  // our own block: a refusal is reported there
  *block = nullptr;
}

// The assembler object's parser (its items, its own scanner record, its
// page), its instruction buffer and its page.
void ReleaseAssembler(TAsmBinZAV* a) {
  if (a->parser != nullptr) {
    (void)a->parser->FreeItems();  // always 0
    if (a->parser->scanner != nullptr) DestroySyntax(a->parser->scanner);
    a->parser->Release();
  }
  if (a->instrBuf != nullptr) FreeBlock(a->instrBuf);
  (void)AsmDestroy(a);
}

void FreeHeapBlock(void* block) {
  if (block != nullptr) (void)FreeS(block);  // our own block: a refusal is reported there
}

// The labels and jumps of every function and method body.
void ReleaseScopes(FuncRecord* first) {
  for (FuncRecord* f = first; IsRecord(f); f = f->next) {
    FreeLabelEntries(FuncLabels(f));
    FreeGotoEntries(FuncGotos(f));
    *FuncLabelsHead(f) = nullptr;
    *FuncGotosHead(f) = nullptr;
  }
}
void ReleaseClassScopes(ClassRecord* first) {
  for (ClassRecord* cls = first; IsRecord(cls); cls = cls->nextClass) {
    ReleaseScopes(cls->methods);
    ReleaseClassScopes(cls->nested);
  }
}

// The module compilation's lists and tables: the call records (and their
// names), the labels and jumps of every scope, the relocation table and the
// queues.
void ReleaseModuleTables(TYantCompiler* c) {
  ReleaseCallRecords(c);
  ReleaseAsmLabels(c);
  FreeLabelEntries(c->LabelList);
  FreeGotoEntries(c->GotoList);
  c->LabelList = nullptr;
  c->GotoList = nullptr;
  ReleaseScopes(c->funcList);
  ReleaseClassScopes(c->classList);
  FreeHeapBlock(c->RelocTable);
  FreeHeapBlock(c->RipRelocQueue);
  FreeHeapBlock(c->ArmRelocQueue);
  FreeHeapBlock(c->ReturnFixupSites);
  FreeHeapBlock(c->StringFixups);
  c->StringFixups = nullptr;
  c->StringFixupCount = c->StringFixupCap = 0;
  c->RelocTable = nullptr;
  c->RipRelocQueue = c->ArmRelocQueue = c->ReturnFixupSites = nullptr;
  c->RelocCount = c->RelocCap = c->RipRelocCount = c->RipRelocCap = 0;
  c->ArmRelocCount = c->ArmRelocCap = c->ReturnFixupCount = c->ReturnFixupCap = 0;
}

}  // namespace

// The compiler's tables and buffers go back as one free batch with the
// parser's: their pages lose their access in a few joined changes at the end.
void ReleaseCompiler(TYantCompiler* c) {
  PgFreeBatchBegin();
  ReleaseModuleTables(c);
  ReleaseClassLayout(c);
  FreeJumpRecords(c);
  ReleaseTryBodies(c);
  ReleaseFuncExtraWords(*c->Context);
  if (c->StmtTemps != nullptr) (void)FreeS(c->StmtTemps);  // our own block
  c->StmtTemps = nullptr;
  if (c->InstrBuf != nullptr) {
    // Its guard page goes back as read-write as every page of the run.
    (void)platform_page_protect(reinterpret_cast<uint64_t>(c->InstrBuf) + kInstrBufBytes, kPgPageSize,
                                PLATFORM_PAGE_READ | PLATFORM_PAGE_WRITE);
  }
  FreePages(&c->InstrBuf);
  if (c->AsmBin != nullptr) ReleaseAssembler(c->AsmBin);
  c->AsmBin = nullptr;
  FreePages(&c->CodeBuf);
  FreePages(&c->DataBuf);
  CompileContext* const context = c->Context;
  if (context->TraceNumbersMapped) HandBackTraceNumber(c->NextTraceNumber);
  ReleaseParser(c);
  ReleaseCompileContext(context);
  PgFreeBatchEnd();
}

}  // namespace zav
