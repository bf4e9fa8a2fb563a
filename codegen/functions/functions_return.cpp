// The exit of a function and the clean-up of its strings, variants and
// objects.
//
// Every return statement and the end of every body carry one complete copy
// of the return sequence. Its order matters: the try frames that the
// return leaves are disarmed before any clean-up routine runs; the
// clean-up routines find the function's slots through the thread context's
// frame word, so they run before the own frame is given back (which puts
// the previous frame back into that word); the native frame restore comes
// last. The native frame size is not known while the body compiles: every
// return emits the size known so far and lists its placeholder as a return
// site, and the function compiler writes the final size into each site.
//
// The clean-up (default form only) hands the executive's routine of the
// type a list {n, offset of the last variable taken, ..., offset of the
// first}: on ARM64 in an area of the stack whose address goes in x4 (x5
// the thread context), on x86-64 pushed, so that it lies at the stack
// pointer of the call.
#include <cstring>

#include "codegen/functions/frames.h"
#include "codegen/compile_context.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/functions/functions.h"
#include "codegen/image/relocations.h"
#include "codegen/target.h"
#include "exec/exec.h"
#include "memory/memory.h"

namespace zav {

namespace {

// What an exit leaves out of its lists: the local a return moved, and
// (newTemps) the new's temporaries that this exit finds empty.
struct ExitSkip {
  const VarRecord* local = nullptr;
  const TYantCompiler* newTemps = nullptr;
};

// Whether the new's temporary t is empty at the exit being compiled: every
// statement gave it back emptied (moved or released at its end), no fault
// can be caught in the body mid-statement, and the return being compiled
// does not leave it to its exit.
bool NewTempEmptyAtExit(const TYantCompiler* c, const TempVarRecord* t) {
  if (t->statementNew == 0) return false;
  const FunctionState& s = c->Context->Lowering->FunctionState;
  if (!s.ExitSkipsNewTemps || s.ExitKeptCount > FunctionState::kExitKeptMax) return false;
  for (uint64_t i = 0; i < s.ExitKeptCount; ++i) {
    if (s.ExitKeptTemps[i] == t) return false;
  }
  return true;
}

// Calls fn(offset) for every variable of the clean-up type, in the order
// they are taken: the parameters, the locals, the temporaries.
// What SKIP names is left out.
template <typename Fn>
void ForEachCleanupSlot(const TYantCompiler* c, const FuncRecord* f, int64_t type, Fn fn, ExitSkip skip = {}) {
  const bool params = f->dynamic != 1 && (type != TypeCode::Object || ByValStubTakesReferences(c, f));
  if (params) {
    for (const VarRecord* p = f->params; IsRecord(p); p = p->next) {
      // A by-value array parameter's slot holds the array's variant, which
      // the caller's copy shared: it is cleared as a variant, whatever the
      // element type (a string one is no string slot).
      const int64_t held = IsVariantArrayParam(p, false) ? int64_t{TypeCode::Variant} : p->type;
      if (held == type && !HoldsAddressSlot(p)) fn(static_cast<uint64_t>(p->offset));
    }
  }
  for (const VarRecord* v = f->locals; IsRecord(v); v = v->next) {
    if (v != skip.local && CleanupTypeOfVar(v) == type) fn(static_cast<uint64_t>(v->offset));
  }
  for (const TempVarRecord* t = FuncTemps(f); t != nullptr && reinterpret_cast<uintptr_t>(t) >= 4096;
       t = t->nextTemp) {
    if (t->family != 0 || t->allocType != type) continue;
    if (skip.newTemps != nullptr && NewTempEmptyAtExit(skip.newTemps, t)) continue;
    fn(static_cast<uint64_t>(t->offset));
  }
}

// One of the exit's clean-up types (kCleanupTypes).
bool AnyCleanupType(int64_t type) {
  return type == TypeCode::Object || type == TypeCode::String || type == TypeCode::Variant;
}

// Whether any statement of the body, at any depth, is one `hit` answers
// for; a tree too deep or too large to walk counts as one.
template <class Hit>
bool AnyStatement(const BlockNode* first, Hit hit) {
  uint64_t budget = 1u << 20;  // a damaged tree ends the walk
  const BlockNode* pending[64];
  uint64_t depth = 0;
  for (const BlockNode* n = first; n != nullptr || depth > 0;) {
    if (n == nullptr) {
      n = pending[--depth];
      continue;
    }
    if (--budget == 0) return true;
    if (hit(n)) return true;
    if (n->firstChild != nullptr) {
      if (depth == 64) return true;
      pending[depth++] = n->next;
      n = n->firstChild;
      continue;
    }
    n = n->next;
  }
  return false;
}

// Whether a statement of the body, at any depth, may call something: it
// holds an opening round bracket (a call's own, or a grouping one).
bool MakesCall(const BlockNode* first) {
  return AnyStatement(first, [](const BlockNode* n) {
    for (const ExprOperand* it = n->items; it != nullptr; it = it->listNext) {
      if (it->base.parsedKind == ItemOpen) return true;
      if (it == n->itemsLast) break;
    }
    return false;
  });
}

// The exit's clean-up types in their order, which the frame record keeps.
constexpr int64_t kCleanupTypes[] = {TypeCode::Object, TypeCode::String, TypeCode::Variant};

// A slot of a script number: an int, an int64 or a double, no pointer, no
// array, no reference.
bool HoldsScriptNumber(const VarRecord* v) {
  const bool number = v->type == TypeCode::Int || v->type == TypeCode::Int64 || v->type == TypeCode::Float;
  return number && v->level == 0 && v->dims == 0 && v->dimList == nullptr;
}

// Whether a statement of the body, at any depth, is a try block, an
// assembler block or a breakpoint, where a debugger walks the frames.
bool HoldsTryAsmOrBreakpoint(const BlockNode* first) {
  return AnyStatement(first, [](const BlockNode* n) {
    const int64_t kind = n->kind;
    return kind == BlockKind::Try || kind == BlockKind::Catch || kind == BlockKind::Asm ||
           kind == BlockKind::AsmCompanion || kind == BlockKind::Breakpoint;
  });
}

// The try frames a return leaves, innermost first: one disarm call each.
void EmitReturnDisarms(TYantCompiler* c) {
  for (int64_t k = 0; k < c->TryDepth; ++k) {
    Requests q(c);
    EmitServiceLoad(c, &q, kServiceTryDisarm, "ZAV_TryDisarm(return-in-try)");
    q.Fixed(CodeTarget(c).CallLoadedEntry);
    if (q.ok()) AppendCode(c, c->InstrBuf, q.size());
  }
}

// The own frame given back: the bytes its entry allocated (OwnFrameSize
// when the function sets its frame up itself).
void EmitOwnFrameExit(TYantCompiler* c, FuncRecord* f) {
  const bool native = NativeForm(c);
  const uint64_t allocated = c->Context->Lowering->FunctionState.OwnFrameAllocated;
  const uint64_t size = allocated != 0 ? allocated : FuncOwnFrameSize(f);
  CodeTarget(c).OwnFrameExit(c, native, size);
}

void EmitNativeExit(TYantCompiler* c, FuncRecord* f) {
  const uint64_t size = FuncFrameSize(c, f);
  uint64_t site = 0;
  const uint64_t n = CodeTarget(c).NativeExit(c->InstrBuf, f, size, &site);
  AddReturnFixupSite(c, c->CodePos + site);
  AppendCode(c, c->InstrBuf, n);
}

}  // namespace

bool AnyBodyStatement(const BlockNode* first, bool (*hit)(const BlockNode*)) { return AnyStatement(first, hit); }

bool ExitsMaySkipNewTemps(const TYantCompiler* c, const BlockNode* body) {
  return !NativeForm(c) && CodeTarget(c).releasesHeldResults && !HoldsTryAsmOrBreakpoint(body);
}

int64_t CleanupTypeOfVar(const VarRecord* v) {
  // An array of script values lives in the one variant of its slot (the
  // default form's only clean-up): it is cleared as a variant whatever its
  // element type, or every call would leave its array behind.
  // An array declared with empty brackets (string a[]) has no dimension
  // list, only the open mark: its slot holds the array's variant as well.
  const bool array = v->dimList != nullptr || v->dims == -1;
  if (array && v->level == 0 && v->type != TypeCode::Variant &&
      v->type < static_cast<int64_t>(TypeCode::Byte)) {
    return TypeCode::Variant;
  }
  return v->type;
}

bool HoldsCleanupSlot(const TYantCompiler* c, const FuncRecord* f) {
  if (f->dynamic != 1) {
    for (const VarRecord* p = f->params; IsRecord(p); p = p->next) {
      if (HoldsAddressSlot(p)) continue;
      const int64_t held = IsVariantArrayParam(p, false) ? int64_t{TypeCode::Variant} : p->type;
      if (held == TypeCode::String || held == TypeCode::Variant) return true;
      // An object parameter is released only where the entry stub took
      // its reference.
      if (held == TypeCode::Object && ByValStubTakesReferences(c, f)) return true;
    }
  }
  for (const VarRecord* v = f->locals; IsRecord(v); v = v->next) {
    if (AnyCleanupType(CleanupTypeOfVar(v))) return true;
  }
  for (const TempVarRecord* t = FuncTemps(f); t != nullptr && reinterpret_cast<uintptr_t>(t) >= 4096;
       t = t->nextTemp) {
    if (t->family == 0 && AnyCleanupType(t->allocType)) return true;
  }
  return false;
}

int64_t EmitLocalsCleanup(TYantCompiler* c, int64_t type) {
  if (NativeForm(c) || !InFunction(c)) return 0;
  const FuncRecord* f = c->currentFunction;
  // The slots the statements compiled so far parked objects in: empty
  // unless a caught fault ended their statement before it gave them back.
  const FunctionState& s = c->Context->Lowering->FunctionState;
  const uint64_t parked = type == TypeCode::Object ? s.ParkedSlotCount : 0;
  // The local a return moved into the function's value is empty, and so
  // are the new's temporaries that no statement leaves to this exit.
  const VarRecord* moved = type == TypeCode::Object ? s.ReturnMovedLocal : nullptr;
  const ExitSkip skip{moved, type == TypeCode::Object ? c : nullptr};
  uint64_t n = parked;
  ForEachCleanupSlot(c, f, type, [&](uint64_t) { ++n; }, skip);
  if (n == 0) return 0;
  const uint64_t words = n + 1;
  auto* list = static_cast<uint64_t*>(PgAllocSized(static_cast<int64_t>(words * 8)));
  if (list == nullptr) {
    c->ReportError("The clean-up of a function's locals could not be built: out of memory");
    return 0;
  }
  list[0] = n;
  uint64_t k = n;  // the first variable taken goes into word n
  ForEachCleanupSlot(c, f, type, [&](uint64_t offset) { list[k--] = offset; }, skip);
  for (uint64_t i = 0; i < parked; ++i) list[k--] = s.ParkedSlots[i];
  CodeTarget(c).LocalsCleanup(c, type, list, words);
  (void)PgFreeSized(list);  // our own block
  return 0;
}

namespace {
// Calls fn(offset) for every parameter by reference (its slot holds the
// address of the caller's variable or cell): the record's fourth list.
template <typename Fn>
void ForEachAddressSlot(const FuncRecord* f, Fn fn) {
  for (const VarRecord* p = f->params; IsRecord(p); p = p->next) {
    if (p->storage == Storage::ByRef) fn(static_cast<uint64_t>(p->offset));
  }
}

bool HoldsAddressSlots(const FuncRecord* f) {
  bool any = false;
  ForEachAddressSlot(f, [&](uint64_t) { any = true; });
  return any;
}

// Whether the record of the function being compiled lists them: it has
// such parameters and a body (one without grows nothing). Set where the
// entry's store of the record is decided, read where the record is written.
bool g_RecordListsAddresses = false;
}  // namespace

uint64_t EmitFrameRecordStore(TYantCompiler* c, const BlockNode* body) {
  g_RecordListsAddresses = false;
  c->Context->Lowering->FunctionState.FrameRecordSite = 0;
  c->Context->Lowering->FunctionState.FrameRecordClearCount = 0;
  const TargetOps& t = CodeTarget(c);
  if (c->MeasurePass == 1 || NativeForm(c) || t.FrameRecordStore == nullptr || !InFunction(c)) return 0;
  const FuncRecord* f = c->currentFunction;
  if (FrameWordOf(f, FrameWord::OwnFrame) != 0) return 0;  // its frame is on the machine stack
  // A frame gets a record when its parameters or locals hold something to
  // give back, or when its body may make a call: the objects and variants
  // calls return wait in the frame's temporaries and parked slots until
  // their statement ends, and a fault caught in the middle of it leaves
  // them there. The record lists the temporaries too.
  const bool held = HoldsCleanupSlot(c, f);
  // A body still being read back has statements without their items:
  // the packing said whether any of them opens a bracket.
  const bool packedCall = body != nullptr && body == BodyBeingRead(c) && PackedStatementOpensBracket(c);
  // A parameter by reference may hold a cell of an array that grows while
  // the call runs (the body or a callee grows it): the record names its
  // slot, so that the cell's new place reaches it.
  const bool addresses = body != nullptr && HoldsAddressSlots(f);
  if (!held && !packedCall && !MakesCall(body) && !addresses) return 0;
  g_RecordListsAddresses = addresses;
  static_assert(kFrameRecordWord == 1);
  uint64_t at = 0;
  const uint64_t n = t.FrameRecordStore(c->InstrBuf, &at);
  const uint64_t site = c->CodePos + at;
  AppendCode(c, c->InstrBuf, n);
  c->Context->Lowering->FunctionState.FrameRecordSite = site;
  return site;
}

bool FunctionHasLeafFrame(const TYantCompiler* c, const FuncRecord* f, const BlockNode* body) {
  if (NativeForm(c) || c->MeasurePass == 1 || !IsRecord(f)) return false;
  // Only where the target makes the frame there: calls of such a function
  // keep a record for their completion (MakeImportRecord), which the
  // other targets' calls need not.
  if (CodeTarget(c).MachineStackFrame == nullptr || TargetKind() != TargetConv::SystemV) return false;
  // A plain script function (of either kind: its by-value stub copies
  // nothing for parameters that are numbers): no method, no thread body,
  // no frame of its own.
  if ((f->kind != 0 && f->kind != 1) || IsRecord(f->ownerClass) || f->virtualKind != 0 || f->thread != 0 || f->dynamic != 0 ||
      f->variadicKind != 0 || FrameWordOf(f, FrameWord::OwnFrame) != 0) {
    return false;
  }
  for (const VarRecord* p = f->params; IsRecord(p); p = p->next) {
    if (!HoldsScriptNumber(p)) return false;
  }
  for (const VarRecord* v = f->locals; IsRecord(v); v = v->next) {
    if (!HoldsScriptNumber(v)) return false;
  }
  return !HoldsCleanupSlot(c, f) && c->Context->Lowering->FunctionState.CallsCompiled == 0 && !HoldsTryAsmOrBreakpoint(body);
}

namespace {
// A record that would list no slot gives a fault nothing to give back, and
// the unwinding passes over a frame whose record word is 0 as it passes
// over one with an empty record: where the target can, the entry's store
// of the record and the exits' clears of its word become no-operations
// (the word stays as the take cleared it), and no record follows the code.
// False, with nothing changed, where the record lists a slot, an exit's
// clear was not noted or the target keeps its stores.
bool DropEmptyFrameRecord(TYantCompiler* c, const FuncRecord* f, uint64_t site) {
  FunctionState& s = c->Context->Lowering->FunctionState;
  const TargetOps& t = CodeTarget(c);
  if (t.FrameRecordStoreAsNop == nullptr || t.FrameRecordClearAsNop == nullptr || c->CodeBuf == nullptr ||
      s.ParkedSlotCount != 0 || s.FrameRecordClearCount > FunctionState::kRecordClearMax ||
      g_RecordListsAddresses) {
    return false;
  }
  for (int64_t type : kCleanupTypes) {
    bool any = false;
    ForEachCleanupSlot(c, f, type, [&](uint64_t) { any = true; });
    if (any) return false;
  }
  if (!t.FrameRecordStoreAsNop(c->CodeBuf, c->CodeSize, site)) return false;
  for (uint64_t i = 0; i < s.FrameRecordClearCount; ++i) {
    (void)t.FrameRecordClearAsNop(c->CodeBuf, c->CodeSize, s.FrameRecordClears[i]);
  }
  s.FrameRecordSite = 0;
  s.FrameRecordClearCount = 0;
  return true;
}
}  // namespace

void EmitFrameRecord(TYantCompiler* c, uint64_t site) {
  if (site == 0 || c->MeasurePass == 1 || !InFunction(c)) return;
  const FuncRecord* f = c->currentFunction;
  const uint64_t record = c->CodePos;
  // One word per emission: fewer than seven bytes are never taken for an
  // instruction that reaches module data.
  const auto word = [c](uint64_t v) {
    const auto w = static_cast<uint32_t>(v);
    uint8_t b[4];
    std::memcpy(b, &w, 4);
    AppendCode(c, b, 4);
  };
  FunctionState& s = c->Context->Lowering->FunctionState;
  if (DropEmptyFrameRecord(c, f, site)) return;
  const bool addressSlots = g_RecordListsAddresses;
  const uint64_t mark = addressSlots ? kFrameRecordRefsMark : kFrameRecordMark;
  word(mark);
  word(mark >> 32);
  s.FrameRecordSite = 0;
  // A list's offsets are kept from the walk that counts them; a longer
  // list is walked again for its words.
  constexpr uint64_t kKeptOffsets = 32;
  for (int64_t type : kCleanupTypes) {
    // The object list ends with the slots the statements parked objects in.
    const uint64_t parked = type == TypeCode::Object ? s.ParkedSlotCount : 0;
    uint64_t kept[kKeptOffsets];
    uint64_t n = 0;
    ForEachCleanupSlot(c, f, type, [&](uint64_t offset) {
      if (n < kKeptOffsets) kept[n] = offset;
      ++n;
    });
    word(n + parked);
    if (n <= kKeptOffsets) {
      for (uint64_t i = 0; i < n; ++i) word(kept[i]);
    } else {
      ForEachCleanupSlot(c, f, type, [&](uint64_t offset) { word(offset); });
    }
    for (uint64_t i = 0; i < parked; ++i) word(s.ParkedSlots[i]);
  }
  if (addressSlots) {
    uint64_t n = 0;
    ForEachAddressSlot(f, [&](uint64_t) { ++n; });
    word(n);
    ForEachAddressSlot(f, [&](uint64_t offset) { word(offset); });
  }
  if (c->CodeBuf == nullptr || site + 4 > c->CodeSize) return;
  const int64_t distance = static_cast<int64_t>(record) - static_cast<int64_t>(site);
  const TargetOps& t = CodeTarget(c);
  if (t.PatchFrameRecord(c->CodeBuf + site, distance)) return;
  // A long function's entry reaches its record through an island after it.
  const uint64_t island = c->CodePos;
  const uint64_t n = t.FrameRecordIsland == nullptr ? 0
                     : t.FrameRecordIsland(c->CodeBuf + site, c->InstrBuf, static_cast<int64_t>(island - site),
                                           static_cast<int64_t>(record) - static_cast<int64_t>(island));
  if (n == 0) {
    c->ReportError("The function is too long: its entry cannot reach the record of its frame");
    return;
  }
  AppendCode(c, c->InstrBuf, n);
}

uint64_t CompileReturnSequence(TYantCompiler* c) {
  EmitReturnValueReleases(c);  // the value is stored: what its statement held goes back first
  FunctionState& state = c->Context->Lowering->FunctionState;
  if (c->MeasurePass == 1) {
    EmitBaseDestructorCall(c);  // measured with the rest
    state.ReturnMovedLocal = nullptr;
    state.ExitKeptCount = 0;
    return c->CodePos;
  }
  FuncRecord* f = InFunction(c) ? c->currentFunction : nullptr;
  const bool native = NativeForm(c);
  const TargetOps& t = CodeTarget(c);
  EmitReturnDisarms(c);
  EmitBaseDestructorCall(c);  // outside the try frames the return leaves
  // A function with no slot of a clean-up type and no parked object has
  // no list to hand over (the three calls would each find none).
  if (!native && InFunction(c) &&
      (state.ParkedSlotCount != 0 || HoldsCleanupSlot(c, c->currentFunction))) {
    (void)EmitLocalsCleanup(c, TypeCode::Object);
    (void)EmitLocalsCleanup(c, TypeCode::String);
    (void)EmitLocalsCleanup(c, TypeCode::Variant);
  }
  state.ReturnMovedLocal = nullptr;  // this exit's alone
  state.ExitKeptCount = 0;
  if (c->Context->Lowering->FunctionState.FrameRecordSite != 0 && IsRecord(f)) {
    // The record stays while the clean-up runs: a destructor that faults
    // there leaves the rest of the frame to the caught fault's release,
    // which finds every slot the clean-up gave back already emptied.
    static_assert(kFrameRecordWord == 1);
    if (state.FrameRecordClearCount < FunctionState::kRecordClearMax) {
      state.FrameRecordClears[state.FrameRecordClearCount] = c->CodePos;
    }
    ++state.FrameRecordClearCount;
    AppendCode(c, c->InstrBuf, t.FrameRecordClear(c->InstrBuf));
  }
  if (IsRecord(f) && FuncOwnFrame(f) != 0) EmitOwnFrameExit(c, f);
  if (native && IsRecord(f)) EmitNativeExit(c, f);
  t.ScriptReturn(c);
  return c->CodePos;
}

void EmitOwnFrameEntry(TYantCompiler* c) {
  if (c->MeasurePass == 1 || !InFunction(c)) return;
  FuncRecord* f = c->currentFunction;
  const bool native = NativeForm(c);
  const uint64_t size = FuncOwnFrameSize(f);
  CodeTarget(c).OwnFrameEntry(c, native, size);
}

}  // namespace zav
