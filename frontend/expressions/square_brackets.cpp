// The square brackets: arrays of class objects (ClassName[] name;),
// declared bounds (int a[10];, a native int m[N * 2];, char s[];) and
// subscripts (a[i + 1]).
//
// A subscript is filed so that the expression compiler sees a binary
// operator (ExprOp::Subscript) whose right operand is a bracket group: the
// operand, the operator item, an opening-bracket item, the items of the
// index, a closing-bracket item. Unlike round brackets the square ones
// leave the bracket depth as it is. A declared bound is read by the number
// hook (ParseDeclaratorBounds); in native code a bound that holds an
// operator or a name is evaluated at once from the bracket's text.
#include "frontend/detail/decl_internal.h"
#include "frontend/detail/punctuation_internal.h"
#include "frontend/front_context.h"

namespace zav {

namespace {

constexpr const char* kUnexpectedArray = "Unexpected array operation";

// A context in which an operand can begin.
bool OperandMayStart(const TPardex* p, uint64_t c) {
  return c == 1 || c == p->bracketContext || c == p->operatorContext || c == p->argContext ||
         c == p->ctxAfterQuestion;
}

ExprOperand* NewBracketItem(TPardex* p, uint64_t kind, int64_t code) {
  ExprOperand* item = AsOperand(p->NewNode());
  if (item == nullptr) return nullptr;
  item->base.kind = item->base.parsedKind = kind;
  item->base.depth = p->depth;
  if (kind == ItemOperator) item->base.code = code;
  if (kind == ItemOpen) item->base.count = p->BracketPrecedence();
  return item;
}

// Native: the index of the "]" that ends the bracket opened at the offset
// when its text holds an operator or a name, else 0 (a bare number, or no
// "]" before a ";", "{", "}" or "=").
uint64_t BoundExpressionEnd(const TSyntax* s) {
  int64_t nesting = 0;
  bool expression = false;
  for (uint64_t i = s->offset + 1; i < s->bufferLength; ++i) {
    const char ch = s->buffer[i];
    if (ch == '[') {
      ++nesting;
    } else if (ch == ']') {
      if (nesting == 0) return expression ? i : 0;
      --nesting;
    } else if (ch == ';' || ch == '{' || ch == '}' || ch == '=') {
      return 0;
    } else if (ch == '+' || ch == '-' || ch == '*' || ch == '/' || ch == '%' || ch == '(' ||
               ch == '<' || ch == '>' || ch == '_' || (ch >= 'a' && ch <= 'z') ||
               (ch >= 'A' && ch <= 'Z')) {
      expression = true;
    }
  }
  return 0;
}

// Only blanks stand between the "]" at the offset and its "[".
bool BracketsAreEmpty(const TSyntax* s) {
  uint64_t at = s->offset;
  while (at > 0 && (s->buffer[at - 1] == ' ' || s->buffer[at - 1] == '\t')) --at;
  return at > 0 && s->buffer[at - 1] == '[';
}

// The parameter that empty brackets in a default-form function header
// follow: the last one declared so far.
VarRecord* DefaultFormHeaderParameter(TPardex* p) {
  if (p->nativeMode == kNativeForm || p->conditionFlag != BlockKind::FuncDecl) return nullptr;
  FuncRecord* f = decl::FunctionOfExpression(p);
  if (!IsRecord(f)) f = p->declFunction;
  if (!IsRecord(f) || f->params == nullptr) return nullptr;
  VarRecord* last = f->params;
  while (last->next != nullptr) last = last->next;
  return last;
}

// Step 2 of "]": empty brackets after a declared name. A header parameter
// takes them as C does; a native data member gets an open trailing
// dimension; anything else stays unsized until an initializer or a later
// declaration sizes it.
void TakeEmptyBrackets(TPardex* p) {
  if (ApplyDeclaratorBracket(p, 0) == 1) return;
  if (VarRecord* param = DefaultFormHeaderParameter(p)) {
    // The parameter is linked to its function, not left as the last item
    // (which is the function's name): the mark goes to the parameter.
    if (param->dimList != nullptr) FreeBlock(param->dimList);
    param->dimList = nullptr;
    param->dims = -1;
    return;
  }
  ExprOperand* last = p->ItemLast();
  auto* v = last != nullptr ? reinterpret_cast<VarRecord*>(ItemRecord(last)) : nullptr;
  if (last == nullptr || last->base.parsedKind != ItemNamed || !IsRecord(v)) return;
  // Only a variable's declarator takes the mark; after a member or a
  // constant the item's record names no variable.
  if (!IsVariableKind(last->operandKind)) return;
  const bool native = p->nativeMode == kNativeForm;
  if (v->dimList != nullptr) FreeBlock(v->dimList);
  v->dimList = nullptr;
  if (native && p->currentClass != nullptr && p->currentFunction == nullptr) {
    auto* list = static_cast<int64_t*>(AllocSFill(8, 0));
    v->dimList = list;
    v->dims = 1;
    return;
  }
  v->dims = -1;
  if (native) {
    FinishPendingExternArray(p);
    if (p->importMode == 1) p->frontContext->DeclWords.pendingExternArray = v;
  }
}

}  // namespace

int64_t OnLeftSBracket(TSyntax* s, IrpNode* node) {
  TPardex* p = PardexOf(s);
  // 1. ClassName[]: the class-array brackets.
  if (s->context == p->ctxAfterName && p->lookupClass != nullptr && p->classAtMark == 0) {
    PushContext(s, p->ctxClassArray, 0);
    return ScanDone;
  }
  // 2, 3. The brackets follow an operand that stands where one may begin.
  if (s->context != p->operandContext) return ReportUnexpected(s, kUnexpectedArray);
  PopContext(s, 1);
  if (!OperandMayStart(p, s->context)) return ReportUnexpected(s, kUnexpectedArray);
  // 4.
  PushContext(s, p->ctxSubscript, 0);
  // 5. A native bound written as an expression is evaluated here; one that
  // does not evaluate to a size is read by the scanner as usual.
  if (p->nativeMode == kNativeForm && p->pendingType != 0) {
    const uint64_t end = BoundExpressionEnd(s);
    int64_t value = 0;
    if (end != 0 && EvalBoundText(p, s->buffer + s->offset + 1, end - s->offset - 1, &value) == 1 &&
        value > 0) {
      ExprOperand* scratch = nullptr;
      const int64_t r = ParseDeclaratorBounds(s, node, 1, static_cast<uint64_t>(value), &scratch);
      if (r != ScanDone) return r;
      s->offset = end - 1;  // the scanner reads the "]" next
      return ScanDone;
    }
  }
  // 6. A declared bound: the number hook reads it.
  if (p->pendingType != 0) {
    if (p->pendingType == TypeCode::Variant) return ReportUnexpected(s, kUnexpectedArray);
    return ScanDone;
  }
  // 7. A subscript.
  if (NewBracketItem(p, ItemOperator, ExprOp::Subscript) == nullptr) return ScanError;
  if (NewBracketItem(p, ItemOpen, 0) == nullptr) return ScanError;
  PushContext(s, p->bracketContext, 0);
  return ScanDone;
}

int64_t OnRightSBracket(TSyntax* s, IrpNode*) {
  TPardex* p = PardexOf(s);
  // 1. The end of ClassName[].
  if (s->context == p->ctxClassArray) {
    PopContext(s, 1);
    PushContext(s, p->ctxClassArrayDone, 0);
    return ScanDone;
  }
  // 2. Brackets of a declared name with nothing in them. (A bound that was
  // refused leaves the context too; its brackets only close, the shape the
  // variable had stays.)
  if (s->context == p->ctxSubscript && p->pendingType != 0) {
    if (BracketsAreEmpty(s)) TakeEmptyBrackets(p);
    PopContext(s, 1);
    PushContext(s, p->operandContext, 0);
    return ScanDone;
  }
  // 3 to 6. The bracket closes an operand inside a subscript or a bound.
  if (s->context != p->operandContext) return ReportUnexpected(s, kUnexpectedArray);
  PopContext(s, 1);
  if (s->context == p->bracketContext) PopContext(s, 1);
  if (s->context == p->operatorContext) PopContext(s, 1);
  if (s->context != p->ctxSubscript) return ReportUnexpected(s, kUnexpectedArray);
  PopContext(s, 1);
  // 7, 8.
  if (p->pendingType == 0 && NewBracketItem(p, ItemClose, 0) == nullptr) return ScanError;
  PushContext(s, p->operandContext, 0);
  return ScanDone;
}

}  // namespace zav
