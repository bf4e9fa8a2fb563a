// The statement compiler: the walk over one list of statement nodes.
//
// For every node, in this order: in native code the statement boundary of
// the temporaries; the label base B (CodePos now) and the statement being
// compiled; at file scope the rules for return and function nodes; a
// nested block walked on its own; the raw kinds (assembler, label, goto,
// breakpoint) without a line store; the store of the source line into the
// thread context; then the branch of the node's kind. The line store makes
// the thread context's word 0x1a8 hold the line of the statement running.
//
// The walk keeps a failure mark of its own: a failing expression marks it
// and the walk goes on, answering 2 at the end; a branch that fails or
// refuses ends the walk with 2 at once. The failure mark is not the
// compiler's error flag: the callers turn results into it.
//
// While the debug side file is open every expression statement leaves a
// record of its code stretch (padded to the file's minimum), and the walk
// remembers the last such record for the while loop that may follow.
#include <cstring>

#include "codegen/operators/materialize.h"
#include "codegen/operators/conditional_logic.h"
#include "codegen/compile_context.h"
#include "codegen/detail/statements.h"
#include "codegen/target.h"
#include "codegen/functions/functions.h"
#include "codegen/statements/labels.h"
#include "codegen/statements/statements.h"
#include "codegen/calls/members.h"
#include "frontend/front_context.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr int64_t kOpLogOr = 8;
constexpr int64_t kOpLogAnd = 9;
constexpr int64_t kOpPointer = 43;
// The encoder's output for one line store is at most this long.
// The side-file record of an expression statement.
constexpr uint64_t kDgExprStatement = 2;

bool IsOperatorRecord(const ExprOperand* r) { return r->base.parsedKind == ItemOperator; }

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

// The held temporaries become ordinary ones again: unpinned and, when their
// statement is done with them, given back to the temporaries of later
// statements (a return's value stays in use for the store that follows).
void ForgetHeldValues(TYantCompiler* c, bool release = true) {
  c->HeldResultCalls = 0;
  for (uint64_t i = 0; i < c->HeldNewTempCount; ++i) {
    TempVarRecord* t = c->HeldNewTemps[i];
    if (t->pinned == 0) continue;  // held twice in one statement
    t->pinned = 0;
    if (release) ReleaseTemporary(c, t);
  }
  c->HeldNewTempCount = 0;
}

void EmitHeldReleases(TYantCompiler* c, uint64_t held, TempVarRecord* const* temps, const uint8_t* isVariant,
                      uint64_t count) {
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

void EmitHeldResultReleases(TYantCompiler* c) {
  EmitHeldReleases(c, c->HeldResultCalls, c->HeldNewTemps, c->HeldNewTempIsVariant, c->HeldNewTempCount);
  ForgetHeldValues(c);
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

void KeepReturnHold(TYantCompiler* c) {
  ConditionHold& h = c->Context->ReturnHold;
  h = ConditionHold{};
  const FuncRecord* f = InFunction(c) ? c->currentFunction : nullptr;
  if (f == nullptr || NativeForm(c) || !CodeTarget(c).releasesHeldResults) return;
  c->Context->ReturnHoldWord = ReturnValueWord(f);
  if (c->Context->ReturnHoldWord == 0) return;
  if (f->returnType != TypeCode::Object) h.calls = c->HeldResultCalls & kHeldObjectResult;
  for (uint64_t i = 0; i < c->HeldNewTempCount; ++i) {
    TempVarRecord* t = c->HeldNewTemps[i];
    if (t->pinned != 0 || c->HeldNewTempIsVariant[i] != 0) continue;  // a temporary: the exit's
    h.temps[h.count] = t;
    h.isVariant[h.count++] = 0;
  }
}

// A string variable of its own storage (a global or a local, no array,
// pointer, reference or constant) named alone by a statement item.
const VarRecord* PlainStringVariable(ExprOperand* item) {
  if (item->base.parsedKind != ItemNamed || item->memberChain != nullptr) return nullptr;
  if (item->operandKind != OperandKind::Global && item->operandKind != OperandKind::Local) return nullptr;
  const auto* v = reinterpret_cast<const VarRecord*>(ItemRecord(item));
  if (!IsRecord(v) || v->type != TypeCode::String || v->level != 0 || v->dims != 0 || v->isConst != 0)
    return nullptr;
  if (v->storage != Storage::Global && v->storage != Storage::Local) return nullptr;
  return v;
}

// A plain int variable of the frame or the module data.
const VarRecord* PlainIntVariable(ExprOperand* item) {
  if (item->base.parsedKind != ItemNamed || item->memberChain != nullptr) return nullptr;
  if (item->operandKind != OperandKind::Global && item->operandKind != OperandKind::Local) return nullptr;
  const auto* v = reinterpret_cast<const VarRecord*>(ItemRecord(item));
  if (!IsRecord(v) || v->type != TypeCode::Int || v->level != 0 || v->dims != 0 || v->isConst != 0 ||
      v->dimList != nullptr)
    return nullptr;
  if (v->storage != Storage::Global && v->storage != Storage::Local) return nullptr;
  return v;
}

// The statement "s = s + e" (or "s = s .. e"), where s is a plain string
// variable and e a text literal or another plain string variable, is the
// append "s += e": it gives the same text and grows s in place instead of
// building a new text and replacing s's. So is "n = n + e" or "n = n - e"
// of a plain int variable n and an int literal or plain int variable e
// (n -= e for the second): reading e changes nothing, so the sum is the
// same, and it is added to n in place instead of through a temporary.
// While the statement compiles, its assignment item is the append's and
// links straight to e; the undo puts the items back as parsed.
struct AppendForm {
  ExprOperand* assign = nullptr;
  ExprOperand* skipped = nullptr;  // the second s
  ExprOperand* plus = nullptr;
  ExprOperand* right = nullptr;

  bool Take(BlockNode* n) {
    ExprOperand* s = n->items;
    if (s == nullptr || n->itemsLast == nullptr) return false;
    ExprOperand* a = s->listNext;
    ExprOperand* s2 = a != nullptr ? a->listNext : nullptr;
    ExprOperand* p = s2 != nullptr ? s2->listNext : nullptr;
    ExprOperand* e = p != nullptr ? p->listNext : nullptr;
    if (e == nullptr || e->listNext != nullptr) return false;
    const uint64_t depth = s->base.depth;
    for (const ExprOperand* r : {a, s2, p, e}) {
      if (r->base.depth != depth) return false;
    }
    if (a->base.parsedKind != ItemOperator || a->base.code != ExprOp::Eq || a->base.unary != 0) return false;
    if (p->base.parsedKind != ItemOperator || p->base.unary != 0) return false;
    int64_t inPlace = ExprOp::PlusEq;
    if (const VarRecord* num = PlainIntVariable(s); num != nullptr) {
      if (p->base.code != ExprOp::Plus && p->base.code != ExprOp::Minus) return false;
      if (PlainIntVariable(s2) != num) return false;
      const bool literal = e->base.parsedKind == ItemOperand && e->operandKind == TypeCode::Int;
      if (!literal && PlainIntVariable(e) == nullptr) return false;
      if (p->base.code == ExprOp::Minus) inPlace = ExprOp::MinusEq;
    } else {
      if (p->base.code != ExprOp::Plus) return false;
      const VarRecord* v = PlainStringVariable(s);
      if (v == nullptr || PlainStringVariable(s2) != v) return false;
      const bool literal = e->base.parsedKind == ItemOperand && e->operandKind == TypeCode::String;
      const VarRecord* other = literal ? nullptr : PlainStringVariable(e);
      if (!literal && (other == nullptr || other == v)) return false;
    }
    assign = a;
    skipped = s2;
    plus = p;
    right = e;
    a->base.code = inPlace;
    a->listNext = e;
    e->listPrev = a;
    return true;
  }
  void Undo() {
    if (assign == nullptr) return;
    assign->base.code = ExprOp::Eq;
    assign->listNext = skipped;
    right->listPrev = plus;
    assign = nullptr;
  }
};

// The expression statement of a node with items.
void CompileExpressionStatement(TYantCompiler* c, StmtWalk* w, BlockNode* n) {
  ForgetHeldValues(c);
  SetCurExpr(c, n);
  AppendForm append;
  if (!NativeForm(c)) (void)append.Take(n);
  c->CurrentNode = n;
  // A statement of a name alone reads nothing, so nothing would look the
  // name up: an undeclared one is reported here (on a copy of the item:
  // its working words are set when the expression is compiled).
  const ExprOperand* only = n->items;
  if (only != nullptr && only->listNext == nullptr && only->base.parsedKind == ItemNamed &&
      only->operandKind == OperandKind::Unresolved) {
    ExprOperand probe = *only;
    probe.valueKind = probe.operandKind;
    probe.valueWords[0] = probe.origWords[0];
    if (LookupVariable(c, &probe) == 0) return;
  }
  const uint64_t s = c->CodePos;
  w->dgCode = s;
  const bool dg = c->DgFile != 0;
  if (dg) w->dgPos = DgWrite(c, kDgExprStatement, 0, n->line);
  uint64_t scratch = 0;
  if (CompileNodeExpr(c, &scratch) == 0) ReportSyntaxError(c);
  if (dg) {
    if (c->CodePos != s) {
      PadCode(c, c->CodePos - s);
      DgPatchValue(c, w->dgPos, c->CodePos - s);
    } else {
      (void)FileSeekSet(c->DgFile, w->dgPos);  // the next record takes its place
    }
  }
  if (w->release == 1) {
    ReleaseResultTemp(c, CurExprOf(c));
    EmitHeldResultReleases(c);
  } else {
    KeepReturnHold(c);
    ForgetHeldValues(c, false);
  }
  append.Undo();
}

}  // namespace

int64_t OperandResultState(const TYantCompiler* c) {
  return static_cast<int64_t>(c->Context->OperandState.ResultState);
}

void EmitLineStore(TYantCompiler* c, uint64_t line) {
  const uint64_t n = CodeTarget(c).LineStore(c, line);
  if (n == 0) return;
  AppendInstr(c, n);
  EmitState& e = c->Context->EmitState;
  e.LineStoreEnd = c->CodePos;
  e.LineStored = line;
}

namespace {

// The code from start to here calls nothing (as the target tells it from
// the code), so no callee can have stored a line of its own.
bool CallsNothingSince(const TYantCompiler* c, uint64_t start) {
  if (c->MeasurePass != 0 || c->CodeBuf == nullptr || c->CodePos != c->CodeSize || start > c->CodePos) {
    return false;
  }
  return CodeTarget(c).CallsNothingIn(c->CodeBuf + start, c->CodePos - start);
}

}  // namespace

void KeepLineAcrossCode(TYantCompiler* c, uint64_t start, uint64_t line) {
  EmitState& e = c->Context->EmitState;
  if (e.LineStoreEnd != start || !CallsNothingSince(c, start)) return;
  e.LineStoreEnd = c->CodePos;
  KeepLineForNextStatement(c, line);
}

void KeepLineForNextStatement(TYantCompiler* c, uint64_t line) {
  EmitState& e = c->Context->EmitState;
  if (c->MeasurePass == 0 && line != 0 && e.LineStoreEnd == c->CodePos && e.LineStored == line) {
    e.LineKeptAt = c->CodePos;
  }
}

void EmitStatementLineAgain(TYantCompiler* c) {
  const BlockNode* n = c->Context->EmitState.CurStatement;
  if (c->MeasurePass != 0 || n == nullptr || n->line == 0 || n->kind == BlockKind::FuncDecl) return;
  EmitLineStore(c, n->line);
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
    FunctionState& s = c->Context->FunctionState;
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

// ---- The walk -------------------------------------------------------------------

int64_t CompileStatements(TYantCompiler* c, BlockNode* first, int64_t label, int64_t release) {
  StmtWalk w;
  w.base = label;
  w.release = release;
  for (BlockNode* n = first; n != nullptr; n = n->next) {
    if (NativeForm(c)) RecycleStatementTemps(c);
    const auto b = static_cast<int64_t>(c->CodePos);
    // Only the first statement at the kept position may leave out its store.
    EmitState& e = c->Context->EmitState;
    const bool lineKept = e.LineKeptAt == c->CodePos && e.LineStored == n->line;
    e.LineKeptAt = ~uint64_t{0};
    c->Context->EmitState.CurStatement = n;
    c->CurrentNode = n;
    // A call's value is taken within its own statement: one left from an
    // earlier statement (its items may be gone) is not spilled by the next
    // call.
    c->CallResultOperand = nullptr;

    if (label == kFileScopeBase) {
      if (n->kind == BlockKind::Return && c->FunctionPass == 0) {
        c->ReportError("Unexpected 'return'");
        w.failed = true;
      } else if (c->FunctionPass != 1 && n->kind == BlockKind::FuncDecl) {
        if (n->items != nullptr) {
          auto* f = reinterpret_cast<FuncRecord*>(ItemRecord(n->items));
          if (IsRecord(f)) FuncDefLine(f) = static_cast<int64_t>(n->line);
        }
        c->currentFunction = nullptr;
        continue;
      }
    }

    if (n->kind == BlockKind::Statement && n->items == nullptr && n->firstChild != nullptr) {
      if (CompileStatements(c, n->firstChild, b, 1) == StmtResult::Failed) return StmtResult::Failed;
      continue;
    }

    switch (n->kind) {
      case BlockKind::Asm:
      case BlockKind::AsmCompanion:
      case BlockKind::Label:
      case BlockKind::Goto:
      case BlockKind::Breakpoint:
        (void)CompileRawStatement(c, &w, n);  // its errors are reported there
        continue;
      default:
        break;
    }

    if (c->MeasurePass == 0 && n->line != 0 && n->kind != BlockKind::FuncDecl && !lineKept) {
      EmitLineStore(c, n->line);
    }

    int64_t r = 0;
    switch (n->kind) {
      case BlockKind::Marked: break;
      case BlockKind::Global: (void)CompileDirective(c, &w, n); break;
      case BlockKind::Break: r = CompileBreakStatement(c, &w); break;
      case BlockKind::Continue: r = CompileContinueStatement(c, &w); break;
      case BlockKind::Return: r = CompileReturnStatement(c, &w, n, b); break;
      case BlockKind::FuncDecl:
      case BlockKind::Shader: r = CompileFunctionNode(c, &w, n); break;
      case kIteratorCallKind: r = CompileIteratorLoop(c, &w, n, b); break;
      case BlockKind::Switch: r = CompileSwitchStatement(c, &w, n, b); break;
      case BlockKind::While: r = CompileWhileStatement(c, &w, n, b); break;
      case BlockKind::Do: r = CompileDoStatement(c, &w, &n, b); break;
      case BlockKind::Foreach: r = CompileForeachStatement(c, &w, n, b); break;
      case BlockKind::For: r = CompileForStatement(c, &w, n, b); break;
      case BlockKind::Try: r = CompileTryStatement(c, &w, &n, b); break;
      case BlockKind::If: r = CompileIfStatement(c, &w, &n, b); break;
      case BlockKind::DllBlock:  // its header: the call of the library loader
        if (n->items != nullptr) CompileExpressionStatement(c, &w, n);
        break;
      case BlockKind::Statement:
        if (n->items != nullptr) CompileExpressionStatement(c, &w, n);
        break;
      default:
        // A node no statement compiles (an else that continues no if).
        ReportSyntaxError(c);
        return StmtResult::Failed;
    }
    if (r != 0) return r;
  }
  return w.failed ? StmtResult::Failed : StmtResult::Done;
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
  const ConditionHold h = c->Context->ReturnHold;
  const int64_t area = c->Context->ReturnHoldWord;
  c->Context->ReturnHold = ConditionHold{};
  c->Context->ReturnHoldWord = 0;
  if (c->MeasurePass == 1 || !h.Any() || area == 0) return;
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

int64_t CompileStatementsThunk(TYantCompiler* c, BlockNode* first, int64_t label, int64_t release) {
  return CompileStatements(c, first, label, release);
}

void SetCurExpr(TYantCompiler* c, const BlockNode* node) {
  c->firstNode = node->items != nullptr ? &node->items->base : nullptr;
  c->lastNode = node->itemsLast != nullptr ? &node->itemsLast->base : nullptr;
}

int64_t CompileNodeExpr(TYantCompiler* c, uint64_t* result) {
  const BlockNode* node = c->CurrentNode;
  if (c->ListingFile != 0 && node != nullptr && node->textStart != nullptr &&
      node->textPos > node->textStart) {
    const auto n = static_cast<uint64_t>(node->textPos - node->textStart);
    if (FileWrite(c->ListingFile, node->textStart, n) != static_cast<int64_t>(n) ||
        FileWrite(c->ListingFile, "\r\n", 2) != 2) {
      c->ReportError("The compile listing could not be written");
    }
  }
  (void)c->ResetCallState();  // always 0
  EndStatementTemps(c);  // the member-access temporaries of the last statement
  c->ShortCircuitState = 0;
  c->Context->StatementWords.OpChainState = 0;
  c->frontContext->Expr.OrOnlyCondition = 0;

  const ExprOperand* first = CurExprOf(c);
  if (c->frontContext->Expr.NativeCodeFlag != 0) {
    uint64_t ors = 0, ands = 0;
    for (const ExprOperand* r = first; r != nullptr; r = r->listNext) {
      if (!IsOperatorRecord(r)) continue;
      if (r->base.code == kOpLogOr) ++ors;
      if (r->base.code == kOpLogAnd) ++ands;
    }
    if (ors != 0 && ands == 0) c->frontContext->Expr.OrOnlyCondition = 1;
  }

  const int64_t asked = c->CondMode;
  bool suspended = false;
  for (const ExprOperand* r = first; r != nullptr; r = r->listNext) {
    if (IsOperatorRecord(r) && r->base.code == kOpPointer) suspended = true;
  }
  if (asked != CondModeWord::None) {
    bool hasOr = false, bare = false;
    for (const ExprOperand* r = first; r != nullptr; r = r->listNext) {
      if (!IsOperatorRecord(r) || (r->base.code != kOpLogOr && r->base.code != kOpLogAnd)) continue;
      if (r->base.code == kOpLogOr) hasOr = true;
      if ((r->listPrev != nullptr && r->listPrev->base.parsedKind == ItemOperand) ||
          (r->listNext != nullptr && r->listNext->base.parsedKind == ItemOperand)) {
        bare = true;
      }
    }
    if (hasOr || (NativeForm(c) && bare)) suspended = true;
  }
  if (suspended) c->CondMode = CondModeWord::None;
  const int64_t ok = EvalExpression(c, result);
  if (suspended) c->CondMode = asked;
  return ok;
}

void FreeRecordTree(void* record) {
  struct Links {
    uint64_t words[2];
    void* inner;  // byte 16
    uint64_t word3;
    void* next;   // byte 32
  };
  for (auto* r = static_cast<Links*>(record); r != nullptr;) {
    auto* next = static_cast<Links*>(r->next);
    FreeRecordTree(r->inner);
    (void)FreeS(r);  // records of the S-heap
    r = next;
  }
}

// ---- What the branches share ------------------------------------------------------

void ReleaseResultTemp(TYantCompiler* c, ExprOperand* op) {
  if (op == nullptr) return;
  const int64_t kind = OperandKindOf(op);
  if (kind == OperandKind::StaticTemp || kind == OperandKind::FrameTemp) {
    ReleaseTemporary(c, reinterpret_cast<TempVarRecord*>(OperandValue(op)));
  }
}

void ReportSyntaxError(TYantCompiler* c) {
  c->errorSeen = 1;
  c->ReportError("Syntax Error");
}

int64_t CompileExprOf(TYantCompiler* c, BlockNode* node, BlockNode* curNode) {
  ForgetHeldValues(c);
  SetCurExpr(c, node);
  AppendForm append;
  if (!NativeForm(c)) (void)append.Take(node);
  c->CurrentNode = curNode != nullptr ? curNode : node;
  uint64_t scratch = 0;
  const int64_t ok = CompileNodeExpr(c, &scratch);
  ReleaseResultTemp(c, CurExprOf(c));
  EmitHeldResultReleases(c);
  append.Undo();
  return ok;
}

int64_t CompileCondition(TYantCompiler* c, BlockNode* node, int64_t falseLabel, BlockNode* curNode) {
  ForgetHeldValues(c);
  SetCurExpr(c, node);
  c->CurrentNode = curNode != nullptr ? curNode : node;
  c->CondMode = CondModeWord::Asked;
  c->CondFalseLabel = falseLabel;
  // The jumps an earlier condition's tests left for its own operators are
  // not this condition's.
  ResetLogicalTests(c);
  uint64_t scratch = 0;
  return CompileNodeExpr(c, &scratch);
}

void EndCondition(TYantCompiler* c) {
  ReleaseResultTemp(c, CurExprOf(c));
  c->CondMode = CondModeWord::None;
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

int64_t CompileBody(TYantCompiler* c, BlockNode* first, int64_t base, int64_t breakLabel) {
  LoopTargets targets(c);
  targets.SetBreak(breakLabel);
  const int64_t r = CompileStatements(c, first, base, 1);
  targets.RestoreBreak();
  return r;
}



}  // namespace zav
