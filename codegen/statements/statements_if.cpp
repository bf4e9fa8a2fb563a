// The if statement with its else-if and else parts.
//
// Layout, with B the statement's label base: the condition and its test
// (false: to label B + 1); the then-body; a jump to the end (label B + 2);
// B + 1 placed; for each else-if its condition and test, its body, a jump
// to the end, B + 1 placed again; the else body; B + 2 placed. A body that
// falls off its end always jumps to the end; the last part falls through.
// The counted values of each condition (default form) are given back right
// after its test and again where its false jumps land.
//
// With the debug side file open the statement writes a head record (kind
// 4: the condition's code, the parts, the whole statement's code), one
// record per part (kind 5, each pointing at the next) and the jump records
// (kind 7) of the jumps between the parts.
#include <string>

#include "codegen/statements/walk.h"
#include "codegen/statements/statements.h"

namespace zav {

namespace {

constexpr uint64_t kDgIfHead = 4;
constexpr uint64_t kDgIfPart = 5;
constexpr uint64_t kDgJump = 7;
constexpr uint64_t kDgHeadBytes = 64;
constexpr uint64_t kDgPartBytes = 48;
// Word offsets in the records.
constexpr uint64_t kDgPartsWord = 40;     // head: the number of parts; part: distance to the next part
constexpr uint64_t kDgCondSpanWord = 48;  // head: file distance to the end of the condition's records
constexpr uint64_t kDgSizeWord = 56;      // head: code bytes of the whole statement

// The test of a compiled condition: none when it compiled itself into
// jumps, else a jump to the false label. Answers Failed when the test
// cannot be made.
int64_t TestCondition(TYantCompiler* c, int64_t falseLabel) {
  if (c->CondMode != CondModeWord::Jumped &&
      JumpIfFalseToLabel(c, CurExprOf(c), static_cast<uint64_t>(falseLabel)) == 0) {
    c->CondMode = CondModeWord::None;
    return StmtResult::Failed;
  }
  EndCondition(c);
  return 0;
}

void CompileCond(TYantCompiler* c, BlockNode* node, int64_t falseLabel) {
  WarnAssignedCondition(c, node, "if");
  if (CompileCondition(c, node, falseLabel) != 0) return;
  if (ObjectCondition(node)) {
    c->errorSeen = 1;
    c->ReportError("Syntax Error\nHint: an object is tested with !n (empty) or !!n (set), as in if (!!n)");
    return;
  }
  if (ComparedCondition(node)) {
    c->errorSeen = 1;
    ReportComparedCondition(c, "Syntax Error", "if (b != 0)");
    return;
  }
  if (const int64_t text = TextCondition(node); text != 0) {
    c->errorSeen = 1;
    ReportTextCondition(c, "Syntax Error", text, "if");
    return;
  }
  ReportSyntaxError(c);
}

// A body of the statement with the false label of the enclosing condition
// hidden from it.
void CompileIfBody(TYantCompiler* c, const StmtWalk* w, BlockNode* first) {
  const int64_t saved = c->CondFalseLabel;
  c->CondFalseLabel = 0;
  const int64_t r = CompileStatements(c, first, w->base, 1);
  c->CondFalseLabel = saved;
  if (r != StmtResult::Done) ReportSyntaxError(c);
}

}  // namespace

// The named item that stands alone as a condition, in its brackets or
// without them, with the subscripts that follow it (each an operator item
// and its bracketed index): a variable, or an element of a typed array or
// of a pointer. Answers the item and sets *subscripts; null for anything
// else.
static const ExprOperand* LoneConditionItem(const BlockNode* node, uint64_t* subscripts) {
  ExprOperand* op = node->items;
  // Its brackets around it, or none.
  if (op != nullptr && op->base.kind == ItemOpen && op != node->itemsLast) op = op->listNext;
  if (op == nullptr || op->base.kind != ItemNamed) return nullptr;
  const ExprOperand* after = op->listNext;
  uint64_t count = 0;
  // A subscript: the operator, the item that opens its index (a bracket,
  // bound to storage once the condition has been compiled), the index's
  // items and the bracket that closes it.
  while (after != nullptr && after != node->itemsLast && after->base.kind == ItemOperator &&
         after->base.code == ExprOp::Subscript) {
    const ExprOperand* at = after->listNext;
    int64_t depth = 0;
    while (at != nullptr) {
      if (at->base.kind == ItemOperator && at->base.code == ExprOp::Subscript) {
        at = at->listNext;
        if (at == nullptr) return nullptr;
        ++depth;
      } else if (at->base.kind == ItemOpen || (at == after->listNext && depth == 0)) {
        ++depth;
      } else if (at->base.kind == ItemClose && --depth == 0) {
        break;
      }
      if (at == node->itemsLast) return nullptr;
      at = at->listNext;
    }
    if (at == nullptr) return nullptr;
    after = at->listNext;
    ++count;
  }
  if (after != nullptr && (after->base.kind != ItemClose || after != node->itemsLast)) return nullptr;
  constexpr int64_t kVariableKinds[] = {13, 16, 17, 18, 19, 22};
  bool variable = false;
  for (int64_t k : kVariableKinds) variable = variable || op->operandKind == k;
  if (!variable) return nullptr;
  *subscripts = count;
  return op;
}

// The record of a variable that stands alone as a condition, in its
// brackets or without them; none for anything else.
static const VarRecord* LoneConditionVariable(const BlockNode* node) {
  uint64_t subscripts = 0;
  ExprOperand* op = const_cast<ExprOperand*>(LoneConditionItem(node, &subscripts));
  if (op == nullptr || subscripts != 0 || op->IdxCnt != 0) return nullptr;
  const auto* v = reinterpret_cast<const VarRecord*>(ItemRecord(op));
  return IsRecord(v) && v->dims == 0 ? v : nullptr;
}

// The type of an element that stands alone as a condition: a cell of a
// typed array subscripted once per dimension, or the value a pointer
// subscripted once per level points to; 0 for anything else.
static int64_t LoneConditionElementType(const BlockNode* node) {
  uint64_t subscripts = 0;
  ExprOperand* op = const_cast<ExprOperand*>(LoneConditionItem(node, &subscripts));
  if (op == nullptr || subscripts == 0) return 0;
  const auto* v = reinterpret_cast<const VarRecord*>(ItemRecord(op));
  if (!IsRecord(v)) return 0;
  const bool cell = v->level == 0 && v->dims > 0 && static_cast<uint64_t>(v->dims) == subscripts;
  const bool pointee = v->dims == 0 && v->level > 0 && static_cast<uint64_t>(v->level) == subscripts;
  if (cell) return v->type;
  // A pointer's record keeps the type it points to beside its own.
  if (pointee) return v->type == TypeCode::Pointer ? v->pointee : v->type;
  return 0;
}

// A string variable alone as a condition (1), or one assigned to there
// (kTextAssigned: s = "x" where s == "x" was meant); 0 for anything else
// (statements.h).
int64_t TextCondition(const BlockNode* node) {
  if (const VarRecord* v = LoneConditionVariable(node); v != nullptr) {
    return v->type == TypeCode::String && v->level == 0 ? 1 : 0;
  }
  const ExprOperand* op = node->items;
  if (op != nullptr && op->base.kind == ItemOpen && op != node->itemsLast) op = op->listNext;
  if (op == nullptr || op->base.kind != ItemNamed || op == node->itemsLast) return 0;
  const ExprOperand* after = op->listNext;
  if (after == nullptr || after->base.kind != ItemOperator || after->base.code != ExprOp::Eq) return 0;
  const auto* v = reinterpret_cast<const VarRecord*>(ItemRecord(const_cast<ExprOperand*>(op)));
  return IsRecord(v) && v->type == TypeCode::String && v->level == 0 && v->dims == 0 ? kTextAssigned : 0;
}

// A sized integer or a floating-point number: compared with zero to be
// tested. Narrow: one whose 64-bit word is not its value.
static bool ComparedType(int64_t t) {
  return t == TypeCode::Float || (t >= TypeCode::Byte && t <= TypeCode::CDouble) ||
         (t >= TypeCode::Char && t <= TypeCode::SQword);
}
static bool NarrowType(int64_t t) {
  return t == TypeCode::Float || (t >= TypeCode::Byte && t <= TypeCode::Dword) || t == TypeCode::CFloat ||
         t == TypeCode::CDouble || (t >= TypeCode::Char && t <= TypeCode::SDword);
}

void WarnAssignedCondition(TYantCompiler* c, const BlockNode* node, const char* keyword) {
  if (NativeForm(c) || c->MeasurePass == 1 || node == nullptr) return;
  const ExprOperand* op = node->items;
  if (op != nullptr && op->base.kind == ItemOpen && op != node->itemsLast) op = op->listNext;
  if (op == nullptr || op->base.kind != ItemNamed || op == node->itemsLast || op->IdxCnt != 0) return;
  const ExprOperand* sign = op->listNext;
  if (sign == nullptr || sign->base.kind != ItemOperator || sign->base.code != ExprOp::Eq || sign == node->itemsLast)
    return;
  const ExprOperand* value = sign->listNext;
  if (value == nullptr || value->base.kind != 0) return;  // a constant
  const ExprOperand* after = value->listNext;
  if (value != node->itemsLast && (after == nullptr || after != node->itemsLast || after->base.kind != ItemClose))
    return;
  const auto* v = reinterpret_cast<const VarRecord*>(ItemRecord(const_cast<ExprOperand*>(op)));
  if (!IsRecord(v) || v->level != 0 || v->dims != 0 || v->name == nullptr ||
      (v->type != TypeCode::Int && v->type != TypeCode::Int64 && v->type != TypeCode::Float)) {
    return;
  }
  const bool named = node->sourceFile != nullptr && node->sourceFile[0] != 0;
  const std::string text = std::string("Warning: = in the condition of ") + keyword + " assigns: " + v->name +
                           " takes the value, and the condition is that value (" +
                           (named ? std::string(node->sourceFile) + ", " : std::string()) + "string " +
                           std::to_string(node->line) + "); to compare write == (" + keyword + " (" + v->name +
                           " == ...))\n";
  CompilerPrint(text.c_str());
}

// The refusal of such a condition, with the hint of how to write it.
void ReportComparedCondition(TYantCompiler* c, const char* refusal, const char* example) {
  const std::string message = std::string(refusal) +
                              "\nHint: a pointer, a sized integer or a floating-point number is compared with zero, "
                              "as in " +
                              example;
  c->ReportError(message.c_str());
}

// The refusal of a text as a condition, with the hint of how a text is
// compared (walk.h).
void ReportTextCondition(TYantCompiler* c, const char* refusal, int64_t text, const char* keyword) {
  const std::string hint = text == kTextAssigned
                               ? std::string("Hint: = assigns; a text is compared with ==, as in ") + keyword +
                                     " (s == \"x\")"
                               : std::string("Hint: a text is compared, as in ") + keyword +
                                     " (s != \"\") (it is not empty)";
  const std::string message = std::string(refusal) + "\n" + hint;
  c->ReportError(message.c_str());
}

// An object variable alone as a condition (statements.h).
bool ObjectCondition(const BlockNode* node) {
  const VarRecord* v = LoneConditionVariable(node);
  return v != nullptr && v->type == TypeCode::Object && v->level == 0;
}

// A variable alone as a condition that is compared with zero to be tested:
// a pointer, a sized integer or a floating-point number (statements.h).
bool ComparedCondition(const BlockNode* node) {
  const VarRecord* v = LoneConditionVariable(node);
  if (v == nullptr) return ComparedType(LoneConditionElementType(node));
  if (v->level != 0) return true;
  return v->type == TypeCode::Pointer || ComparedType(v->type);
}

// A variable alone as a condition whose 64-bit word is not its value: a
// sized integer narrower than 64 bits or a floating-point number
// (statements.h).
bool NarrowCondition(const BlockNode* node) {
  const VarRecord* v = LoneConditionVariable(node);
  if (v == nullptr) {
    // An element's test reads a whole word from where the element starts,
    // its neighbours with it: right for an 8-byte floating-point cell only.
    const int64_t e = LoneConditionElementType(node);
    return e != TypeCode::Float && e != TypeCode::CDouble && NarrowType(e);
  }
  if (v->level != 0) return false;
  return NarrowType(v->type);
}

int64_t CompileIfStatement(TYantCompiler* c, StmtWalk* w, BlockNode** node, int64_t b) {
  BlockNode* cur = *node;
  const bool dg = c->DgFile != 0;
  const uint64_t s = c->CodePos;
  const auto falseLabel = b + 1;
  const auto endLabel = static_cast<uint64_t>(b + 2);
  int64_t p4 = 0, p5 = 0;
  if (dg) {
    p4 = DgWrite(c, kDgIfHead, 0, cur->line, kDgHeadBytes);
    w->dgPos = p4;
    w->dgCode = s;
  }

  const uint64_t condStart = c->CodePos;
  CompileCond(c, cur, falseLabel);
  if (TestCondition(c, falseLabel) != 0) return StmtResult::Failed;
  ConditionHold hold;
  TakeConditionHold(c, &hold);
  ReleaseConditionHold(c, hold);
  // The then-part is entered only from the condition: a first statement on
  // the statement's own line finds that line stored.
  if (cur->firstChild != nullptr) KeepLineAcrossCode(c, condStart, StatementLineWord(c, cur->firstChild));

  uint64_t partLine = cur->next != nullptr ? cur->next->line : cur->line;
  if (dg) {
    DgPatchValue(c, p4, c->CodePos - s);
    PatchDgWord(c, p4, kDgCondSpanWord, static_cast<uint64_t>(DgPosition(c) - p4));
    p5 = DgWrite(c, kDgIfPart, 0, partLine, kDgPartBytes, true);
  }
  CompileIfBody(c, w, cur->firstChild);
  uint64_t m = c->CodePos;
  EmitJumpToLabel(c, endLabel);
  ResolveJumpsHere(c, static_cast<uint64_t>(falseLabel));
  if (dg) (void)DgWrite(c, kDgJump, c->CodePos - m, partLine);
  ReleaseConditionHold(c, hold);
  DoneConditionHold(c, &hold);

  uint64_t parts = 1;
  while (cur->next != nullptr) {
    BlockNode* n = cur->next;
    if (n->kind != BlockKind::ElseIf && n->kind != BlockKind::Else) break;
    if (dg) {
      PatchDgWord(c, p5, kDgPartsWord, static_cast<uint64_t>(DgPosition(c) - p5));
      partLine = n->line;
      p5 = DgWrite(c, kDgIfPart, 0, partLine, kDgPartBytes, true);
    }
    // A call's value is taken within its own arm: one the arm before left
    // (its items may be gone) is not spilled by this arm's first call.
    c->CallResultOperand = nullptr;
    if (n->kind == BlockKind::ElseIf) {
      cur = n;
      CompileCond(c, cur, falseLabel);
      m = c->CodePos;
      if (TestCondition(c, falseLabel) != 0) {
        *node = cur;
        return StmtResult::Failed;
      }
      if (dg) (void)DgWrite(c, kDgJump, c->CodePos - m, partLine);
      TakeConditionHold(c, &hold);
      ReleaseConditionHold(c, hold);
      CompileIfBody(c, w, cur->firstChild);
      m = c->CodePos;
      EmitJumpToLabel(c, endLabel);
      if (dg) (void)DgWrite(c, kDgJump, c->CodePos - m, partLine);
      ResolveJumpsHere(c, static_cast<uint64_t>(falseLabel));
      ReleaseConditionHold(c, hold);
      DoneConditionHold(c, &hold);
      ++parts;
      continue;
    }
    // The else arm ends the statement.
    cur = n;
    if (cur->firstChild != nullptr) {
      CompileIfBody(c, w, cur->firstChild);
    } else if (CompileExprOf(c, cur) == 0) {
      ReportSyntaxError(c);
    }
    ++parts;
    break;
  }
  ResolveJumpsHere(c, endLabel);
  if (dg) {
    PatchDgWord(c, p4, kDgSizeWord, c->CodePos - s);
    PatchDgWord(c, p4, kDgPartsWord, parts);
  }
  *node = cur;
  return 0;
}

}  // namespace zav
