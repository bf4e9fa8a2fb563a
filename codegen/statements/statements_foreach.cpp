// The foreach statement: a loop over the elements of an array held in a
// variant, with an int variable as the position and a variant or object
// variable receiving one element per round.
//
// The loop head calls the executive's ForeachStep (collection variant,
// position, variant flag, output variable) through the module's
// ExecFuncTable; ForeachStep stores the next element, advances the
// position and answers 0 at the end, which leaves the loop. The position is
// not initialised: the walk starts where the variable stands. break goes to
// label B (just past the backward jump, where the exit branch goes too),
// continue to label T + 1 before the backward jump, T being the head.
//
// The service table pointer and the entry go through the scratch register
// (rax / x9): rbx and x19 hold the module's data base, which the code after
// the loop still needs.
#include "codegen/statements/walk.h"
#include "codegen/compile_context.h"
#include "codegen/target.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/statements/labels.h"
#include "codegen/statements/statements.h"

namespace zav {

namespace {

// The storage of a shared global of the default form (every global of the
// main script): its slot in the module's data holds the address of the
// variable, and its operands are of the parameter kind.
constexpr int64_t kSharedGlobalStorage = 18;

bool IsSharedGlobal(const TYantCompiler* c, const VarRecord* v) {
  return !NativeForm(c) && v->storage == kSharedGlobalStorage;
}

// An operand naming a variable of the data area or the frame (global,
// local, a shared global), with its record.
const VarRecord* IteratorVariable(const TYantCompiler* c, const BlockNode* part) {
  const ExprOperand* op = part != nullptr ? part->items : nullptr;
  if (op == nullptr) return nullptr;
  const int64_t kind = op->operandKind;
  if (kind != OperandKind::Global && kind != OperandKind::Local && kind != OperandKind::LookupLocal &&
      kind != OperandKind::Param) {
    return nullptr;
  }
  auto* v = reinterpret_cast<const VarRecord*>(ItemRecord(const_cast<ExprOperand*>(op)));
  if (!IsRecord(v)) return nullptr;
  return kind != OperandKind::Param || IsSharedGlobal(c, v) ? v : nullptr;
}

bool InThreadContext(const VarRecord* v) { return v->threadLocal == 1; }

// The form of a variable's address: from the thread context, from the
// frame of the form in a function (a shared global aside), else from the
// globals' base loaded first; a shared global's slot holds the address.
VarAddress AddressOf(const TYantCompiler* c, const VarRecord* v) {
  VarAddress a{VarAddress::Base::ModuleData, IsSharedGlobal(c, v), v->offset};
  if (InThreadContext(v)) {
    a.base = VarAddress::Base::Context;
  } else if (InFunction(c) && !IsSharedGlobal(c, v)) {
    a.base = NativeForm(c) ? VarAddress::Base::Frame : VarAddress::Base::HighFrame;
  }
  return a;
}

}  // namespace

int64_t CompileForeachStatement(TYantCompiler* c, StmtWalk* w, BlockNode* node, int64_t b) {
  BlockNode* coll = node->firstChild;
  BlockNode* pos = coll != nullptr ? coll->next : nullptr;
  BlockNode* out = pos != nullptr ? pos->next : nullptr;
  BlockNode* body = out != nullptr ? out->next : nullptr;
  if (body == nullptr) {  // the parser always gives the four parts
    ReportSyntaxError(c);
    return StmtResult::Failed;
  }
  // The walk takes the address of the collection's first item, so only a
  // variable alone is a collection: a member or a cell (r.exits, grid[1])
  // would walk the object or the whole array it belongs to.
  if (coll->items != nullptr && coll->items != coll->itemsLast) {
    c->CurrentNode = coll;
    w->failed = true;
    c->ReportError(
        "Incorrect collection of 'foreach'\nHint: foreach walks the array that a variable holds: take a member "
        "or a cell into a variable first (variant e = r.exits;) and walk that");
    return 0;
  }
  SetCurExpr(c, coll);
  c->CurrentNode = coll;
  uint64_t scratch = 0;
  if (CompileNodeExpr(c, &scratch) == 0) w->failed = true;

  const VarRecord* position = IteratorVariable(c, pos);
  c->CurrentNode = pos;
  if (position == nullptr) {
    c->errorSeen = 1;
    c->ReportError("Incorrect iterator type");
  } else if (position->type != TypeCode::Int) {
    w->failed = true;
    c->ReportError("Incorrect iterator type");
  }
  const VarRecord* output = IteratorVariable(c, out);
  c->CurrentNode = out;
  if (output == nullptr) {
    c->errorSeen = 1;
    c->ReportError("Incorrect output variable type");
  } else if (output->type != TypeCode::Variant && output->type != TypeCode::Object) {
    w->failed = true;
    c->ReportError("Incorrect output variable type");
  }
  if (position == nullptr || output == nullptr) return 0;
  c->CurrentNode = node;

  const uint64_t t = c->CodePos;
  LoopTargets targets(c);
  targets.SetContinue(static_cast<int64_t>(t + 1), 0);

  // The collection's address in the result register.
  c->LoadAddrOnce = 1;
  uint64_t n = 0;
  GetIOpr(c, coll->items, &n, 2, 0);  // a refused operand is reported there
  c->LoadAddrOnce = 0;

  const uint64_t length = CodeTarget(c).ForeachHead(c, n, AddressOf(c, position), AddressOf(c, output),
                                                    output->type == TypeCode::Variant);
  if (length == 0) {
    targets.RestoreContinue();
    return StmtResult::Failed;
  }
  AppendInstr(c, length);
  const uint64_t e = c->CodePos - 4;

  if (BlockNode* statements = LoopBodyStatements(body); statements != nullptr) {
    if (CompileBody(c, statements, b, b) != StmtResult::Done) ReportSyntaxError(c);
  } else {
    SetCurExpr(c, body);
    c->CurrentNode = body;
    if (CompileNodeExpr(c, &scratch) == 0) w->failed = true;
  }
  ResolveJumpsHere(c, t + 1);

  // The exit branch: just past the backward jump that follows.
  if (c->MeasurePass == 0 && c->CodeBuf != nullptr && e + 4 <= c->CodeSize) {
    // e is the head's jump field (x86-64) or word (ARM64), the last 4 bytes
    // of the head either way.
    const TargetOps& target = CodeTarget(c);
    const auto past = static_cast<int64_t>(c->CodePos + target.jumpBytes);
    const auto from = static_cast<int64_t>(e);
    if (target.PatchRecordedJump(c->CodeBuf + e, past - from, past - (from + 4), false) != JumpPatch::Done) {
      c->ReportError(kMsgBranchOutOfReach);
    }
  }
  targets.RestoreContinue();
  EmitJumpTo(c, t);
  ResolveJumpsHere(c, static_cast<uint64_t>(b));
  return 0;
}

}  // namespace zav
