// Native pointer and array operand rules of the binary-expression compiler.
//
// In native code a pointer to an array (a variable declared as int m[][3])
// is a plain machine address. Its arithmetic is rewritten into byte
// arithmetic scaled by the row size; a whole row of an array decays to the
// address of its first element under + and -; the result of a call is
// placed in a typed temporary before a member or an element of it is
// reached. None of these rules runs in the default form.
#include "codegen/expressions/binary_expr.h"
#include "codegen/expressions/binary_forms.h"
#include "memory/memory.h"

namespace zav::binary {

namespace {

const char* const kOnlyDifference = "only the difference of two pointers to arrays is defined (p - q)";
const char* const kPointerFirst = "an integer plus a pointer to an array: write the pointer first (p + n)";

bool IsPointerRuleKind(int64_t k) {
  return k == OperandKind::Global || k == OperandKind::Local || k == OperandKind::LookupLocal ||
         k == OperandKind::Param || k == OperandKind::RefParam || k == OperandKind::External;
}

// The operand's sub-array-pointer variable, or null.
VarRecord* PointerToArray(const ExprOperand* op) {
  return UnsizedArrayOperandVar(op);
}

// Rule 2.1: arithmetic on pointers to arrays.
Outcome PointerArithmetic(TYantCompiler* c, CaseState& s, ExprOperand* left, ExprOperand* right, VarRecord* lv,
                          VarRecord* rv) {
  const int64_t code = s.code;
  const int64_t row = ArrayRowSize(lv != nullptr ? lv : rv);
  if (lv != nullptr && rv != nullptr) {
    if (code != ExprOp::Minus) {
      c->ReportError(kOnlyDifference);
      return Finish(0);
    }
    if (EmitPushOperandValue(c, left) == 0 || EmitPushOperandValue(c, right) == 0) return Finish(0);
    RetypeAsBytePointer(left);
    RetypeAsBytePointer(right);
    if (c->BinaryOp(ExprOp::Minus, left, right) == 0) return Finish(0);
    ExprOperand* size = NewIntConstOperand(c, row);
    if (size == nullptr) return Finish(0);
    const int64_t r = c->BinaryOp(ExprOp::Div, right, size);
    if (r != 0) {
      right->valueKind = size->valueKind;
      right->valueWords[0] = size->valueWords[0];
      right->IdxCnt = 0;
      right->MmbrVar = size->MmbrVar;
      right->base.kind = size->base.kind;
    }
    FreeOperand(size);
    return Finish(r);
  }
  if (lv == nullptr) {
    c->ReportError(kPointerFirst);
    return Finish(0);
  }
  // Scale the integer by the row size.
  if (IsConst(right) && Kind(right) == TypeCode::Int) {
    right->valueWords[0] = static_cast<uint64_t>(row) * Value(right);
  } else {
    ExprOperand* size = NewIntConstOperand(c, row);
    if (size == nullptr) return Finish(0);
    const int64_t r = c->BinaryOp(ExprOp::Mul, right, size);
    if (r != 0) {
      right->valueKind = size->valueKind;
      right->valueWords[0] = size->valueWords[0];
      right->IdxCnt = 0;
      right->MmbrVar = size->MmbrVar;
      right->base.kind = size->base.kind;
    }
    FreeOperand(size);
    if (r == 0) return Finish(0);
  }
  if (code == ExprOp::Plus || code == ExprOp::Minus) {
    if (EmitPushOperandValue(c, left) == 0) return Finish(0);
    RetypeAsBytePointer(left);
    return Finish(c->BinaryOp(code, left, right));
  }
  // += and -=: the sum is assigned back to the variable.
  auto* target = static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0));
  if (target == nullptr) return Finish(0);
  CopyBytes(target, left, sizeof(ExprOperand));
  target->Idx = nullptr;  // the lists stay with the original
  target->MmbrIdx = nullptr;
  int64_t r = EmitPushOperandValue(c, left);
  if (r != 0) {
    RetypeAsBytePointer(left);
    r = c->BinaryOp(code == ExprOp::PlusEq ? ExprOp::Plus : ExprOp::Minus, left, right);
  }
  if (r != 0) r = c->BinaryOp(ExprOp::Eq, target, right);
  (void)FreeS(target);  // our copy
  return Finish(r);
}

// Rule 4: a whole row of an array names the address of its first element.
Outcome DecayRow(TYantCompiler* c, ExprOperand* op) {
  if (op->base.kind != kOperandBound || !IsPointerRuleKind(Kind(op))) return kGoOn;
  VarRecord* v = MemberOf(op);
  uint64_t* count = &op->IdxCnt;
  ExprOperand** list = &op->Idx;
  if (v != nullptr) {
    count = &op->MmbrIdxCnt;
    list = &op->MmbrIdx;
  } else {
    v = VarOf(op);
  }
  if (v == nullptr || v->dimList == nullptr || v->dims == -1 || static_cast<uint64_t>(v->dims) != *count + 1 ||
      v->level != 0) {
    return kGoOn;
  }
  if (v->type != TypeCode::Int && !(v->type >= TypeCode::Byte && v->type <= 768)) return kGoOn;
  const uint64_t n = *count + 1;
  auto* grown = static_cast<ExprOperand*>(AllocSFill(n * sizeof(ExprOperand), 0));
  if (grown == nullptr) return Finish(0);
  if (*list != nullptr && *count != 0) CopyBytes(grown, *list, *count * sizeof(ExprOperand));
  if (*list != nullptr) (void)FreeS(*list);  // the list is ours
  grown[n - 1].valueKind = TypeCode::Int;
  grown[n - 1].operandKind = TypeCode::Int;
  *list = grown;
  *count = n;
  return c->UnaryOp(ExprOp::AddrOf, op) == 0 ? Finish(0) : kGoOn;
}

}  // namespace

Outcome NativePointerRules(TYantCompiler* c, CaseState& s, ExprOperand* left, ExprOperand* right) {
  if (!NativeForm(c)) return kGoOn;
  const int64_t code = s.code;
  // Rule 1.
  if (code == ExprOp::Subscript && left->base.kind == kOperandBound && IsUnsizedArrayMemberOperand(left)) {
    if (LocalizeUnsizedArrayMember(c, left) == 0) return Finish(0);
  }
  // Rule 2.
  if (code != ExprOp::Subscript && code != ExprOp::Member) {
    VarRecord* lv = PointerToArray(left);
    VarRecord* rv = PointerToArray(right);
    if ((lv != nullptr || rv != nullptr) &&
        (code == ExprOp::Plus || code == ExprOp::Minus || code == ExprOp::PlusEq || code == ExprOp::MinusEq)) {
      return PointerArithmetic(c, s, left, right, lv, rv);
    }
    if (rv != nullptr && EmitPushOperandValue(c, right) == 0) return Finish(0);
    if (lv != nullptr && s.opClass == 3 && EmitPushOperandValue(c, left) == 0) return Finish(0);
  }
  // Rule 3: the result of a call under member access or subscript.
  if ((code == ExprOp::Member || code == ExprOp::Subscript) && Kind(left) == kCallResultKind) {
    const int64_t type = c->LastCallType;
    const int64_t level = LastCallLevel(c);
    if (Materialize(c, left) == 0) return Finish(0);
    TempVarRecord* t = IsTempKind(Kind(left)) ? TempOf(left) : nullptr;
    if (t != nullptr && type == TypeCode::Pointer && (code == ExprOp::Member || level >= 1)) {
      t->pointee = LastCallPointee(c);
      t->level = level;
      t->classRecord = LastCallClass(c);
    } else if (t != nullptr && code == ExprOp::Member && type == TypeCode::Object &&
               IsRecordWord(reinterpret_cast<uint64_t>(LastCallClass(c)))) {
      t->classRecord = LastCallClass(c);
    }
  }
  // Rules 4 and 5.
  if (code == ExprOp::Plus || code == ExprOp::Minus) {
    Outcome o = DecayRow(c, left);
    if (o.done) return o;
    o = DecayRow(c, right);
    if (o.done) return o;
    const VarRecord* m = MemberOf(left);
    if (left->base.kind == kOperandBound && m != nullptr && left->MmbrIdxCnt == 0 && m->dimList != nullptr &&
        m->dims == 1 && m->level == 0 && (m->type == TypeCode::Byte || m->type == TypeCode::Char)) {
      s.byteArray = const_cast<VarRecord*>(m);
    }
  }
  return kGoOn;
}

}  // namespace zav::binary
