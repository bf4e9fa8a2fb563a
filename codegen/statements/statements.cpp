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
#include "codegen/statements/append_form.h"
#include "codegen/statements/statements_context.h"
#include "codegen/statements/walk.h"
#include "codegen/target.h"
#include "codegen/functions/functions.h"
#include "codegen/statements/labels.h"
#include "codegen/statements/statements.h"
#include "codegen/calls/members.h"
#include "frontend/front_context.h"
#include "memory/memory.h"
#include "platform/threads.h"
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

// Each nested body (a block in a block, an if in an if) is one more call
// of the walk on the thread's stack. The walk refuses to go deeper while
// less than this is left, so that the statements below it, their
// expressions and the calls they make still have room.
constexpr uint64_t kStackReserve = uint64_t{1} << 20;
constexpr const char* kMsgNestedTooDeeply = "Statements nested too deeply";

// Whether the stack has less than kStackReserve left below this frame.
// The bounds are looked up again when the frame lies outside those kept
// (a compile on another stack of the thread); false where they are not known.
bool StackNearlyFull() {
  thread_local uint64_t low = 0, high = 0;
  char here = 0;
  const auto sp = reinterpret_cast<uint64_t>(&here);
  if ((sp < low || sp >= high) && platform_thread_stack_bounds(&low, &high) != 1) {
    low = high = 0;
    return false;
  }
  return sp - low < kStackReserve;
}

// Where the statement being compiled is, for AppendForm.
AppendPlace PlaceOf(const TYantCompiler* c) {
  return {InFunction(c) ? c->currentFunction : nullptr, c->TryDepth != 0};
}

// The statement's expression, or the appends it was taken as: each one's
// temporaries are given back as a statement's are before the next, which
// starts with no value held and writes no further line of the statement
// into the compile listing. CompileNodeExpr's result (0 when an append
// fails).
int64_t CompileAppendParts(TYantCompiler* c, AppendForm& append) {
  uint64_t scratch = 0;
  if (append.Parts() == 1) return CompileNodeExpr(c, &scratch);
  const int64_t listing = c->ListingFile;
  int64_t ok = 0;
  for (int part = 0; part < append.Parts(); ++part) {
    if (part != 0) {
      ReleaseResultTemp(c, CurExprOf(c));
      EmitHeldResultReleases(c);
      ForgetHeldValues(c);
      c->ListingFile = 0;
    }
    append.LinkPart(part);
    c->firstNode = &append.PartFirst(part)->base;
    c->lastNode = &append.PartLast(part)->base;
    ok = CompileNodeExpr(c, &scratch);
    if (ok == 0) break;
  }
  c->ListingFile = listing;
  return ok;
}

// The statement "v = v op e" of a number v, where e reads numbers and
// changes nothing (no call, assignment, step or member access) and binds
// tighter than op, is "v op= e": e is computed first either way, then v is
// read, and the same operation meets the same two values; in place it
// needs no temporary between the operation and v, nor a second address.
// v is a plain int (op +, - or *, e of ints only) or double (op +, -, *
// or /, e of ints and doubles), or an element of a C double array whose
// subscripts are int variables and literals; e of an int v is of ints
// only, so that the operation keeps its type. The target asks for it
// (numbersInPlace).
class SelfOperationForm {
 public:
  bool Take(BlockNode* n) {
    ExprOperand* first = n->items;
    if (first == nullptr) return false;
    // The destination: a plain variable, or an element.
    ExprOperand* a = Destination(first);
    if (a == nullptr || a->base.parsedKind != ItemOperator || a->base.code != ExprOp::Eq || a->base.unary != 0)
      return false;
    // Its second naming, item for item, and the operator after it.
    ExprOperand* mine = first;
    ExprOperand* other = a->listNext;
    while (mine != a) {
      if (other == nullptr || !SameItem(mine, other)) return false;
      mine = mine->listNext;
      other = other->listNext;
    }
    ExprOperand* p = other;
    if (p == nullptr || p->base.parsedKind != ItemOperator || p->base.unary != 0 || p->listNext == nullptr)
      return false;
    const int64_t inPlace = InPlaceCode(p->base.code);
    if (inPlace == 0 || (integer_ && p->base.code == ExprOp::Div)) return false;
    if (!QuietRight(p->listNext, Rank(p->base.code))) return false;
    assign_ = a;
    skipped_ = a->listNext;
    plus_ = p;
    right_ = p->listNext;
    a->base.code = inPlace;
    a->listNext = right_;
    right_->listPrev = a;
    return true;
  }
  void Undo() {
    if (assign_ == nullptr) return;
    assign_->base.code = ExprOp::Eq;
    assign_->listNext = skipped_;
    right_->listPrev = plus_;
    assign_ = nullptr;
  }

 private:
  static const VarRecord* NumberRecord(const ExprOperand* item) {
    if (item->base.parsedKind != ItemNamed || item->memberChain != nullptr || item->declMark != 0) return nullptr;
    const int64_t k = item->operandKind;
    if (k != OperandKind::Global && k != OperandKind::Local && k != OperandKind::LookupLocal &&
        k != OperandKind::Param)
      return nullptr;
    const auto* v = reinterpret_cast<const VarRecord*>(item->origWords[0]);
    if (!IsRecord(v) || v->level != 0) return nullptr;
    return v;
  }
  static bool PlainBracket(const ExprOperand* r) {
    return r->base.aux == 0 && r->operandKind == 0 && r->memberChain == nullptr;
  }
  static int64_t InPlaceCode(int64_t op) {
    switch (op) {
      case ExprOp::Plus: return ExprOp::PlusEq;
      case ExprOp::Minus: return ExprOp::MinusEq;
      case ExprOp::Mul: return ExprOp::MulEq;
      case ExprOp::Div: return ExprOp::DivEq;
      default: return 0;
    }
  }
  // How tightly a binary operator binds: lower binds tighter.
  static int Rank(int64_t op) {
    switch (op) {
      case ExprOp::Mul: case ExprOp::Div: case ExprOp::Mod: return 3;
      case ExprOp::Plus: case ExprOp::Minus: return 4;
      case ExprOp::LShift: case ExprOp::RShift: return 5;
      case ExprOp::And: return 8;
      case ExprOp::Beor: return 9;
      case ExprOp::Bior: return 10;
      default: return 99;
    }
  }
  static bool PrefixOperator(int64_t op) {
    return op == ExprOp::UnPlus || op == ExprOp::UnMinus || op == ExprOp::UnNot || op == ExprOp::LogNot;
  }
  // The destination's items up to the assignment; nullptr when it is not
  // one this form takes. Sets integer_.
  ExprOperand* Destination(ExprOperand* first) {
    const VarRecord* v = NumberRecord(first);
    if (v == nullptr || v->isConst != 0) return nullptr;
    const bool own = v->storage == Storage::Global || v->storage == Storage::Local;
    if (v->dims == 0) {
      if (!own || (first->operandKind != OperandKind::Global && first->operandKind != OperandKind::Local))
        return nullptr;
      if (v->dimList != nullptr || (v->type != TypeCode::Int && v->type != TypeCode::Float)) return nullptr;
      integer_ = v->type == TypeCode::Int;
      return first->listNext;
    }
    // An array of the module's data is also reached through its shared
    // slot, which holds the address of its storage; the parser names a
    // shared global as a parameter of the data block.
    if (v->type != TypeCode::CDouble || (!own && v->storage != Storage::Shared)) return nullptr;
    if (first->operandKind != OperandKind::Global && first->operandKind != OperandKind::Local &&
        first->operandKind != OperandKind::Param)
      return nullptr;
    integer_ = false;
    ExprOperand* r = first->listNext;
    for (int64_t d = 0; d < v->dims; ++d) {
      if (r == nullptr || r->base.parsedKind != ItemOperator || r->base.code != ExprOp::Subscript) return nullptr;
      r = r->listNext;
      if (r == nullptr || r->base.parsedKind != ItemOpen || !PlainBracket(r)) return nullptr;
      int64_t open = 1;
      for (r = r->listNext; r != nullptr && open > 0; r = r->listNext) {
        if (r->base.parsedKind == ItemOpen) {
          if (!PlainBracket(r)) return nullptr;
          ++open;
        } else if (r->base.parsedKind == ItemClose) {
          --open;
        } else if (r->base.parsedKind == ItemOperator) {
          const int64_t op = r->base.code;
          if (op != ExprOp::Plus && op != ExprOp::Minus && op != ExprOp::Mul && op != ExprOp::UnMinus)
            return nullptr;
        } else if (r->base.parsedKind == ItemOperand) {
          if (r->operandKind != TypeCode::Int) return nullptr;
        } else {
          const VarRecord* index = NumberRecord(r);
          if (index == nullptr || index->type != TypeCode::Int || index->dims != 0) return nullptr;
        }
      }
      if (open != 0) return nullptr;
    }
    return r;
  }
  // The right operand: reads only, and no operator outside its brackets
  // that binds as loosely as the one it is joined by.
  bool QuietRight(const ExprOperand* r, int rank) const {
    int64_t open = 0;
    for (; r != nullptr; r = r->listNext) {
      if (r->declMark != 0 || r->memberChain != nullptr) return false;
      switch (r->base.parsedKind) {
        case ItemOpen:
          if (!PlainBracket(r)) return false;
          ++open;
          break;
        case ItemClose:
          if (--open < 0) return false;
          break;
        case ItemOperand:
          if (r->operandKind != TypeCode::Int && (integer_ || r->operandKind != TypeCode::Float)) return false;
          break;
        case ItemOperator: {
          const int64_t op = r->base.code;
          if (op == ExprOp::Subscript || PrefixOperator(op)) break;
          if (r->base.unary != 0 || Rank(op) == 99) return false;
          if (!integer_ && Rank(op) > 4) return false;  // bits and shifts are the ints'
          if (open == 0 && Rank(op) >= rank) return false;
          break;
        }
        case ItemNamed: {
          const VarRecord* v = NumberRecord(r);
          if (v == nullptr) return false;
          if (v->type != TypeCode::Int &&
              (integer_ || (v->type != TypeCode::Float && v->type != TypeCode::CDouble)))
            return false;
          break;
        }
        default:
          return false;
      }
    }
    return open == 0;
  }

  bool integer_ = false;
  ExprOperand* assign_ = nullptr;
  ExprOperand* skipped_ = nullptr;  // the destination's second naming
  ExprOperand* plus_ = nullptr;
  ExprOperand* right_ = nullptr;
};

// The expression statement of a node with items.
void CompileExpressionStatement(TYantCompiler* c, StmtWalk* w, BlockNode* n) {
  ForgetHeldValues(c);
  SetCurExpr(c, n);
  AppendForm append;
  SelfOperationForm self;
  if (!NativeForm(c) && !append.Take(n, PlaceOf(c)) && CodeTarget(c).numbersInPlace) (void)self.Take(n);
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
  // A statement whose value is given back at its end is not read after
  // it: the next statement loads its own operands.
  c->ValueUnused = w->release == 1 && IntValueUnusedForm(n) ? 1 : 0;
  c->RootValueUnused = w->release == 1 ? 1 : 0;
  const int64_t compiled = CompileAppendParts(c, append);
  c->ValueUnused = 0;
  c->RootValueUnused = 0;
  if (compiled == 0) ReportSyntaxError(c);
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
  self.Undo();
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
  if (first != nullptr && StackNearlyFull()) {
    c->ReportError(kMsgNestedTooDeeply);
    return StmtResult::Failed;
  }
  StmtWalk w;
  w.base = label;
  w.release = release;
  // A function's body is read back a few statements ahead of this walk,
  // and the statements it has left give their items back.
  const bool streamed = first != nullptr && first == BodyBeingRead(c);
  // The file scope's plain declarations that its parse gave back are made
  // again as the walk reaches their places.
  const bool settled = label == kFileScopeBase && first != nullptr && first == c->levelFirst && HoldsSettledDecls(c);
  if (settled) StartSettledWalk(c);
  for (BlockNode* n = first; n != nullptr; n = settled ? NextSettledWalk(c, n) : n->next) {
    if (streamed) {
      if (c->MeasurePass == 0 && ReleaseStatementsBefore(c, n)) c->firstNode = c->lastNode = nullptr;
      ReadStatementsAt(c, n);
      if (BodyReadFailed(c)) {
        c->ReportError(kMsgBodyNotReadBack);
        return StmtResult::Failed;
      }
    }
    if (NativeForm(c)) RecycleStatementTemps(c);
    if (n->kind == BlockKind::While) AlignLoopHead(c);
    const auto b = static_cast<int64_t>(c->CodePos);
    // Only the first statement at the kept position may leave out its store.
    EmitState& e = c->Context->CodeBuffer->EmitState;
    const bool lineKept = e.LineKeptAt == c->CodePos && e.LineStored == StatementLineWord(c, n);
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
      EmitLineStore(c, n);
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

int64_t CompileExprOf(TYantCompiler* c, BlockNode* node, BlockNode* curNode, bool valueUnused) {
  ForgetHeldValues(c);
  SetCurExpr(c, node);
  AppendForm append;
  SelfOperationForm self;
  if (!NativeForm(c) && !append.Take(node, PlaceOf(c)) && CodeTarget(c).numbersInPlace) (void)self.Take(node);
  c->CurrentNode = curNode != nullptr ? curNode : node;
  c->ValueUnused = valueUnused && IntValueUnusedForm(node) ? 1 : 0;
  c->RootValueUnused = valueUnused ? 1 : 0;
  const int64_t ok = CompileAppendParts(c, append);
  c->ValueUnused = 0;
  c->RootValueUnused = 0;
  ReleaseResultTemp(c, CurExprOf(c));
  EmitHeldResultReleases(c);
  append.Undo();
  self.Undo();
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

BlockNode* LoopBodyStatements(BlockNode* body) {
  switch (body->kind) {
    case BlockKind::Return:
    case BlockKind::Break:
    case BlockKind::Continue:
    case BlockKind::Goto:
    case BlockKind::Foreach: return body;
    default: return body->firstChild;
  }
}



}  // namespace zav
