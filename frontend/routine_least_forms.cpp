// Routines of later families that the directive, literal and statement
// handlers call, in the least form those handlers need: each does the
// bookkeeping its caller relies on (contexts, marks) and leaves the
// family's own work (including a file, keeping an attribute or a query's
// host variables) to that family.
#include "frontend/frontend.h"
#include "text/text.h"

namespace zav {

// Least form: the compiler's print routine; standard output.
void CompilerPrint(const char* text) { PrintfStdout("%s", text != nullptr ? text : ""); }

// Least form: the inclusion of a named file; the name is passed over.
int64_t CloseIncludeName(TSyntax* record, const char*, uint64_t) {
  PopContext(record, 1);
  return ScanDone;
}

// Least form: the attribute family's text store; no record is open.
int64_t SetAttributeText(TPardex*, const char*, uint64_t) { return 0; }

// Least form: RemovePairByKey (the sizeof pair list of the bracket
// handlers); no pair is recorded, so none is found.
VarRecord* RemovePairByKey(TPardex*, const ExprOperand*) { return nullptr; }

// Least form: IsIncompleteExternArray (the list of incomplete arrays of the
// declarators); nothing is listed, so no variable is one.
int64_t IsIncompleteExternArray(TPardex*, const VarRecord*) { return 0; }

namespace {

bool SameName(const char* name, const char* word, uint64_t length) {
  if (name == nullptr) return false;
  uint64_t i = 0;
  for (; i < length; ++i) {
    if (name[i] != word[i]) return false;
  }
  return name[i] == 0;
}

VarRecord* FindIn(VarRecord* first, const char* word, uint64_t length) {
  for (VarRecord* v = first; v != nullptr; v = v->next) {
    if (SameName(v->name, word, length)) return v;
  }
  return nullptr;
}

}  // namespace

// Least form: the declarations family's "$" variable. The variable (a
// parameter or local of the current function, else a global) becomes an operand between two "+" items and the literal goes
// on after the name: ctxStringText over an operator context, a new mark,
// interpState 1. An unknown name is reported and the literal goes on all
// the same, so that its closing quote still ends it.
int64_t TakeStringVariable(TSyntax* record, const char* word, uint64_t length) {
  TPardex* p = PardexOf(record);
  if (record->context == p->ctxStringVar) PopContext(record, 1);
  int64_t kind = 17;
  VarRecord* var = nullptr;
  if (p->currentFunction != nullptr) {
    var = FindIn(p->currentFunction->params, word, length);
    if (var == nullptr) {
      var = FindIn(p->currentFunction->locals, word, length);
      kind = 16;
    }
  }
  if (var == nullptr) {
    var = FindIn(p->globalVars, word, length);
    kind = var != nullptr && var->storage != 0 ? var->storage : 13;
  }
  int64_t result = ScanDone;
  if (var == nullptr) {
    result = ReportUnexpected(record, "Variable doesn't exist");
  } else {
    PushContext(record, p->operatorContext, ExprOp::Plus);
    ExprNode* node = nullptr;
    result = p->NewOperandItem(&node);
    if (node != nullptr) {
      ExprOperand* item = AsOperand(node);
      item->base.kind = item->base.parsedKind = ItemNamed;
      item->operandKind = kind;
      ItemRecord(item) = reinterpret_cast<uint64_t>(var);
      ExprOperand* plus = p->NewExprItem();
      if (plus != nullptr) {
        plus->base.kind = plus->base.parsedKind = ItemOperator;
        plus->base.code = ExprOp::Plus;
        plus->base.depth = p->depth;
      }
      if (record->context == p->operandContext) PopContext(record, 1);
    }
  }
  PushContext(record, p->operatorContext, ExprOp::Plus);
  PushContext(record, p->ctxStringText, 0);
  BeginMark(record);
  p->interpState = kInterpLiteral;
  p->openQuoteKind = kQuoteDouble;
  return result;
}

// Least form: the query's host variable. The query text goes on after the
// name (the declarations family keeps the name as a parameter of the query).
int64_t TakeQueryHostVar(TSyntax* record, const char*, uint64_t) {
  TPardex* p = PardexOf(record);
  if (record->context == p->ctxQueryHostVar) PopContext(record, 1);
  BeginMark(record);
  return ScanDone;
}

}  // namespace zav
