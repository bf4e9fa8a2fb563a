// this, this_obj, this_only_flag and attrib.
//
// this and this_obj stand only in a method body (a current class and a
// current function): this (or $this) opens ctxThisMember, which "-" and
// ">" take to "->" and in which the word handler reads the member; this_obj
// is an operand of its own, the parse's one this-object variable. A
// this that no member follows is refused where the next ";", "," or ")"
// finds it (a bare return would otherwise take "return this;" as
// "return;").
// this_only_flag switches the word handler's declarations and lookups to
// the current function masked, for the rest of the parser's life. attrib
// opens ctxAttrib, whose data word counts the list's progress (AttribStep):
// the bracket, the comma, the word handler and the quote handler read the
// name and the value into the pending attribute list, which the next class
// or variable record takes.
#include "frontend/detail/decl_internal.h"
#include "frontend/front_context.h"

namespace zav {

namespace {

constexpr int64_t kThisObjectType = 31;

bool InMethodBody(const TPardex* p) {
  return p->currentClass != nullptr && p->currentFunction != nullptr;
}

}  // namespace

int64_t OnThis(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (!InMethodBody(p)) return ReportUnexpected(record, "Unexpected 'this'");
  if (record->context == p->ctxDollar) PopContext(record, 1);
  PushContext(record, p->ctxThisMember, kThisRead);
  return ScanDone;
}

bool decl::ThisWithoutMember(const TSyntax* record) {
  const TPardex* p = PardexOf(const_cast<TSyntax*>(record));
  return record->context == p->ctxThisMember && record->contextData == kThisRead;
}

int64_t decl::RefuseThisWithoutMember(TSyntax* record) {
  ReportUnexpected(
      record, "Unexpected 'this' without a member (this->name); the object itself is this_obj");
  ClearContexts(record);
  return ScanError;
}

// Every this_obj of the process refers to one record, made at the first.
int64_t OnThisObj(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (!InMethodBody(p)) return ReportUnexpected(record, "Unexpected 'this_obj'");
  ExprNode* node = nullptr;
  const int64_t r = p->NewOperandItem(&node);
  if (node == nullptr) return r;
  if (p->frontContext->Decl.thisObjectVar == nullptr)
    p->frontContext->Decl.thisObjectVar = decl::NewRecord<VarRecord>();
  p->frontContext->Decl.thisObjectVar->type = kThisObjectType;
  ExprOperand* item = AsOperand(node);
  item->base.kind = item->base.parsedKind = ItemNamed;
  item->operandKind = OperandKind::Global;
  ItemRecord(item) = reinterpret_cast<uint64_t>(p->frontContext->Decl.thisObjectVar);
  return r;
}

int64_t OnThisOnlyFlag(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (record->context != 1) return ReportUnexpected(record, "Unexpected flag");
  p->thisOnly = 1;
  return 0;
}

// In a class-like declaration (class, or a struct, union or ar_struct):
// after a declared name, after the type of a member at statement level, or
// between the class keyword and the class name.
int64_t OnAttrib(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  const uint64_t c = record->context;
  const bool classLike = p->classKind == 1 || p->classKind == 6;
  const bool place = c == p->ctxAfterName || (p->pendingType != 0 && c == 1) ||
                     (p->conditionFlag == kClassDeclPending && c == p->ctxClassName);
  if (!classLike || !place) return ReportUnexpected(record, "Unexpected 'attrib'");
  PushContext(record, p->ctxAttrib, kAttribOpened);
  return ScanDone;
}

int64_t SetAttributeText(TPardex* parser, const char* text, uint64_t length) {
  AttributeNode* newest = parser->pendingAttribs;
  if (newest == nullptr) return 0;
  if (newest->value != nullptr) FreeBlock(newest->value);
  newest->value = decl::CopyHeapName(text, length);
  return 1;
}

}  // namespace zav
