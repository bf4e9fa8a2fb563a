// The counted values a statement holds (default form) until the code that
// gives them back is emitted: the result slots of the calls it made, the
// temporaries of its new and clone, the objects parked for arguments; what
// a condition and a return statement keep of them; and the source line
// word, which the statement stores and a call that may run script code
// stores again. The calls and operators hold the values, the statement's
// end, its conditions and the function's exits give them back.
#include <algorithm>
#include <cstring>

#include "codegen/compile_context.h"
#include "codegen/classes/classify.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands_context.h"
#include "codegen/shared_layout.h"
#include "codegen/target.h"
#include "memory/memory.h"

namespace zav {

namespace {

// The end of a statement whose values hold counted references that nothing
// gives back later (default form): the thread context's result slot of a
// call whose value is an object or a variant (the callee's return took
// the reference, and whatever kept the value has counted it again), and
// the object temporary of each new and the variant temporary of each
// clone (the creation or the copy took it, and the variable, element or
// argument that received the object has its own).
// They are given back through the executive's release of object or
// variant locals, with the list {1, the holder's offset from the frame
// word}, so that an object lives no longer than what holds it (a slot or a
// static temporary held its last object until the next one came, for ever
// at the end, and the object's destructor never ran). An object word is
// moved into a holder on the machine stack first and its place emptied (a
// destructor that the release runs may leave another object there); a
// variant is cleared in its place, which a text it holds records as its
// owner (the target's ReleaseHeldValue). The base is the thread context
// for the result slot, the frame for a frame temporary, the module's data
// for a static one. A return statement's values are left for the caller
// and the function's exit.
constexpr int64_t kRegRdx = 3;

// The object slot emptied (x86-64). A vector, colour or int64_3 result
// fills the context from the scalar slot over 24 bytes, so its last
// component lies in the object slot.
void EmptyObjectSlot(TYantCompiler* c) {
  Requests q(c);
  const TargetOps& t = CodeTarget(c);
  q.Fixed([&t](uint8_t* out) { return t.ClearContextWord(out, kCtxResultAux); });
  AppendInstr(c, q.size());
}

void EmitHeldRelease(TYantCompiler* c, bool object, HeldBase base, int64_t disp) {
  Requests q(c);
  if (!CodeTarget(c).ReleaseHeldValue(c, &q, object, base, disp)) {
    c->ReportError("internal: the release of a statement's value could not be encoded");
    return;
  }
  AppendInstr(c, q.size());
}

void EmitHeldReleases(TYantCompiler* c, uint64_t held, TempVarRecord* const* temps, const uint8_t* isVariant,
                      uint64_t count) {
  // Most statements hold nothing.
  if ((held & (kHeldSizedResult | kHeldObjectResult | kHeldVariantResult)) == 0 && count == 0) return;
  if (NativeForm(c) || !CodeTarget(c).releasesHeldResults) return;
  // The statement's last call left a sized result over the object slot:
  // what lies there is no object (the slot is emptied before every later
  // call of the statement, see the call compiler), so it is emptied before
  // the slot's object is given back, and for the stores of later
  // statements.
  if ((held & kHeldSizedResult) != 0) EmptyObjectSlot(c);
  if ((held & kHeldObjectResult) != 0) EmitHeldRelease(c, true, HeldBase::Context, kCtxResultAux);
  if ((held & kHeldVariantResult) != 0) EmitHeldRelease(c, false, HeldBase::Context, kCtxVariantResult);
  const bool frame = InFunction(c);
  for (uint64_t i = 0; i < count; ++i) {
    const TempVarRecord* t = temps[i];
    bool seen = false;  // a temporary taken again in the statement is given back once
    for (uint64_t k = 0; k < i; ++k) seen = seen || temps[k] == t;
    if (seen) continue;
    EmitHeldRelease(c, isVariant[i] == 0, frame ? HeldBase::Frame : HeldBase::ModuleData, t->offset);
  }
}

// What a return statement's value counted that neither the store of the
// function's value nor the function's exit gives back: the variables into
// which calls parked objects for other calls' arguments (the exit's
// clean-up knows only the function's own variables and temporaries), and
// the thread context's object result slot when the function's value is no
// object (then the slot is no longer the value's). They are given back
// once the value is stored; the temporaries of new and clone are left to
// the exit, and the object slot of a function whose value is an object to
// the caller.

// Where the function's value lies while they are given back, as the
// thread-context offset of its first word and its count of words (the
// count above bit 32, so that a held value is never 0): the word of a
// scalar or an object value, the two of a string (length and chunk) and
// the three of a variant (type, length, chunk). The words are kept on the
// machine stack and their place emptied while the releases run, since a
// destructor they run may store a value of its own there (into a string
// slot in place, over the text being returned).
constexpr int kReturnWordsShift = 32;
int64_t ReturnValueWord(const FuncRecord* f) {
  const auto area = [](int64_t offset, int64_t words) { return (words << kReturnWordsShift) | offset; };
  if (f->returnType == TypeCode::String) return area(kCtxStrResultLen, 2);
  if (f->returnType == TypeCode::Variant) return area(kCtxVariantResult, 3);
  return area(f->returnType == TypeCode::Object ? kCtxResultAux : kCtxResult, 1);
}

}  // namespace

// The held temporaries become ordinary ones again: unpinned and, when their
// statement is done with them, given back to the temporaries of later
// statements (a return's value stays in use for the store that follows).
void ForgetHeldValues(TYantCompiler* c, bool release) {
  c->HeldResultCalls = 0;
  for (uint64_t i = 0; i < c->HeldNewTempCount; ++i) {
    TempVarRecord* t = c->HeldNewTemps[i];
    if (t->pinned == 0) continue;  // held twice in one statement
    t->pinned = 0;
    if (release) ReleaseTemporary(c, t);
  }
  c->HeldNewTempCount = 0;
}

namespace {

// The index of temporary t among the statement's held values, or -1 when
// it is not held or held more than once.
int64_t HeldOnceAt(const TYantCompiler* c, const TempVarRecord* t) {
  int64_t at = -1;
  for (uint64_t i = 0; i < c->HeldNewTempCount; ++i) {
    if (c->HeldNewTemps[i] != t) continue;
    if (at >= 0 || c->HeldNewTempIsVariant[i] != 0) return -1;
    at = static_cast<int64_t>(i);
  }
  return at;
}

bool ReadWhole(const ExprOperand* op) {
  return op->IdxCnt == 0 && op->MmbrIdxCnt == 0 && op->MmbrVar == 0 && op->CastClass == nullptr;
}

bool HeldTempOperand(const ExprOperand* op) {
  return op->valueKind == OperandKind::StaticTemp || op->valueKind == OperandKind::FrameTemp;
}

}  // namespace

const VarRecord* ReturnMovableLocal(const TYantCompiler* c, const ExprOperand* value) {
  if (NativeForm(c) || !CodeTarget(c).releasesHeldResults || c->CondMode != 0 || !InFunction(c)) return nullptr;
  const FuncRecord* f = c->currentFunction;
  if (!IsRecord(f) || f->returnType != TypeCode::Object || value == nullptr) return nullptr;
  if (value->base.prev != nullptr || value->base.next != nullptr) return nullptr;  // not the whole statement
  if (value->valueKind != OperandKind::Local || !ReadWhole(value)) return nullptr;
  // The value's statement computed nothing that it holds.
  if (c->HeldResultCalls != 0 || c->HeldNewTempCount != 0) return nullptr;
  const auto* v = reinterpret_cast<const VarRecord*>(value->valueWords[0]);
  // A plain object slot: no pointer, no array (whose slot holds a variant).
  if (!IsRecord(v) || v->storage != OperandKind::Local || v->type != TypeCode::Object || v->level != 0 ||
      v->dims != 0 || v->dimList != nullptr) {
    return nullptr;
  }
  for (const VarRecord* l = f->locals; IsRecord(l); l = l->next) {
    if (l == v) return v;  // a slot of the frame, which the exit gives back
  }
  return nullptr;
}

bool HeldObjectMovable(const TYantCompiler* c, const ExprOperand* left, const ExprOperand* right) {
  if (NativeForm(c) || !CodeTarget(c).releasesHeldResults || c->CondMode != 0) return false;
  if (left == nullptr || right == nullptr) return false;
  if (left->base.prev != nullptr || right->base.next != nullptr) return false;  // not the whole statement
  if (!ReadWhole(right)) return false;
  if (right->valueKind == OperandKind::Local) {
    const FunctionState& s = c->Context->Lowering->FunctionState;
    return left == &c->ReturnOperand && s.ReturnMoveCandidate != nullptr &&
           reinterpret_cast<const VarRecord*>(right->valueWords[0]) == s.ReturnMoveCandidate;
  }
  if (HeldTempOperand(right)) {
    const auto* t = reinterpret_cast<const TempVarRecord*>(right->valueWords[0]);
    return t != nullptr && t->pinned == 1 && t->type == TypeCode::Object && HeldOnceAt(c, t) >= 0;
  }
  if (right->valueKind != kCallResultKind || c->CallResultOperand != right) return false;
  if (left->valueKind == kCallResultKind) return false;  // a member of a call's value: two calls share the slot
  const uint64_t held = c->HeldResultCalls;
  return (held & kHeldObjectResult) != 0 && (held & kHeldSizedResult) == 0 && c->LastCallee != nullptr &&
         c->LastCallee->returnType == TypeCode::Object;
}

namespace {

// The local a whole read of left names when it is a plain object slot of
// the current function's frame (no pointer, no array, one of its locals);
// null otherwise.
const VarRecord* FunctionsObjectLocal(const TYantCompiler* c, const ExprOperand* left) {
  if (!InFunction(c) || left->valueKind != OperandKind::Local || !ReadWhole(left)) return nullptr;
  const auto* v = reinterpret_cast<const VarRecord*>(left->valueWords[0]);
  if (!IsRecord(v) || v->storage != OperandKind::Local || v->type != TypeCode::Object || v->level != 0 ||
      v->dims != 0 || v->dimList != nullptr) {
    return nullptr;
  }
  const FuncRecord* f = c->currentFunction;
  if (!IsRecord(f)) return nullptr;
  for (const VarRecord* l = f->locals; IsRecord(l); l = l->next) {
    if (l == v) return v;
  }
  return nullptr;
}

}  // namespace

const TempVarRecord* FreshObjectIntoLocal(const TYantCompiler* c, const ExprOperand* left, const ExprOperand* right) {
  if (!CompileTarget().newObjectsMoveInLine || right->valueKind != OperandKind::FrameTemp) return nullptr;
  const auto* t = reinterpret_cast<const TempVarRecord*>(right->valueWords[0]);
  if (t == nullptr || t->freshObject != 1 || t->isFrameTemp != 1) return nullptr;
  return FunctionsObjectLocal(c, left) != nullptr ? t : nullptr;
}

const VarRecord* PlainFrameObjectSlot(const TYantCompiler* c, const ExprOperand* left) {
  if (NativeForm(c) || left == nullptr) return nullptr;
  return FunctionsObjectLocal(c, left);
}

void DropMovedHold(TYantCompiler* c, const ExprOperand* right) {
  if (right->valueKind == OperandKind::Local) {
    FunctionState& s = c->Context->Lowering->FunctionState;
    s.ReturnMovedLocal = s.ReturnMoveCandidate;
    return;
  }
  if (!HeldTempOperand(right)) {
    c->HeldResultCalls &= ~kHeldObjectResult;
    return;
  }
  auto* t = reinterpret_cast<TempVarRecord*>(right->valueWords[0]);
  const int64_t at = HeldOnceAt(c, t);
  if (at < 0) return;
  for (uint64_t i = static_cast<uint64_t>(at) + 1; i < c->HeldNewTempCount; ++i) {
    c->HeldNewTemps[i - 1] = c->HeldNewTemps[i];
    c->HeldNewTempIsVariant[i - 1] = c->HeldNewTempIsVariant[i];
  }
  --c->HeldNewTempCount;
  t->pinned = 0;  // the assignment hands the temporary back
}

void EmitHeldResultReleases(TYantCompiler* c) {
  EmitHeldReleases(c, c->HeldResultCalls, c->HeldNewTemps, c->HeldNewTempIsVariant, c->HeldNewTempCount);
  ForgetHeldValues(c);
}

void KeepReturnHold(TYantCompiler* c) {
  // The new's temporaries still held stay full until the exit, which
  // lists them whatever else it leaves out.
  FunctionState& s = c->Context->Lowering->FunctionState;
  for (uint64_t i = 0; i < c->HeldNewTempCount; ++i) {
    const TempVarRecord* t = c->HeldNewTemps[i];
    if (t->statementNew == 0) continue;
    if (s.ExitKeptCount < FunctionState::kExitKeptMax) s.ExitKeptTemps[s.ExitKeptCount] = t;
    ++s.ExitKeptCount;  // past the list: the exit keeps them all
  }
  ConditionHold& h = c->Context->Operands->ReturnHold;
  h.Clear();
  const FuncRecord* f = InFunction(c) ? c->currentFunction : nullptr;
  if (f == nullptr || NativeForm(c) || !CodeTarget(c).releasesHeldResults) return;
  c->Context->Operands->ReturnHoldWord = ReturnValueWord(f);
  if (c->Context->Operands->ReturnHoldWord == 0) return;
  if (f->returnType != TypeCode::Object) h.calls = c->HeldResultCalls & kHeldObjectResult;
  for (uint64_t i = 0; i < c->HeldNewTempCount; ++i) {
    TempVarRecord* t = c->HeldNewTemps[i];
    if (t->pinned != 0 || c->HeldNewTempIsVariant[i] != 0) continue;  // a temporary: the exit's
    h.temps[h.count] = t;
    h.isVariant[h.count++] = 0;
  }
}

int64_t OperandResultState(const TYantCompiler* c) {
  return static_cast<int64_t>(c->Context->Operands->OperandState.ResultState);
}

namespace {

// The number of the file a statement was read from: its place among the
// compile's source files as the image's dependency list keeps them (from
// 1), 0 for the script itself and for a text no file of the list gave.
uint64_t StatementFileNumber(const TYantCompiler* c, const BlockNode* n) {
  const auto* file = static_cast<const char*>(n->sourceFile);
  const TSyntax* s = c->scanner;
  if (file == nullptr || s == nullptr || s->sourceList == nullptr || file == s->fileName) return 0;
  if (s->fileName != nullptr && std::strcmp(file, s->fileName) == 0) return 0;
  uint64_t number = 0;
  for (const SourceListEntry* e = s->sourceList; e != nullptr && number < kLineWordFileMax; e = e->next) {
    if (e->keep != 0 || e->fileName == nullptr) continue;
    ++number;
    if (std::strcmp(e->fileName, file) == 0) return number;
  }
  return 0;
}

}  // namespace

uint64_t StatementLineWord(const TYantCompiler* c, const BlockNode* statement) {
  return NativeForm(c) ? statement->line : MakeLineWord(StatementFileNumber(c, statement), statement->line);
}

void EmitLineStore(TYantCompiler* c, const BlockNode* statement) {
  const uint64_t line = StatementLineWord(c, statement);
  const uint64_t n = CodeTarget(c).LineStore(c, line);
  if (n == 0) return;
  AppendInstr(c, n);
  EmitState& e = c->Context->CodeBuffer->EmitState;
  e.LineStoreEnd = c->CodePos;
  e.LineStored = line;
}

void EmitStatementLineAgain(TYantCompiler* c) {
  const BlockNode* n = c->Context->CodeBuffer->EmitState.CurStatement;
  if (c->MeasurePass != 0 || n == nullptr || n->line == 0 || n->kind == BlockKind::FuncDecl) return;
  EmitLineStore(c, n);
}

void TYantCompiler::HoldStatementTemp(TempVarRecord* t, bool variant) {
  if (t == nullptr || HeldNewTempCount >= kHeldNewTempMax) return;
  t->pinned = 1;
  HeldNewTempIsVariant[HeldNewTempCount] = variant ? 1 : 0;
  HeldNewTemps[HeldNewTempCount++] = t;
}

// The parked variable is no temporary: its record stays unpinned, so the
// end of the statement (or of the condition) gives back only its count and
// never hands the record to the temporaries.
void HoldParkedCallObject(TYantCompiler* c, const ExprOperand* op) {
  if (NativeForm(c) || !CodeTarget(c).releasesHeldResults || op == nullptr) return;
  if (op->valueKind != OperandKind::Local && op->valueKind != OperandKind::Global) return;
  const auto* v = reinterpret_cast<const VarRecord*>(op->valueWords[0]);
  if (!IsRecord(v) || v->type != TypeCode::Object) return;
  if ((v->storage == Storage::Local) != InFunction(c)) return;  // the release reads the frame or the data
  auto* t = static_cast<TempVarRecord*>(AllocSFill(sizeof(TempVarRecord), 0));
  if (t == nullptr) return;
  t->type = t->allocType = TypeCode::Object;
  t->offset = v->offset;
  t->isFrameTemp = v->storage == Storage::Local ? 1 : 0;
  t->classRecord = v->classRecord;
  c->HoldStatementTemp(t, false);
  t->pinned = 0;
  if (v->storage == Storage::Local && v->offset >= 0) {
    const auto offset = static_cast<uint64_t>(v->offset);
    FunctionState& s = c->Context->Lowering->FunctionState;
    bool listed = false;
    for (uint64_t i = 0; i < s.ParkedSlotCount; ++i) listed = listed || s.ParkedSlots[i] == offset;
    if (!listed && s.ParkedSlotCount < FunctionState::kParkedSlotMax) s.ParkedSlots[s.ParkedSlotCount++] = offset;
  }
}

void HoldCallVariant(TYantCompiler* c, TempVarRecord* t) {
  if (t == nullptr) return;
  if (!NativeForm(c) && CodeTarget(c).releasesHeldResults) {
    Requests q(c);
    const TargetOps& target = CodeTarget(c);
    q.Fixed([&target](uint8_t* out) { return target.ClearContextWord(out, kCtxVariantResult); });
    AppendInstr(c, q.size());
  }
  c->HoldStatementTemp(t, true);
}

// The releases may run destructors, whose own statements and calls use
// the result slots: the word of the function's value is kept on the stack
// around them (two words, so the calls keep the stack's alignment) and,
// for an object, its slot emptied meanwhile, so that no call of a
// destructor gives back the value the function returns:
//   mov rax, [r13 + slot]; push rax; push rax   (object: mov rdx, 0;
//   mov [r13 + slot], rdx)  ...releases...  pop rax; pop rax;
//   mov [r13 + slot], rax
void EmitReturnValueReleases(TYantCompiler* c) {
  ConditionHold& held = c->Context->Operands->ReturnHold;
  const int64_t area = c->Context->Operands->ReturnHoldWord;
  c->Context->Operands->ReturnHoldWord = 0;
  if (c->MeasurePass == 1 || !held.Any() || area == 0) {
    held.Clear();
    return;
  }
  // The values held, taken out of the context (the releases may compile
  // code that holds values of its own).
  ConditionHold h;
  h.calls = held.calls;
  h.count = held.count;
  std::copy_n(held.temps, held.count, h.temps);
  std::copy_n(held.isVariant, held.count, h.isVariant);
  held.Clear();
  const int64_t slot = area & ((int64_t{1} << kReturnWordsShift) - 1);
  const int64_t words = area >> kReturnWordsShift;
  // The words pushed first to last, the last one twice when their count
  // is odd (the stack pointer stays 16-aligned); each place emptied that a
  // store might reuse (the scalar word is no value's owner).
  const bool pad = words % 2 == 1;
  Requests save(c);
  for (int64_t i = 0; i < words; ++i) {
    save.RegMem(kAsmMov, kRegResult, kRegContext, slot + 8 * i);
    save.Reg(OpPush, kRegResult);
  }
  if (pad) save.Reg(OpPush, kRegResult);
  if (slot != kCtxResult) {
    save.RegImm(kAsmMov, kRegRdx, 0);
    for (int64_t i = 0; i < words; ++i) save.MemReg(kAsmMov, kRegContext, slot + 8 * i, kRegRdx);
  }
  if (!save.ok()) {
    c->ReportError("internal: the release of a return's values could not be encoded");
    return;
  }
  AppendInstr(c, save.size());
  EmitHeldReleases(c, h.calls, h.temps, h.isVariant, h.count);
  Requests restore(c);
  if (pad) restore.Reg(OpPop, kRegResult);
  for (int64_t i = words - 1; i >= 0; --i) {
    restore.Reg(OpPop, kRegResult);
    restore.MemReg(kAsmMov, kRegContext, slot + 8 * i, kRegResult);
  }
  if (!restore.ok()) {
    c->ReportError("internal: the release of a return's values could not be encoded");
    return;
  }
  AppendInstr(c, restore.size());
}

// The release runs after the test (the value tested may be the object
// itself) and again where the false jumps land; each release empties its
// holder, and a holder that a short-circuited part of the condition did
// not fill holds nothing, so each way out gives back just what the
// condition counted on it.
void TakeConditionHold(TYantCompiler* c, ConditionHold* h) {
  h->calls = c->HeldResultCalls;
  h->count = c->HeldNewTempCount;
  for (uint64_t i = 0; i < h->count; ++i) {
    h->temps[i] = c->HeldNewTemps[i];
    h->isVariant[i] = c->HeldNewTempIsVariant[i];
  }
  c->HeldResultCalls = 0;
  c->HeldNewTempCount = 0;  // the temporaries stay pinned
}

void ReleaseConditionHold(TYantCompiler* c, const ConditionHold& h) {
  EmitHeldReleases(c, h.calls, h.temps, h.isVariant, h.count);
}

void DoneConditionHold(TYantCompiler* c, ConditionHold* h) {
  for (uint64_t i = 0; i < h->count; ++i) {
    TempVarRecord* t = h->temps[i];
    if (t->pinned == 0) continue;  // held twice in the condition
    t->pinned = 0;
    ReleaseTemporary(c, t);
  }
  h->calls = 0;
  h->count = 0;
}

}  // namespace zav
