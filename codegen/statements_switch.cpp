// The switch statement: a chain of equality comparisons, one per case in
// source order, then the bodies in source order. No jump table and no range
// test: the switch expression is evaluated once, into a temporary, before
// the first comparison (its side effects happen once, as C users expect);
// every case compared then costs a copy of that value, one evaluation of
// the case value, one == and one conditional jump.
//
// Labels: the end of the switch (the break target) is B, the statement's
// label base. The body labels of the children (i = 1 .. n, every child
// counted) and the default label are n + 1 consecutive fresh label numbers
// (NewStatementLabels): a statement nested in a case body numbers its
// labels from its own code position, which can lie within n + 1 bytes of B
// when the chain folds to little code, so B + i could meet them.
//
//   chain, jump to default; L1: body 1; ...; default label: body d in its
//   source position; ...; B
//
// Both forms keep the default body where the source has it. (Placed after
// the last case body, it made the last case fall through into a default
// written above it, and the case before the default skip it.) A failing
// default body ends the statement in native code; the default form marks
// the compile failed and goes on.
//
// Bodies follow one another without jumps: a body that does not end in
// break falls through into the next one, so labels stacked on one
// statement ("case 1: case 2: s;", default among them), whose sections
// but the last have no statements, all reach that statement.
#include "codegen/detail/statements.h"
#include "codegen/statements.h"
#include "frontend/frontend.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr int64_t kOpEqual = 14;

// "Warning: switch on the unresolved name ..." on standard output.
void WarnUnresolvedName(const BlockNode* node, const ExprOperand* v) {
  const char* name = UnresolvedNameText(v);
  if (name == nullptr || !HasRealName(name)) name = "?";
  const char* file = node->sourceFile != nullptr ? node->sourceFile : "";
  auto* text = static_cast<char*>(PgAllocSized(kReportBufferBytes));
  if (text == nullptr) return;
  PrintfToString(text,
                 "%m'4000'Warning: switch on the unresolved name %s (undeclared: its value is "
                 "undefined at run time), File: %s, String: %d\n",
                 name, file, static_cast<int64_t>(static_cast<int32_t>(node->line)));
  CompilerPrint(text);
  (void)PgFreeSized(text);  // our own block
}

bool IsLabelKind(const BlockNode* n) {
  return n != nullptr && (n->kind == BlockKind::Case || n->kind == BlockKind::Default);
}

bool IsTempKind(const ExprOperand* v) {
  return OperandKindOf(v) == OperandKind::StaticTemp || OperandKindOf(v) == OperandKind::FrameTemp;
}

// A case or default body with break reaching the end of the switch.
int64_t CompileCaseBody(TYantCompiler* c, BlockNode* child, int64_t b) {
  const int64_t r = CompileBody(c, child->firstChild, b, b);
  if (r == StmtResult::NoTarget) EmitJumpToLabel(c, static_cast<uint64_t>(b));
  return r;
}

}  // namespace

int64_t CompileSwitchStatement(TYantCompiler* c, StmtWalk* w, BlockNode* node, int64_t b) {
  uint64_t n = 0;
  for (BlockNode* ch = node->firstChild; ch != nullptr; ch = ch->next) ++n;
  // Label of child i is first + i - 1; the default label follows them.
  const uint64_t first = NewStatementLabels(c, n + 1);
  const auto bodyLabel = [first](uint64_t i) { return first + i - 1; };
  const uint64_t defaultLabel = bodyLabel(n + 1);
  const bool native = NativeForm(c);

  BlockNode* deflt = nullptr;
  // The switch value, evaluated once before the first comparison into a
  // temporary of this statement; each comparison works on a copy of it,
  // since a comparison leaves its result in its left operand.
  ExprOperand held{};
  bool evaluated = false;
  bool inTemp = false;
  const int64_t local = InFunction(c) ? 1 : 0;
  uint64_t i = 0;
  for (BlockNode* ch = node->firstChild; ch != nullptr; ch = ch->next) {
    ++i;
    if (ch->kind == BlockKind::Case) {
      uint64_t scratch = 0;
      if (!evaluated) {
        evaluated = true;
        SetCurExpr(c, node);
        c->CurrentNode = node;
        if (CompileNodeExpr(c, &scratch) == 0) w->failed = true;
        if (node->items == nullptr) return StmtResult::Failed;
        ExprOperand* value = CurExprOf(c);
        if (value == nullptr) return StmtResult::Failed;
        if (OperandKindOf(value) == OperandKind::Unresolved) {
          if (native) {
            if (LookupVariable(c, value) == 0) w->failed = true;
          } else {
            WarnUnresolvedName(node, value);
          }
        }
        // A temporary the expression left is copied too: it may be one the
        // next expression compiled takes back.
        const bool wasTemp = IsTempKind(value);
        const uint64_t oldTemp = OperandValue(value);
        (void)MaterializeOperand(c, value, local, 0);
        if (wasTemp && OperandValue(value) != oldTemp) {
          ReleaseTemporary(c, reinterpret_cast<TempVarRecord*>(oldTemp));
        }
        // A value no temporary takes (an object a call returns, the value
        // of a void call) is compared as it stands, for the comparison to
        // judge.
        inTemp = IsTempKind(value);
        held = *value;
        // The copy names the temporary alone: none of the item's links.
        held.base.prev = held.base.next = nullptr;
        held.listPrev = held.listNext = nullptr;
        held.subscripts = held.evalBuffer = nullptr;
        held.workRecord = nullptr;
        held.memberChain = nullptr;
      }
      ExprOperand copy = held;
      ExprOperand* v = &copy;
      if (inTemp) {
        (void)MaterializeOperand(c, v, local, 0);
        if (!IsTempKind(v)) return StmtResult::Failed;
      }
      SetCurExpr(c, ch);
      c->CurrentNode = ch;
      if (CompileNodeExpr(c, &scratch) == 0) w->failed = true;
      if (CurExprOf(c) != nullptr) (void)c->CompileBinaryExpression(kOpEqual, v, CurExprOf(c));
      if (JumpIfTrueToLabel(c, v, bodyLabel(i)) == 0) return StmtResult::Failed;
      if (IsTempKind(v)) ReleaseTemporary(c, reinterpret_cast<TempVarRecord*>(OperandValue(v)));
    } else if (ch->kind == BlockKind::Default) {
      if (deflt != nullptr) return StmtResult::Failed;
      deflt = ch;
    } else {
      w->failed = true;
      c->CurrentNode = ch;
      (void)c->ReportError("Syntax Error");
    }
  }
  if (inTemp) ReleaseTemporary(c, reinterpret_cast<TempVarRecord*>(OperandValue(&held)));
  EmitJumpToLabel(c, defaultLabel);

  i = 0;
  bool defaultPlaced = false;
  for (BlockNode* ch = node->firstChild; ch != nullptr && IsLabelKind(ch); ch = ch->next) {
    ++i;
    const bool isDefault = ch->kind == BlockKind::Default;
    ResolveJumpsHere(c, isDefault ? defaultLabel : bodyLabel(i));
    defaultPlaced = defaultPlaced || isDefault;
    if (CompileCaseBody(c, ch, b) == StmtResult::Failed) {
      if (native || !isDefault) return StmtResult::Failed;
      c->errorSeen = 1;
    }
  }
  if (!defaultPlaced) ResolveJumpsHere(c, defaultLabel);  // also when a bad child stopped the bodies
  ResolveJumpsHere(c, static_cast<uint64_t>(b));
  return 0;
}

}  // namespace zav
