// Function compilation: one function of the module from its head to its
// last exit.
//
// CompileFunction's steps, each with its reason:
//   1. a body that lies elsewhere: an imported method in native code emits
//      nothing; the default form says so through the error hook and goes on
//      around an empty body;
//   2. the entry offset, then the trace record (default form, x86-64 only:
//      the record is x86-64 code, and an ARM64 function gets none);
//   3. the locals' frame before any code refers to it;
//   4. the first instruction (the mark the call resolution recognises), the
//      native prologue and the parameter slots, with the hidden result slot;
//   5. a measuring pass, when the frame must be known before the body: the
//      body compiled with nothing emitted or recorded, its temporaries then
//      forgotten; the own-frame entry then allocates the measured frame;
//   6. the constructor code, the by-value stub (default form) and the body;
//   7. native code: every placeholder that waits for the frame size gets
//      it (prologue, stack parameters, returns, __builtin_native_frame_size),
//      then the result store where the body falls through;
//   8. the exit, the frame record (the slots a fault that unwinds the
//      frame gives back; its address is stored at the entry of the body),
//      the function's labels, its side-file records, and its temporaries
//      freed, so that none outlives it.
#include <cstring>

#include "codegen/classes/class_layout.h"
#include "codegen/functions/frames.h"
#include "codegen/compile_context.h"
#include "codegen/image/image_context.h"
#include "codegen/image/module_tables.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/statements/walk.h"
#include "codegen/functions/functions.h"
#include "codegen/module/module.h"
#include "codegen/statements/labels.h"
#include "codegen/statements/statements.h"
#include "codegen/operators/operators_binary.h"
#include "codegen/operators/operators_context.h"
#include "codegen/target.h"
#include "frontend/inclusion/inclusion.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

namespace {

// Function kinds called across the C ABI; they never miss a body.
constexpr int64_t kCAbiFunctionKind = 2;
constexpr uint64_t kMissingBodyBytes = 4000;

bool IsCAbiKind(int64_t kind) { return kind == kCAbiFunctionKind || kind == TypeCode::DllFunction; }

// Declared by an included interface or an imported shared class: the
// Imported word, or the method copy of an imported class (kind 4).
bool DeclaredImported(const FuncRecord* f) { return FuncWordOf(f, FuncWord::Imported) >= 1 || f->kind == 4; }

// In the default form a script's own prototype, or a plain method declared
// in its own class (not a header's or a shared one's, not virtual), that no
// definition followed: its calls would run an empty body and read an empty
// result.
bool UndefinedPrototype(const TYantCompiler* c, const FuncRecord* f) {
  if (NativeForm(c) || f->withoutBody != 1 || f->lateBound != 0) return false;
  if (FuncWordOf(f, FuncWord::Imported) >= 1) return false;
  const ClassRecord* owner = IsRecord(f->ownerClass) ? f->ownerClass : nullptr;
  if (owner == nullptr) return f->kind == 1;
  const bool scriptClass = (owner->kind == 1 || owner->kind == 4) && owner->modifier == 0;
  return scriptClass && f->virtualKind == 0 && (f->kind == 1 || f->kind == 4);
}

bool MissingBody(const TYantCompiler* c, const FuncRecord* f, const BlockNode* body) {
  if (body == nullptr && UndefinedPrototype(c, f)) return true;
  if (body != nullptr || !DeclaredImported(f) || IsCAbiKind(f->kind)) return false;
  const bool method = IsRecord(f->ownerClass);
  return (f->lateBound == 0 && !method) || (NativeForm(c) && method);
}

// The file of a header without a body: the included file it came from,
// else the script itself when the compile included no file (a prototype
// keeps no file of its own, so with included files it is not known).
const char* HeaderFile(TYantCompiler* c, const FuncRecord* f) {
  const auto* included = static_cast<const IncludedFileRecord*>(f->sourceFile);
  if (IsRecord(included)) return included->name;
  if (c->scanner == nullptr || InclusionOf(c)->includedFiles != nullptr) return nullptr;
  return c->scanner->fileName;
}

// The file of a function's definition: the included file it came from,
// else the script itself, whose own definitions keep no file record.
const char* DefinitionFile(const TYantCompiler* c, const FuncRecord* f) {
  const auto* included = static_cast<const IncludedFileRecord*>(f->sourceFile);
  if (IsRecord(included)) return included->name;
  return c->scanner != nullptr && c->scanner->fileName != nullptr ? c->scanner->fileName : "";
}

// Named by the header's file and line where they are known.
void ReportMissingBody(TYantCompiler* c, const FuncRecord* f) {
  auto* text = static_cast<char*>(PgAllocSized(kMissingBodyBytes));
  if (text == nullptr) return;
  const char* name = HasRealName(f->name) ? f->name : "";
  const char* file = f->declLine > 0 ? HeaderFile(c, f) : nullptr;
  if (file != nullptr && file[0] != 0) {
    PrintfToString(text,
                   "%m'4000'%s: Not defined source code for the function: %s, string: %d\nIf you use dynamic code, "
                   "use virtual functions",
                   file, name, f->declLine);
  } else {
    PrintfToString(text, "%m'4000'Not defined source code for the function: %s\nIf you use dynamic code, use virtual functions",
                   name);
  }
  if (c->errorHook != nullptr) (void)InvokeHook2(c->errorHook, c, text);
  (void)PgFreeSized(text);  // our own block
}

// The trace record; the function's name goes to the trace map when one is
// open.
void EmitTraceRecord(TYantCompiler* c, const FuncRecord* f) {
  const auto number = static_cast<uint32_t>(c->NextTraceNumber++);
  AppendCode(c, c->InstrBuf, CodeTarget(c).TraceRecord(c->InstrBuf, number, c->ProfileOn != 0));
  if (c->TraceMapHandle != 0) {
    const auto n = static_cast<uint64_t>(g_StrUtil.StrLen(f->name));
    if (FileWrite(static_cast<int64_t>(c->TraceMapHandle), f->name, n) != static_cast<int64_t>(n) ||
        FileWrite(static_cast<int64_t>(c->TraceMapHandle), "\n", 1) != 1) {
      c->ReportError("The trace map could not be written");
    }
  }
}

void FreeFunctionTemps(FuncRecord* f) {
  TempVarRecord* t = FuncTemps(f);
  while (t != nullptr && reinterpret_cast<uintptr_t>(t) >= 4096) {
    TempVarRecord* next = t->nextTemp;
    (void)FreeS(t);  // records of the S-heap
    t = next;
  }
  *FuncTempsHead(f) = nullptr;
}

// Every temporary of the pass forgotten: the caches, the statement lists
// and the records.
void ForgetTemporaries(TYantCompiler* c, FuncRecord* f) {
  c->HeldNewTempCount = 0;  // a return's held temporaries are the function's records
  ClearLocalTempCache(c);
  ResetStatementTemps(c);
  FreeFunctionTemps(f);
}

void AppendByValStub(TYantCompiler* c, FuncRecord* f) {
  if (NativeForm(c)) return;
  uint8_t stub[kByValStubBytes];
  const uint64_t n = BuildByValIncStub(c, f, stub, g_CompilerState.TargetArch == 1);
  if (n != 0) AppendCode(c, stub, n);
}

// The function's body once; a walk that a break or continue without
// target ended is reported at its statement.
void CompileFunctionBody(TYantCompiler* c, BlockNode* body, uint64_t base) {
  const int64_t r = CompileStatements(c, body, static_cast<int64_t>(base), 1);
  if (r == StmtResult::Done) return;
  if (r == StmtResult::NoTarget && c->CurrentNode != nullptr) {
    c->ReportError(c->CurrentNode->kind == BlockKind::Continue ? "Unexpected 'continue'"
                                                                      : "Unexpected 'break'");
  }
  c->errorSeen = 1;
}

// The constructor code, with the body's first statement as the place its
// reports name (a base constructor that wants arguments); an empty body
// names the constructor's header.
void ConstructorCodeAt(TYantCompiler* c, FuncRecord* f, BlockNode* body, bool initialisers) {
  BlockNode* const saved = c->CurrentNode;
  BlockNode header{};
  if (body != nullptr) {
    c->CurrentNode = body;
  } else if (IsRecord(f) && f->declLine > 0) {
    // The function's file: the included file it came from, else the script.
    const auto* included = static_cast<const IncludedFileRecord*>(f->sourceFile);
    if (IsRecord(included)) {
      header.sourceFile = included->name;
    } else if (c->scanner != nullptr) {
      header.sourceFile = c->scanner->fileName;
    }
    header.line = static_cast<uint64_t>(f->declLine);
    c->CurrentNode = &header;
  }
  EmitConstructorCode(c, f, initialisers);
  c->CurrentNode = saved;
}

void MeasuringPass(TYantCompiler* c, FuncRecord* f, BlockNode* body, uint64_t base) {
  const int64_t measuring = c->MeasurePass;
  const int64_t skipping = c->AsmBin != nullptr ? c->AsmBin->bSkip : 0;
  const uint64_t position = c->CodePos;
  const int64_t dg = c->DgFile;
  c->MeasurePass = 1;
  if (c->AsmBin != nullptr) c->AsmBin->bSkip = 1;
  ConstructorCodeAt(c, f, body, false);
  if (NativeForm(c)) c->DgFile = 0;
  AppendByValStub(c, f);
  (void)CompileStatements(c, body, static_cast<int64_t>(base), 1);  // measured only: nothing of it stays
  c->DgFile = dg;
  if (c->AsmBin != nullptr) c->AsmBin->bSkip = skipping;
  c->MeasurePass = measuring;
  c->CodePos = position;
  // The code position goes back: what the measured code left in the float
  // register is no one's.
  c->Context->Operators->FloatHeldTemp = nullptr;
  c->Context->Operators->KeptMemberVar = 0;
  if (FuncOwnFrame(f) != 0) {
    FuncOwnFrameSize(f) = (FuncOwnFrameSize(f) + 7) & ~uint64_t{7};
    FuncStackSize(f) += 40;
  }
  ForgetTemporaries(c, f);
}

// ---- Patching the frame size ----------------------------------------------------

// The frame size, known once the body is compiled, written into every
// place that waits for it (the target's sites), after the target placed
// the areas above the body's frame.
void PatchFrameSize(TYantCompiler* c, FuncRecord* f) {
  const TargetOps& t = CodeTarget(c);
  t.PlaceFrameAreas(c, f);
  t.PatchFrameSites(c, FuncFrameSize(c, f));
}

void EmitResultStore(TYantCompiler* c) {
  const uint64_t n = CodeTarget(c).ResultStore(c->InstrBuf);
  AppendCode(c, c->InstrBuf, n);
}

// ---- Bodiless methods -----------------------------------------------------------

// A method without a body (a header class's, as the built-in classes
// declare them) whose code is its entry and its exit alone: the default
// form, nothing that watches the code (trace records, a listing, the
// assembler's outputs, the emit map, the code watch, an object's
// relocation scan), no frame of its own, no measuring pass, neither its
// class's constructor nor its destructor, no by-value stub and no slot to
// clean up. Every step between the entry and the exit then emits nothing,
// and the entry and exit depend on nothing of the method.
bool PlainBodiless(const TYantCompiler* c, FuncRecord* f, const BlockNode* body) {
  if (body != nullptr || NativeForm(c) || c->MeasurePass != 0 || c->TraceOn != 0 || c->ListingFile != 0 ||
      c->RelocTableUnread != 1 || !EmissionsUnwatched()) {
    return false;
  }
  const TAsmBinZAV* a = c->AsmBin;
  if (a != nullptr && (a->listing != 0 || a->asmOutput != 0 || a->listFile != 0 || a->bSkip != 0)) return false;
  const PendingRefLists& p = c->Context->Image->PendingRefs;
  if ((p.ExternCount | p.TlsCount) != 0) return false;
  if (FuncOwnFrame(f) != 0 || f->preMeasure == 1 || MissingBody(c, f, body)) return false;
  const ClassRecord* cls = f->ownerClass;
  if (IsRecord(cls) && (ClassConstructor(cls) == f || ClassDestructor(cls) == f)) return false;
  return !ByValStubTakesReferences(c, f) && !HoldsCleanupSlot(c, f);
}

int64_t EncodedCount(const TYantCompiler* c) { return c->AsmBin != nullptr ? c->AsmBin->locCounter : 0; }

// The kept code of the last bodiless method, where nothing was emitted or
// encoded since it: the compiler, the assembler and the instruction
// buffer are as that method's exit left them.
const FunctionState::BodilessCode* KeptBodiless(const TYantCompiler* c) {
  const FunctionState::BodilessCode& k = c->Context->Lowering->FunctionState.Bodiless;
  if (k.length == 0 || k.endPos != c->CodePos || k.endCount != EncodedCount(c)) return nullptr;
  return &k;
}

// Keeps the code [start, CodePos) of the bodiless method just compiled;
// none where it did not end as planned.
void KeepBodiless(TYantCompiler* c, uint64_t start, int64_t countBefore, int64_t errorsBefore) {
  FunctionState::BodilessCode& k = c->Context->Lowering->FunctionState.Bodiless;
  k.length = 0;
  const uint64_t n = c->CodePos - start;
  if (c->errorSeen != errorsBefore || n == 0 || n > FunctionState::BodilessCode::kBytes ||
      c->CodeBuf == nullptr || c->CodeSize != c->CodePos) {
    return;
  }
  std::memcpy(k.bytes, c->CodeBuf + c->CodeSize - n, n);
  k.length = n;
  k.encoded = EncodedCount(c) - countBefore;
  k.endPos = c->CodePos;
  k.endCount = EncodedCount(c);
}

// The kept code again, as the entry and the exit would emit it; the
// assembler's count goes on as their encoding would have moved it.
void EmitKeptBodiless(TYantCompiler* c, const FunctionState::BodilessCode& kept) {
  FunctionState& s = c->Context->Lowering->FunctionState;
  // What the exit's steps leave, as CompileReturnSequence does (the values
  // a return holds are none: the last exit gave them back, and nothing was
  // compiled since).
  s.ReturnMovedLocal = nullptr;
  s.ExitKeptCount = 0;
  FunctionState::BodilessCode k = kept;
  AppendCode(c, k.bytes, k.length);
  if (c->AsmBin != nullptr) c->AsmBin->locCounter += k.encoded;
  k.endPos = c->CodePos;
  k.endCount = EncodedCount(c);
  s.Bodiless = k;
}

}  // namespace

int64_t CompileFunction(TYantCompiler* c, BlockNode* body) {
  FuncRecord* f = c->currentFunction;
  if (!IsRecord(f)) return 1;
  FunctionState& s = c->Context->Lowering->FunctionState;
  const bool native = NativeForm(c);
  // A bodiless method right after another finds the function's words as
  // the other left them, which are those the start below sets.
  const bool bodiless = PlainBodiless(c, f, body);
  const FunctionState::BodilessCode* kept = bodiless ? KeptBodiless(c) : nullptr;
  if (kept == nullptr) {
    s.HfaParamCount = 0;
    s.HfaSiteCount = 0;
    s.Prologue = PrologueSites{};
    s.FrameRecordSite = 0;
    s.FrameRecordClearCount = 0;
    s.ParkedSlotCount = 0;
    s.CallsCompiled = 0;
    s.ExitSkipsNewTemps = ExitsMaySkipNewTemps(c, body);
    s.ExitKeptCount = 0;
  }
  // An override reached through later parents' parts first takes the
  // part's offset off `this` (its adjusting entries, the farthest part's
  // first, each falling into the next and the last into the code).
  SetFuncPartEntry(f, 0);
  if (!native && body != nullptr) {
    int64_t parts[kMaxPartEntries];
    const int k = LaterPartOverrides(f, parts, kMaxPartEntries);
    const TargetOps& t = CodeTarget(c);
    bool fits = k > 0 && parts[0] < (int64_t{1} << 24);
    uint64_t n = 0;
    for (int i = 0; fits && i < k; ++i) {
      const int64_t step = parts[i] - (i + 1 < k ? parts[i + 1] : 0);
      const uint64_t bytes = t.PartEntry(c->InstrBuf + n, static_cast<uint64_t>(step));
      fits = bytes == t.partEntryBytes;
      n += bytes;
    }
    if (fits) {
      AppendCode(c, c->InstrBuf, n);
      SetFuncPartEntry(f, k);
    }
  }
  const uint64_t bodyStart = c->CodePos;
  c->BreakLabel = kNoBreakLabel;
  c->ContinueLabel = kNoBreakLabel;
  c->TryDepth = 0;
  c->TryBody = 0;
  if (kept == nullptr) ResetOrJumpSites(c);  // a function's logical-or jumps are its own

  if (kept == nullptr && MissingBody(c, f, body)) {
    if (native && IsRecord(f->ownerClass)) return 1;  // the method's body lies elsewhere
    if (!native) ReportMissingBody(c, f);
  }

  const bool runsOff = !native && body != nullptr && MayRunOffEnd(body);
  FuncCodeOffset(f) = static_cast<int64_t>(c->CodePos);
  if (!native && c->TraceOn != 0 && HasRealName(f->name) && CodeTarget(c).traceRecords) EmitTraceRecord(c, f);

  *FuncTempsHead(f) = nullptr;
  s.OwnFrameAllocated = 0;
  const int64_t countBefore = EncodedCount(c);
  const int64_t errorsBefore = c->errorSeen;
  if (!bodiless) s.Bodiless.length = 0;
  if (!LayoutLocals(c)) return 0;
  (void)c->OnLocalsLaidOut();
  if (native) {
    c->ReturnFixupCount = 0;
    c->FrameSizeSiteCount = 0;
  }
  ResetStatementTemps(c);
  // A call's value left pending by the function compiled before (one that
  // failed mid-statement) names items that are gone; the constructor code
  // below makes calls before the first statement clears it.
  c->CallResultOperand = nullptr;

  if (kept == nullptr) EmitStartEntry(c);  // the first instruction: str x30, [sp, #-16]! / sub rsp, 8
  if (native) {
    if (!EmitNativePrologue(c, f)) return 0;
    AddDataBaseSite(c, s.Prologue.DataBase);
    FuncLocVarSize(f) = static_cast<int64_t>(FuncStackSize(f));
    LayoutParamSlots(c);
    if (s.Prologue.HiddenResult != 0 && !PlaceHiddenResultSlot(c)) return 0;
  }

  const uint64_t s0 = FuncStackSize(f);
  const uint64_t o0 = FuncOwnFrameSize(f);
  const uint64_t ownFrame = FuncOwnFrame(f);
  if (ownFrame != 0 || f->preMeasure == 1) MeasuringPass(c, f, body, bodyStart);
  if (!native) {
    FuncLocVarSize(f) = static_cast<int64_t>(FuncStackSize(f));
    LayoutParamSlots(c);
  }
  FuncBodyStackSize(f) = FuncStackSize(f);
  if (ownFrame != 0 && (ownFrame & kOwnFrameNoEntry) == 0) {
    EmitOwnFrameEntry(c);
    s.OwnFrameAllocated = FuncOwnFrameSize(f);
    FuncStackSize(f) = s0;
    FuncOwnFrameSize(f) = o0;
  }
  if (f->preMeasure == 1) FuncStackSize(f) = s0;

  // A bodiless method after another: its steps up to the exit emit
  // nothing, and its entry and exit are the other's code again.
  uint64_t recordSite = 0;
  if (kept == nullptr) {
    ConstructorCodeAt(c, f, body, true);
    AppendByValStub(c, f);
    recordSite = EmitFrameRecordStore(c, body);
    CompileFunctionBody(c, body, bodyStart);
  }
  if (FuncWordRef(f, FuncWord::InheritedCopy) == 0) {
    // An empty body ({ }) of the script's own definition is named by its file.
    const bool emptyDefinition = body == nullptr && f->withoutBody == 0 && f->declLine > 0 && f->lateBound == 0 &&
                                 FuncWordOf(f, FuncWord::Imported) < 1;
    WarnMissingReturn(c, f, body, runsOff, emptyDefinition ? DefinitionFile(c, f) : nullptr);
  }
  FuncBodyStackSize(f) = FuncStackSize(f);
  FuncWordRef(f, FuncWord::LeafFrame) = FunctionHasLeafFrame(c, f, body) ? 1 : 0;

  if (native && c->CodeBuf != nullptr) PatchFrameSize(c, f);
  if (native && (IsIntegerType(f->returnType) || f->returnType == TypeCode::Pointer)) EmitResultStore(c);
  if (kept != nullptr) {
    EmitKeptBodiless(c, *kept);
  } else {
    (void)CompileReturnSequence(c);
    EmitFrameRecord(c, recordSite);
    if (bodiless) KeepBodiless(c, static_cast<uint64_t>(FuncCodeOffset(f)), countBefore, errorsBefore);
  }
  c->CurrentNode = nullptr;  // what follows belongs to no statement
  (void)ResolveLabels(c, FuncGotos(f), FuncLabels(f));  // unresolved jumps are reported there

  (void)c->OnFunctionEnd();
  (void)c->OnFunctionRecordEnd(reinterpret_cast<uint64_t>(f));
  (void)c->OnFunctionCodeEnd(c->CodePos);
  (void)c->OnFunctionCodeRange(static_cast<uint64_t>(FuncCodeOffset(f)), c->CodePos, FuncStackSize(f));
  (void)c->OnFunctionRangeOf(reinterpret_cast<uint64_t>(f), static_cast<uint64_t>(FuncCodeOffset(f)),
                          c->CodePos, FuncStackSize(f));
  ForgetTemporaries(c, f);
  if (native && c->DgFile != 0 && !WriteFuncDebugRecords(c->DgFile, f, c->CodePos)) {
    c->ReportError("The debug side file could not be written");
  }
  return 1;
}

}  // namespace zav
