// The loops while, do and for.
//
// Each loop is a condition test, the body and a backward jump; break and
// continue reach it through BreakLabel, ContinueLabel and ContinueIsAddr,
// which the loop sets for its body and restores afterwards (with the try
// depth of each target, so that a jump out of try bodies disarms them).
//
//   loop    exit (break)   continue                         top (backward jump)
//   while   label B        code position B (line included)  B
//   do      label B        label B + 1, before the condition T, where the body begins
//   for     label B        a label before the increment     T, after the initialisation
//
// The heads of while and for loops (B, T) are aligned as the target asks
// (AlignLoopHead; the walk pads before a while loop's B). A do loop's head
// is not: its T is B, whose B + 1 a statement right after padding would
// number its own labels from.
//
// On a target that can turn a branch back (TurnBranchBack; x86-64 System
// V) a for loop with a condition, compiled without the debug side file,
// tests it at its foot: the initialisation jumps to the condition after the step, and T
// is where the body begins, aligned as the target asks of a head that no
// code runs into (jumpedLoopHeadAlign: the padding is jumped over). A condition that is one comparison then jumps
// back to T on its own branch, taken the other way, and falls out of the
// loop; any other keeps its false jumps and jumps back after them. The
// condition runs as often and in the same order as at the head. A loop whose
// initialisation failed to compile, or whose condition names a variable
// that nothing declares, keeps its condition at the head.
//
// The for loop's continue label is a fresh label number rather than T + 1:
// a body that begins right at T (no condition) numbers its first
// statement's labels from T too, and its T + 1 would be taken for the
// loop's continue target.
//
// The counted values of a condition (default form) are given back right
// after its test, before the body or the next round, and again where its
// false jumps land, just before the exit label (a break passes them by:
// its round gave them back already).
//
// With the debug side file open the loops write records of their parts
// (kind 11 opens a loop, 7 a condition or initialisation, 2 a single
// expression body, 12 the backward jump and the increment); the while
// loop's backward jump is then padded to the file's minimum stretch.
#include "codegen/statements/walk.h"
#include "codegen/statements/statements.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/lowering/shared_names.h"
#include "codegen/target.h"
#include "codegen/operands/operands.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operators/materialize.h"

#include <climits>
#include <cstdint>

namespace zav {

namespace {

// Whether the condition names an operand that no declaration gives and no
// lookup finds: its compile fails at that name whatever comes before it.
bool NamesUnknownVariable(const TYantCompiler* c, const BlockNode* cond) {
  for (const ExprOperand* op = cond->items; op != nullptr; op = op->listNext) {
    if (op->base.parsedKind == ItemNamed && op->operandKind == OperandKind::Unresolved && !ParsedNameFound(c, op)) {
      return true;
    }
    if (op == cond->itemsLast) break;
  }
  return false;
}

}  // namespace

void AlignLoopHead(TYantCompiler* c, bool jumpedOver) {
  const TargetOps& t = CodeTarget(c);
  const uint64_t align =
      jumpedOver && t.jumpedLoopHeadAlign > t.loopHeadAlign ? t.jumpedLoopHeadAlign : t.loopHeadAlign;
  if (align <= 1) return;
  const uint64_t pad = (align - c->CodePos % align) % align;
  if (pad != 0) AppendInstr(c, t.PadNops(c->InstrBuf, pad));
}

namespace {

constexpr uint64_t kDgBody = 2;
constexpr uint64_t kDgCondition = 7;
constexpr uint64_t kDgLoop = 11;
constexpr uint64_t kDgBackJump = 12;

// A part of the for loop: its own expression and one per node of its list.
// Each expression takes the values of its own calls: a call's value that the
// part before left (the body's last statement, the initialisation) is not
// spilled by this one's first call.
bool CompileForList(TYantCompiler* c, BlockNode* part, BlockNode* curNode, bool valueUnused = false) {
  c->CallResultOperand = nullptr;
  bool ok = CompileExprOf(c, part, curNode, valueUnused) != 0;
  for (BlockNode* n = part->firstChild; n != nullptr; n = n->next) {
    c->CallResultOperand = nullptr;
    ok = CompileExprOf(c, n, curNode, valueUnused) != 0 && ok;
  }
  return ok;
}

// A plain local of the frame of the type (no pointer, no array, no
// member), by its named item: its record, else null.
const VarRecord* FrameLocalOf(const ExprOperand* op, int64_t type) {
  if (op == nullptr || op->base.kind != ItemNamed || op->base.parsedKind != ItemNamed ||
      op->operandKind != OperandKind::Local || op->memberChain != nullptr || op->IdxCnt != 0) {
    return nullptr;
  }
  const auto* v = reinterpret_cast<const VarRecord*>(op->origWords[0]);
  if (!IsRecord(v) || v->type != type || v->storage != OperandKind::Local || v->level != 0 || v->dims != 0 ||
      v->dimList != nullptr || v->threadLocal != 0) {
    return nullptr;
  }
  return v;
}

const VarRecord* FrameIntLocal(const ExprOperand* op) { return FrameLocalOf(op, TypeCode::Int); }

// An int literal item whose value fits 32 bits signed.
bool SmallIntLiteral(const ExprOperand* op, int32_t* value) {
  if (op == nullptr || op->base.kind != ItemOperand || op->base.parsedKind != ItemOperand ||
      op->operandKind != TypeCode::Int) {
    return false;
  }
  const auto n = static_cast<int64_t>(op->origWords[0]);
  if (n < INT32_MIN || n > INT32_MAX) return false;
  *value = static_cast<int32_t>(n);
  return true;
}

bool IsOperator(const ExprOperand* op, int64_t code) {
  return op != nullptr && op->base.kind == ItemOperator && op->base.parsedKind == ItemOperator && op->base.code == code;
}

// The items of a part, at most four, into items; their number (5: more).
uint64_t PartItems(const BlockNode* part, const ExprOperand* (&items)[8]) {
  uint64_t n = 0;
  for (const ExprOperand* o = part->items; o != nullptr && n < 8; o = o->listNext) {
    items[n++] = o;
    if (o == part->itemsLast) return n;
  }
  return 8;
}

// A parameter of int passed by value, by its named item (its copy in the
// frame): its record, else null.
const VarRecord* FrameIntParameter(const ExprOperand* op) {
  if (op == nullptr || op->base.kind != ItemNamed || op->base.parsedKind != ItemNamed ||
      op->operandKind != OperandKind::LookupLocal || op->memberChain != nullptr || op->IdxCnt != 0) {
    return nullptr;
  }
  const auto* v = reinterpret_cast<const VarRecord*>(op->origWords[0]);
  if (!IsRecord(v) || v->type != TypeCode::Int || v->storage != 0 || v->level != 0 || v->dims != 0 ||
      v->dimList != nullptr || v->threadLocal != 0) {
    return nullptr;
  }
  return v;
}

// A limit or a step: an int literal, or a frame int local or int value
// parameter other than v.
bool RunOperand(const ExprOperand* op, const VarRecord* v, int32_t* value, bool* slot) {
  if (SmallIntLiteral(op, value)) {
    *slot = false;
    return true;
  }
  const VarRecord* w = FrameIntLocal(op);
  if (w == nullptr) w = FrameIntParameter(op);
  if (w == nullptr || w == v || w->offset < INT32_MIN || w->offset > INT32_MAX) return false;
  *value = static_cast<int32_t>(w->offset);
  *slot = true;
  return true;
}

bool CountedRun(const BlockNode* cond, const BlockNode* step, const VarRecord* v, CellRun* run);

// Whether the for loop is a counted one whose body is one store of an int
// constant into a cell through its variable (CellRun, target.h), and its
// words into *run.
bool CellRunLoop(const BlockNode* cond, const BlockNode* step, const BlockNode* body, CellRun* run) {
  if (body->firstChild != nullptr || cond->firstChild != nullptr || step->firstChild != nullptr) return false;
  const ExprOperand* b[8];
  // a [ v ] = constant
  int32_t value = 0;
  if (PartItems(body, b) != 7 || b[0]->base.kind != ItemNamed || !IsOperator(b[1], ExprOp::Subscript) ||
      b[2]->base.kind != ItemOpen || b[4]->base.kind != ItemClose || !IsOperator(b[5], ExprOp::Eq) ||
      !SmallIntLiteral(b[6], &value)) {
    return false;
  }
  const VarRecord* v = FrameIntLocal(b[3]);
  if (v == nullptr || v->offset < INT32_MIN || v->offset > INT32_MAX) return false;
  return CountedRun(cond, step, v, run);
}

// Whether the part holds items of its own (a loop body that is a
// statement of another kind may hold all ones in the word).
bool HasItems(const BlockNode* part) {
  const auto first = reinterpret_cast<uintptr_t>(part->items);
  const auto last = reinterpret_cast<uintptr_t>(part->itemsLast);
  return first != 0 && first != ~uintptr_t{0} && last != 0 && last != ~uintptr_t{0};
}

// The storage of a global that the script's threads share.
constexpr int64_t kSharedGlobal = 18;

// A named value that a running sum's term reads by loads alone, not the
// sum: a global (shared or not) or frame local, no pointer, no member, no
// thread's own; in
// a subscript an int, else a double (or C double) or a C array of them,
// whose dimensions into *dims.
bool TermName(const ExprOperand* op, const VarRecord* sum, bool inSubscript, int64_t* dims) {
  if (op->base.parsedKind != ItemNamed || op->memberChain != nullptr || op->IdxCnt != 0 ||
      (op->operandKind != OperandKind::Local && op->operandKind != OperandKind::Global &&
       op->operandKind != kSharedGlobal)) {
    return false;
  }
  const auto* v = reinterpret_cast<const VarRecord*>(op->origWords[0]);
  if (!IsRecord(v) || v == sum || v->storage != op->operandKind || v->level != 0 || v->threadLocal != 0 ||
      (v->dims == 0) != (v->dimList == nullptr)) {
    return false;
  }
  *dims = v->dims;
  if (inSubscript) return v->type == TypeCode::Int && v->dims == 0;
  return v->type == TypeCode::Float || v->type == TypeCode::CDouble;
}

// Whether the items from first to last are a term that a running sum may
// add without a call or a store: doubles and double constants multiplied
// (with no + or - outside brackets, so that the sum's add is the
// statement's one operation into it), each C array subscripted once per
// dimension by int values, int constants, + , - and *.
bool RunningSumTerm(const ExprOperand* first, const ExprOperand* last, const VarRecord* sum) {
  constexpr int kDepth = 16;
  bool subscript[kDepth] = {};
  int depth = 0;
  int subscripts = 0;  // the brackets open that are subscripts
  int64_t dims = 0;    // of the last array named, and its subscripts so far
  int64_t seen = 0;
  bool opensSubscript = false;
  for (const ExprOperand* o = first; o != nullptr && reinterpret_cast<uintptr_t>(o) != ~uintptr_t{0};
       o = o->listNext) {
    const uint64_t kind = o->base.parsedKind;
    if (opensSubscript && kind != ItemOpen) return false;
    if (kind == ItemNamed) {
      int64_t d = 0;
      if (!TermName(o, sum, subscripts != 0, &d)) return false;
      if (subscripts == 0) {
        if (seen != dims) return false;
        dims = d;
        seen = 0;
      }
    } else if (kind == ItemOperand) {
      if (o->operandKind != (subscripts != 0 ? TypeCode::Int : TypeCode::Float)) return false;
    } else if (kind == ItemOperator) {
      const int64_t code = o->base.code;
      if (code == ExprOp::Subscript) {
        if (subscripts != 0 || ++seen > dims) return false;
        opensSubscript = true;
      } else if (code == ExprOp::Mul || ((code == ExprOp::Plus || code == ExprOp::Minus) && depth != 0)) {
      } else {
        return false;
      }
    } else if (kind == ItemOpen) {
      if (depth == kDepth) return false;
      subscript[depth++] = opensSubscript;
      if (opensSubscript) ++subscripts;
      opensSubscript = false;
    } else if (kind == ItemClose) {
      if (depth == 0) return false;
      if (subscript[--depth]) --subscripts;
    } else {
      return false;
    }
    if (o == last) return depth == 0 && seen == dims && !opensSubscript;
  }
  return false;
}

// The double frame local that a counted loop's one statement sums a term
// into (s = s + term, s += term; RunningSumTerm), else null.
const VarRecord* RunningSumLoop(const BlockNode* cond, const BlockNode* step, const BlockNode* body) {
  if (body->kind != BlockKind::Statement || !HasItems(body) || !HasItems(cond) || !HasItems(step) ||
      body->firstChild != nullptr || cond->firstChild != nullptr || step->firstChild != nullptr) {
    return nullptr;
  }
  const ExprOperand* b[8];
  const ExprOperand* t[8];
  if (PartItems(body, b) < 3 || PartItems(cond, t) < 1) return nullptr;
  const VarRecord* sum = FrameLocalOf(b[0], TypeCode::Float);
  if (sum == nullptr || sum->offset < INT32_MIN || sum->offset > INT32_MAX) return nullptr;
  const ExprOperand* term = nullptr;
  if (IsOperator(b[1], ExprOp::PlusEq)) {
    term = b[2];
  } else if (IsOperator(b[1], ExprOp::Eq) && FrameLocalOf(b[2], TypeCode::Float) == sum && b[2] != body->itemsLast &&
             IsOperator(b[3], ExprOp::Plus) && b[3] != body->itemsLast) {
    term = b[3]->listNext;
  }
  const VarRecord* v = FrameIntLocal(t[0]);
  CellRun run{};
  if (term == nullptr || v == nullptr || !RunningSumTerm(term, body->itemsLast, sum) ||
      !CountedRun(cond, step, v, &run)) {
    return nullptr;
  }
  return sum;
}

// Whether the condition and the step are those of a counted loop of the
// int local v, and their words into *run.
bool CountedRun(const BlockNode* cond, const BlockNode* step, const VarRecord* v, CellRun* run) {
  const ExprOperand* t[8];
  const ExprOperand* p[8];
  // v <= limit, v < limit
  if (PartItems(cond, t) != 3 || FrameIntLocal(t[0]) != v ||
      !(IsOperator(t[1], ExprOp::LessEq) || IsOperator(t[1], ExprOp::Less)) ||
      !RunOperand(t[2], v, &run->limit, &run->limitSlot)) {
    return false;
  }
  run->below = IsOperator(t[1], ExprOp::Less);
  // v++, ++v, v += step, v = v + step
  const uint64_t n = PartItems(step, p);
  if (n == 2 && ((FrameIntLocal(p[0]) == v && IsOperator(p[1], ExprOp::Inc)) ||
                 (IsOperator(p[0], ExprOp::Inc) && FrameIntLocal(p[1]) == v))) {
    run->step = 1;
    run->stepSlot = false;
  } else if (n == 3 && FrameIntLocal(p[0]) == v && IsOperator(p[1], ExprOp::PlusEq)) {
    if (!RunOperand(p[2], v, &run->step, &run->stepSlot)) return false;
  } else if (n == 5 && FrameIntLocal(p[0]) == v && IsOperator(p[1], ExprOp::Eq) && FrameIntLocal(p[2]) == v &&
             IsOperator(p[3], ExprOp::Plus)) {
    if (!RunOperand(p[4], v, &run->step, &run->stepSlot)) return false;
  } else {
    return false;
  }
  run->index = static_cast<int32_t>(v->offset);
  return true;
}

}  // namespace

int64_t CompileWhileStatement(TYantCompiler* c, StmtWalk* w, BlockNode* node, int64_t b) {
  const bool dg = c->DgFile != 0;
  const auto exit = static_cast<uint64_t>(b);
  int64_t p = 0;
  uint64_t s = 0;
  if (dg) {
    if (w->dgPos != 0) DgPatchValue(c, w->dgPos, c->CodePos - w->dgCode);
    s = c->CodePos;
    p = DgWrite(c, kDgLoop, 0, node->line);
    w->dgPos = p;
    w->dgCode = s;
  }
  uint64_t m = c->CodePos;
  const uint64_t done = NewStatementLabels(c, 1);
  WarnAssignedCondition(c, node, "while");
  const bool compiled = CompileCondition(c, node, static_cast<int64_t>(done)) != 0;
  if (!compiled) w->failed = true;
  if (c->CondMode != CondModeWord::Jumped && c->MeasurePass != 1 && ObjectCondition(node)) {
    c->ReportError("Incorrect operand type\nHint: an object is tested with !n (empty) or !!n (set), as in while (!!n)");
    c->CondMode = CondModeWord::None;
    return StmtResult::Failed;
  }
  if (!compiled && c->MeasurePass != 1 && ComparedCondition(node)) {
    ReportComparedCondition(c, "Incorrect operand type", "while (b != 0)");
    c->CondMode = CondModeWord::None;
    return StmtResult::Failed;
  }
  if (const int64_t text = !compiled && c->MeasurePass != 1 ? TextCondition(node) : 0; text != 0) {
    ReportTextCondition(c, "Incorrect operand type", text, "while");
    c->CondMode = CondModeWord::None;
    return StmtResult::Failed;
  }
  if (c->CondMode != CondModeWord::Jumped && JumpIfFalseToLabel(c, CurExprOf(c), done) == 0) {
    c->CondMode = CondModeWord::None;
    return StmtResult::Failed;
  }
  EndCondition(c);
  ConditionHold hold;
  TakeConditionHold(c, &hold);
  ReleaseConditionHold(c, hold);
  if (dg) (void)DgWrite(c, kDgCondition, c->CodePos - m, node->line);

  LoopTargets targets(c);
  targets.SetContinue(b, 1);
  targets.SetBreak(b);
  const int64_t r = CompileStatements(c, node->firstChild, b, 1);
  targets.RestoreBreak();
  targets.RestoreContinue();
  if (r != StmtResult::Done) c->errorSeen = 1;

  m = c->CodePos;
  EmitJumpTo(c, exit);
  if (dg) {
    DgPatchValue(c, p, m - s);
    PadCode(c, c->CodePos - m);
    (void)DgWrite(c, kDgBackJump, c->CodePos - m, node->line);
  }
  ResolveJumpsHere(c, done);
  ReleaseConditionHold(c, hold);
  DoneConditionHold(c, &hold);
  ResolveJumpsHere(c, exit);
  return 0;
}

int64_t CompileDoStatement(TYantCompiler* c, StmtWalk* w, BlockNode** node, int64_t b) {
  BlockNode* n = *node;
  const uint64_t t = c->CodePos;
  const auto exit = static_cast<uint64_t>(b);
  const auto next = static_cast<uint64_t>(b + 1);
  LoopTargets targets(c);
  targets.SetBreak(b);
  targets.SetContinue(b + 1, 0);
  if (n->firstChild != nullptr) {
    const int64_t r = CompileStatements(c, n->firstChild, b, 1);
    if (r != StmtResult::Done) c->errorSeen = 1;
  } else if (n->items != nullptr && CompileExprOf(c, n) == 0) {
    w->failed = true;
  }
  targets.RestoreBreak();
  ResolveJumpsHere(c, next);
  targets.RestoreContinue();

  BlockNode* cond = n->next;
  if (cond != nullptr && cond->kind == BlockKind::DoWhile) {
    *node = cond;
    const uint64_t done = NewStatementLabels(c, 1);
    c->CallResultOperand = nullptr;  // one the body's last statement left
    if (CompileCondition(c, cond, static_cast<int64_t>(done)) == 0) w->failed = true;
    ConditionHold hold;
    const bool held = c->HeldResultCalls != 0 || c->HeldNewTempCount != 0;
    if (c->CondMode != CondModeWord::Jumped && !held) {
      if (JumpIfTrue(c, CurExprOf(c), t) == 0) {
        c->CondMode = CondModeWord::None;
        return StmtResult::Failed;
      }
    } else {
      // The false case jumps to its label; the true one gives the
      // condition's values back on its way to the next round.
      if (c->CondMode != CondModeWord::Jumped && JumpIfFalseToLabel(c, CurExprOf(c), done) == 0) {
        c->CondMode = CondModeWord::None;
        return StmtResult::Failed;
      }
      TakeConditionHold(c, &hold);
      ReleaseConditionHold(c, hold);
      EmitJumpTo(c, t);
    }
    EndCondition(c);
    ResolveJumpsHere(c, done);
    ReleaseConditionHold(c, hold);
    DoneConditionHold(c, &hold);
  } else {
    EmitJumpTo(c, t);
  }
  ResolveJumpsHere(c, exit);
  return 0;
}

int64_t CompileForStatement(TYantCompiler* c, StmtWalk* w, BlockNode* node, int64_t b) {
  BlockNode* init = node->firstChild;
  BlockNode* cond = init != nullptr ? init->next : nullptr;
  BlockNode* step = cond != nullptr ? cond->next : nullptr;
  BlockNode* body = step != nullptr ? step->next : nullptr;
  if (body == nullptr) {  // the parser always gives the four parts
    ReportSyntaxError(c);
    return StmtResult::Failed;
  }
  const bool dg = c->DgFile != 0;
  const auto exit = static_cast<uint64_t>(b);
  int64_t p7 = 0, p11 = 0;
  uint64_t s7 = 0, s11 = 0;
  if (dg) {
    s7 = c->CodePos;
    p7 = DgWrite(c, kDgCondition, 0, node->line);
  }
  // An initialisation that fails without a report of its own (a constant
  // assigned to) is reported at the loop's line, as the condition and the
  // step are: nothing later names the place.
  const bool initCompiled = CompileForList(c, init, init);
  if (!initCompiled) {
    w->failed = true;
    ReportSyntaxError(c);
  }
  if (dg) {
    DgPatchValue(c, p7, c->CodePos - s7);
    s11 = c->CodePos;
    p11 = DgWrite(c, kDgLoop, 0, node->line);
    w->dgPos = p11;
    w->dgCode = s11;
  }
  uint64_t m = c->CodePos;

  // Without the debug side file, a for loop whose target can turn a branch
  // back tests its condition at its foot: one jump there from the
  // initialisation, and each round after the step goes back to the body on
  // the condition's own branch where the condition is one comparison
  // (TurnBranchBack), else through the jump after it.
  // x86-64 Windows code keeps its loops as they stand. A loop whose
  // initialisation failed keeps its condition at the head too, and so does
  // one whose condition names a variable that nothing declares: a
  // condition that fails (a counter never declared) ends the loop's compile
  // before its body, so that the body's statements are not reported in its
  // place, the same on every target.
  const bool atFoot = !dg && initCompiled && cond->items != nullptr && CodeTarget(c).TurnBranchBack != nullptr &&
                      TargetKind() == TargetConv::SystemV && !NamesUnknownVariable(c, cond);
  const uint64_t foot = atFoot ? NewStatementLabels(c, 1) : 0;
  // A counted loop whose one statement sums a term into a double local
  // keeps the sum in a float register of its own across its rounds, from
  // its slot after the initialisation; the slot is stored each round too.
  OperandProcessState& st = c->Context->Operands->OperandState;
  const VarRecord* sum = atFoot && c->nativeMode != kNativeForm && !IsNativeCode(c) &&
                                 CodeTarget(c).LoadRunningSum != nullptr
                             ? RunningSumLoop(cond, step, body)
                             : nullptr;
  if (sum != nullptr) {
    AppendInstr(c, CodeTarget(c).LoadRunningSum(c->InstrBuf, static_cast<int32_t>(sum->offset)));
    st.RunningSumVar = reinterpret_cast<uint64_t>(sum);
    st.RunningSumSlot = static_cast<int32_t>(sum->offset);
  }
  if (atFoot) EmitJumpToLabel(c, foot);

  AlignLoopHead(c, atFoot);
  LoopTargets targets(c);
  const uint64_t t = c->CodePos;
  const uint64_t again = NewStatementLabels(c, 1);
  targets.SetContinue(static_cast<int64_t>(again), 0);
  const uint64_t done = NewStatementLabels(c, 1);
  ConditionHold hold;

  // The condition and its false jump to done; false once it failed (the
  // loop's compile ends there).
  auto test = [&]() {
    // At the foot the step and the body come before the condition: a call's
    // value they left is theirs, not the condition's.
    c->CallResultOperand = nullptr;
    const bool compiled = CompileCondition(c, cond, static_cast<int64_t>(done), init) != 0;
    if (c->MeasurePass != 1 && c->nativeMode != kNativeForm && NarrowCondition(cond)) {
      c->errorSeen = 1;
      ReportComparedCondition(c, "Syntax Error", "for (; b != 0; )");
      c->CondMode = CondModeWord::None;
      targets.RestoreContinue();
      return false;
    }
    if (!compiled) ReportSyntaxError(c);
    if (CurExprOf(c) != nullptr && c->CondMode != CondModeWord::Jumped &&
        JumpIfFalseToLabel(c, CurExprOf(c), done) == 0) {
      c->CondMode = CondModeWord::None;
      targets.RestoreContinue();
      return false;
    }
    EndCondition(c);
    TakeConditionHold(c, &hold);
    ReleaseConditionHold(c, hold);
    return true;
  };

  if (cond->items != nullptr && !atFoot && !test()) return StmtResult::Failed;
  if (dg) (void)DgWrite(c, kDgCondition, c->CodePos - m, node->line);

  if (BlockNode* statements = LoopBodyStatements(body); statements != nullptr) {
    targets.SetBreak(b);
    const int64_t r = CompileStatements(c, statements, b, 1);
    targets.RestoreBreak();
    if (r != StmtResult::Done) ReportSyntaxError(c);
  } else {
    m = c->CodePos;
    const int64_t p2 = dg ? DgWrite(c, kDgBody, 0, node->line) : 0;
    // A counted loop of one store in line runs its rounds in the store
    // (CellRun): the condition at the foot, which its way out comes to.
    CellRun run{};
    st.CellRunArmed = atFoot && CellRunLoop(cond, step, body, &run);
    st.CellRunWanted = run;
    // Nothing reads the value of a running sum's statement.
    const int64_t compiledBody = CompileExprOf(c, body, init, sum != nullptr);
    st.CellRunArmed = false;
    st.RunningSumVar = 0;
    if (compiledBody == 0) ReportSyntaxError(c);
    if (dg) DgPatchValue(c, p2, c->CodePos - m);
  }

  m = c->CodePos;
  ResolveJumpsHere(c, again);
  if (!CompileForList(c, step, init, true)) ReportSyntaxError(c);
  targets.RestoreContinue();
  if (atFoot) {
    ResolveJumpsHere(c, foot);
    if (!test()) return StmtResult::Failed;
    if (!TurnBranchBack(c, done, t)) EmitJumpTo(c, t);
  } else {
    EmitJumpTo(c, t);
  }
  ResolveJumpsHere(c, done);
  ReleaseConditionHold(c, hold);
  DoneConditionHold(c, &hold);
  ResolveJumpsHere(c, exit);
  if (dg) {
    DgPatchValue(c, p11, c->CodePos - s11);
    (void)DgWrite(c, kDgBackJump, c->CodePos - m, node->line);
  }
  return 0;
}

}  // namespace zav
