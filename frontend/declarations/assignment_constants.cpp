// The assignment sign and the constant words true, false and NULL.
//
// "=" is the assignment operator (code 7) for the expression parser base,
// which merges it with the operator before it where they form one; its one
// special case is the tail "= 0;" of a virtual method declared in a class
// body, which marks the method pure virtual. true is the integer 1, false
// and NULL the integer 0, fed to the number intake as if they stood in the
// text; "== true" becomes "!= 0", so that any value that is not zero
// compares equal to true.
#include "frontend/detail/word_handler.h"

namespace zav {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) { return IsBlank(c) || c == '\r' || c == '\n'; }

// The offset of the "0" of a pure-virtual tail after the "=" at at, or 0.
// Line ends are skipped only before the "=".
uint64_t PureVirtualZero(const TSyntax* s, uint64_t at) {
  const char* b = s->buffer;
  const uint64_t end = s->bufferLength;
  uint64_t before = at;
  while (before > 0 && IsSpace(b[before - 1])) --before;
  if (before == 0 || b[before - 1] != ')') return 0;
  uint64_t zero = at + 1;
  while (zero < end && IsBlank(b[zero])) ++zero;
  if (zero >= end || b[zero] != '0') return 0;
  uint64_t semi = zero + 1;
  while (semi < end && IsBlank(b[semi])) ++semi;
  return semi < end && b[semi] == ';' ? zero : 0;
}

}  // namespace

int64_t OnEqualSign(TSyntax* record, IrpNode* node) {
  TPardex* p = PardexOf(record);
  FuncRecord* f = p->declFunction;
  if (p->currentClass != nullptr && p->currentFunction == nullptr && f != nullptr &&
      f->withoutBody != 0 && f->virtualKind == 1 && record->offset >= 2) {
    const uint64_t zero = PureVirtualZero(record, record->offset);
    if (zero != 0) {
      record->offset = zero;
      f->pureVirtual = 1;
      return ScanDone;
    }
  }
  return TExprParser::OnOperator(record, node, ExprOp::Eq);
}

int64_t OnTrue(TSyntax* record, IrpNode* node) {
  TPardex* p = PardexOf(record);
  ExprOperand* last = p->ItemLast();
  ExprOperand* made = nullptr;
  if (record->context == p->operatorContext && last != nullptr && last->base.code == ExprOp::EqEq) {
    last->base.code = ExprOp::NotEq;
    return ParseDeclaratorBounds(record, node, 1, 0, &made);
  }
  return ParseDeclaratorBounds(record, node, 1, 1, &made);
}

int64_t OnFalse(TSyntax* record, IrpNode* node) {
  ExprOperand* made = nullptr;
  return ParseDeclaratorBounds(record, node, 1, 0, &made);
}

}  // namespace zav
