// What kind of value an operand denotes, read through the operand to the
// record of the variable, member or temporary behind it: its floating-point
// type, or the narrow C integer type that its subscripts or member reach.
// Nothing here emits code or changes a record; a record link counts only
// where it is a plausible address, so a code or a mark in its place gives 0.
#include "codegen/operands/operand_forms.h"
#include "codegen/target.h"
#include "codegen/operators/operators_float.h"

#include "codegen/classes/classify.h"
namespace zav {

using namespace operand_forms;

namespace {

// Member records below this address are codes.
constexpr uint64_t kNarrowRecordFloor = 4096;

// The type a value of (type, level, pointee) holds: a pointer or an m_ptr
// holds its pointee.
int64_t HeldType(int64_t type, int64_t level, int64_t pointee) {
  return level != 0 || type == TypeCode::Pointer ? pointee : type;
}

}  // namespace

int64_t OperandFloatType(const ExprOperand* op) {
  if (op == nullptr) return 0;
  const int64_t kind = OperandKindOf(op);
  int64_t held = 0;
  if (IsTempKind(kind)) {
    const auto* t = reinterpret_cast<const TempVarRecord*>(OperandValue(op));
    if (!IsRecord(t)) return 0;
    held = HeldType(t->type, t->level, t->pointee);
  } else if (IsVarKind(kind)) {
    const uint64_t word = HasMember(op) ? op->MmbrVar : OperandValue(op);
    const auto* v = reinterpret_cast<const VarRecord*>(word);
    if (!IsRecord(v)) return 0;
    held = HeldType(v->type, v->level, v->pointee);
  } else {
    return 0;
  }
  const bool floating = TypeFactsOf(held).floating;
  return floating ? held : 0;
}

int64_t IsFloatOperand(const ExprOperand* op) { return OperandFloatType(op) != 0 ? 1 : 0; }

int64_t OperandNarrowIntType(const TYantCompiler* c, const ExprOperand* op) {
  int64_t type = 0;
  if (HasMember(op)) {
    if (op->MmbrVar < kNarrowRecordFloor) return 0;
    const auto* m = reinterpret_cast<const VarRecord*>(op->MmbrVar);
    const int64_t levels = m->level + (m->dimList != nullptr ? m->dims : 0) -
                           static_cast<int64_t>(op->MmbrIdxCnt);
    if (levels != 0) return 0;
    type = HeldType(m->type, m->level, m->pointee);
  } else {
    type = SubscriptResultType(c, op);
  }
  return IsNarrowInteger(type) ? type : 0;
}

}  // namespace zav
