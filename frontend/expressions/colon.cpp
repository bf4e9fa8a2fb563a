// The colon and the "?" of the conditional operator.
//
// "?" after a condition appends the operator item 43 and waits for the
// ":" in ctxAfterQuestion. The conditional builds no node: the items read
// c, 43, a, 44, b, and the evaluator and the code generators group them.
//
// ":" serves seven roles, told apart by the context and the parser's
// state in this order: the second half of the conditional (item 44), an
// access label in a class body, the two colons of a scope qualifier, the
// start of a base-class list, the native global qualifier "::", a goto
// label (a node of kind 23), and a case or default label, which opens the
// level of its section (kind 10 or 11).
#include "frontend/detail/punctuation_internal.h"

namespace zav {

using punct::AppendItem;

int64_t OnQuestion(TSyntax* record, IrpNode*) {
  TSyntax* s = record;
  TPardex* p = PardexOf(s);
  if (s->context == p->operandContext) {
    ExprOperand* item = AppendItem(p, ItemOperator, ExprOp::CondQuest);
    if (item != nullptr) item->base.unary = 0;
    PopContext(s, 1);
    PushContext(s, p->ctxAfterQuestion, 0);
    PushContext(s, p->operatorContext, ExprOp::CondQuest);
    return ScanDone;
  }
  if (s->context != 1) return ReportUnexpected(s, "Unexpected '?'");
  // At the statement level no item is made; the colon handler finds the
  // context.
  PushContext(s, p->ctxAfterQuestion, 0);
  return ScanDone;
}

int64_t OnColon(TSyntax* record, IrpNode*) {
  TSyntax* s = record;
  TPardex* p = PardexOf(s);
  const bool native = p->nativeMode == kNativeForm;
  const bool secondColonFollows = punct::ByteAt(s, s->offset + 1) == ':';

  // 1. The second half of a conditional.
  if (s->context == p->operandContext) {
    const uint64_t data = s->contextData;
    PopContext(s, 1);
    if (s->context == p->ctxAfterQuestion) {
      PopContext(s, 1);
      if (AppendItem(p, ItemOperator, ExprOp::CondColon) == nullptr) return ScanError;
      PushContext(s, p->operatorContext, ExprOp::CondColon);
      return ScanDone;
    }
    PushContext(s, p->operandContext, data);
  }
  // 2. An access label.
  if (s->context == p->ctxAccessLabel) {
    p->sectionAccess = static_cast<int64_t>(s->contextData);
    PopContext(s, 1);
    return ScanDone;
  }
  // 3. The first colon after a class name.
  if (s->context == p->ctxAfterName) {
    PopContext(s, 1);
    PushContext(s, p->ctxFirstColon, 0);
    return ScanDone;
  }
  // 4, 5. A class qualifier at the statement level (in the default form
  // only when the second colon follows at once).
  if (s->context == 1 && p->pendingType == TypeCode::Object && p->lookupClass != nullptr &&
      (native || secondColonFollows)) {
    p->pendingType = 0;
    p->savedType = 0;
    PushContext(s, p->ctxFirstColon, 0);
    return ScanDone;
  }
  // 6. The second colon.
  if (s->context == p->ctxFirstColon) {
    PopContext(s, 1);
    PushContext(s, p->ctxScopeMember, 0);
    return ScanDone;
  }
  // 7.
  bool endsDefault = false;
  if (s->context == p->ctxDefaultLabel) {
    PopContext(s, 1);
    endsDefault = true;
  }
  // 8. A base-class list.
  if (s->context == p->ctxClassHeader && p->classKind != 0) {
    PopContext(s, 1);
    PushContext(s, p->ctxBaseList, 0);
    p->baseAccess = 1;
    return ScanDone;
  }
  // 9. A class-typed word followed by "::" inside round brackets.
  if (s->context == p->bracketContext && p->pendingType == TypeCode::Object) {
    PushContext(s, p->ctxFirstColon, 0);
    return ScanDone;
  }
  // 10. The native global qualifier.
  if (native && secondColonFollows) return ParseNativeGlobalQualifier(p, s);
  // 11.
  if (s->context != 1 && s->context != p->operandContext) {
    ReportUnexpected(s, "Unexpected ':'");
    ClearContexts(s);
    return ScanError;
  }
  // 12. A goto label.
  const int64_t pending = static_cast<int64_t>(p->conditionFlag);
  if (p->switchBody == 0 || (native && !endsDefault && pending != BlockKind::Case)) {
    PopContext(s, 1);
    if (s->context != 1) {
      ReportUnexpected(s, "Unexpected ':'");
      ClearContexts(s);
      return ScanError;
    }
    // A label is one name: a constant or an expression before the colon
    // has no name to jump to.
    const ExprOperand* name = p->ItemFirst();
    if (name != nullptr && (name != p->ItemLast() || name->base.kind == ItemOperator ||
        (name->operandKind >= TypeCode::Int64x3 && name->operandKind <= TypeCode::String) ||
        name->operandKind == TypeCode::CFloat)) {
      ReportUnexpected(s, "Unexpected ':'");
      ClearContexts(s);
      return ScanError;
    }
    // A name and "::" where the name is no class (a misspelt class in a
    // method's definition): read as a label, the method's body would run
    // as plain code and its name be called as a function.
    if (name != nullptr && secondColonFollows) {
      ReportUnexpected(s, "Unexpected ':', undefined class/namespace?");
      ClearContexts(s);
      return ScanError;
    }
    NewBlockNode(p, 0);
    p->levelLast->kind = BlockKind::Label;
    return ScanDone;
  }
  // 13. A type word and ":" outside any function.
  if (s->context == 1 && !words::IsFunctionRecord(p->currentFunction) && p->pendingType != 0) {
    ReportUnexpected(s, "Unexpected ':', undefined class/namespace?");
    ClearContexts(s);
    return ScanError;
  }
  // 14. A case or default label: its value goes into the node of the
  // section's level. A label without its word inside a section (after
  // "case 1:" and its statements, or right after it) would open a level
  // in that section that no brace closes: it is refused where it stands.
  const bool sectionOpen = p->parentNode != nullptr && (p->parentNode->kind == BlockKind::Case ||
                                                        p->parentNode->kind == BlockKind::Default);
  if (!endsDefault && pending != BlockKind::Case && sectionOpen) {
    ReportUnexpected(s, "Unexpected ':', a switch label takes the word case");
    ClearContexts(s);
    return ScanError;
  }
  NewBlockNode(p, 1);
  p->parentNode->kind = endsDefault ? BlockKind::Default : BlockKind::Case;
  p->conditionFlag = 0;
  p->implicitBody = 0;
  return ScanDone;
}

}  // namespace zav
