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
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/operands/operands_context.h"
#include "codegen/statements/statements_context.h"
#include "codegen/statements/walk.h"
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
  EmitState& e = c->Context->CodeBuffer->EmitState;
  if (e.LineStoreEnd != start || !CallsNothingSince(c, start)) return;
  e.LineStoreEnd = c->CodePos;
  KeepLineForNextStatement(c, line);
}

void KeepLineForNextStatement(TYantCompiler* c, uint64_t line) {
  EmitState& e = c->Context->CodeBuffer->EmitState;
  if (c->MeasurePass == 0 && line != 0 && e.LineStoreEnd == c->CodePos && e.LineStored == line) {
    e.LineKeptAt = c->CodePos;
  }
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
    EmitState& e = c->Context->CodeBuffer->EmitState;
    const bool lineKept = e.LineKeptAt == c->CodePos && e.LineStored == n->line;
    e.LineKeptAt = ~uint64_t{0};
    c->Context->CodeBuffer->EmitState.CurStatement = n;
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
  c->Context->Statements->StatementWords.OpChainState = 0;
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

int64_t CompileBody(TYantCompiler* c, BlockNode* first, int64_t base, int64_t breakLabel) {
  LoopTargets targets(c);
  targets.SetBreak(breakLabel);
  const int64_t r = CompileStatements(c, first, base, 1);
  targets.RestoreBreak();
  return r;
}



}  // namespace zav
