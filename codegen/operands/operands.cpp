// Operand access: loading and storing variables, elements and members, and
// conversions between types; the queries the loaders and the operator
// generators ask about an operand before they pick an instruction.
//
// A record word counts as a record only above 0xFFFF.
#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/target.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"

#include "codegen/classes/classify.h"
namespace zav {

void ResetOperandState(CompileContext& cx) {
  cx.Operands->OperandState = OperandProcessState{};
  cx.Operands->OperandServices = OperandServiceState{};
}

bool IsIntResultState(const TYantCompiler* c) { return c->Context->Operands->OperandState.ResultState == ResultReg::Value; }

bool IsVariableOperandKind(int64_t kind) {
  switch (kind) {
    case OperandKind::Global:
    case OperandKind::Local:
    case OperandKind::LookupLocal:
    case OperandKind::Param:
    case OperandKind::RefParam:
    case OperandKind::External:
    case OperandKind::Shared:
      return true;
    default:
      return false;
  }
}

bool IsMemberRecordKind(int64_t kind) {
  return kind == OperandKind::StaticTemp || kind == OperandKind::FrameTemp ||
         kind == OperandKind::StaticMemberTemp || kind == OperandKind::FrameMemberTemp;
}

namespace {

// The C scalar codes 257 to 768 (257 and 768 included).
bool IsCScalarCode(int64_t type) { return type >= TypeCode::Byte && type <= 768; }

// MmbrVar names a member, or is any other value but 0 and all ones.
bool MemberWordSet(const ExprOperand* op) {
  return op->MmbrVar != 0 && op->MmbrVar != kMemberAccessTemp;
}

// Pointer levels left after n subscripts on a record with level, dims and
// a dimension list.
int64_t LevelsLeft(int64_t level, int64_t dims, const int64_t* dimList, uint64_t n) {
  return level + (dimList != nullptr ? dims : 0) - static_cast<int64_t>(n);
}

}  // namespace

int64_t OperandWidthBytes(const VarRecord* v) {
  if (v == nullptr || v->level != 0 || v->dimList != nullptr) return 8;
  const int64_t t = v->type;
  if (IsCScalarCode(t) || t == TypeCode::Int || t == TypeCode::Int64) {
    const uint64_t s = GetTypeSize(static_cast<uint64_t>(t) - 1);
    if (s == 1 || s == 2 || s == 4) return static_cast<int64_t>(s);
  }
  return 8;
}

bool IsNarrowSignedCType(int64_t t) { return IsNarrowInteger(t) && TypeFactsOf(t).isSigned; }

bool IsSignExtendedVar(const VarRecord* v) {
  return v != nullptr && v->level == 0 && v->dimList == nullptr && IsNarrowSignedCType(v->type);
}

const ClassRecord* OperandClassRecord(const ExprOperand* op) {
  if (op == nullptr) return nullptr;
  const VarRecord* member = OperandMember(op);
  const int64_t kind = OperandKindOf(op);
  if (IsVariableOperandKind(kind)) {
    const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
    if (!IsRecord(v) || v->type != TypeCode::Pointer) return nullptr;
    return member != nullptr ? member->classRecord : v->classRecord;
  }
  if (IsMemberRecordKind(kind)) {
    const auto* r = reinterpret_cast<const TempVarRecord*>(OperandValue(op));
    if (!IsRecord(r)) return nullptr;
    return member != nullptr ? member->classRecord : r->classRecord;
  }
  return nullptr;
}

// The operand's class (as OperandClassRecord gives it) and its records are
// read in one pass.
int64_t PointerStepSize(const TYantCompiler* c, const ExprOperand* op) {
  const ClassRecord* cls = nullptr;
  int64_t levels = 0;
  int64_t element = c->PointeeType;
  if (op == nullptr) {
    cls = c->LeftClass;
  } else {
    const int64_t kind = OperandKindOf(op);
    if (IsVariableOperandKind(kind)) {
      const VarRecord* member = OperandMember(op);
      const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
      const bool record = IsRecord(v);
      if (record && v->type == TypeCode::Pointer) {
        cls = member != nullptr ? member->classRecord : v->classRecord;
      }
      const VarRecord* r = member != nullptr ? member : (record ? v : nullptr);
      if (r != nullptr) {
        levels = LevelsLeft(r->level, r->dims, r->dimList,
                            member != nullptr ? op->MmbrIdxCnt : op->IdxCnt);
        element = r->pointee != 0 ? r->pointee : r->type;
      }
    } else if (IsMemberRecordKind(kind)) {
      const auto* r = reinterpret_cast<const TempVarRecord*>(OperandValue(op));
      if (IsRecord(r)) {
        const VarRecord* member = OperandMember(op);
        cls = member != nullptr ? member->classRecord : r->classRecord;
        levels = r->level - static_cast<int64_t>(op->IdxCnt);
        if (r->pointee != 0) element = r->pointee;
      }
    }
  }
  if (!IsRecord(cls) || cls->kind == ClassKind::Class) cls = nullptr;
  if (cls != nullptr) return levels > 1 ? 8 : cls->size;
  if (levels > 1) return 8;
  if (levels < 1) return 0;
  if (IsCScalarCode(element) || element == TypeCode::Int || element == TypeCode::Int64) {
    const uint64_t s = GetTypeSize(static_cast<uint64_t>(element) - 1);
    if (s == 1 || s == 2 || s == 4 || s == 8) return static_cast<int64_t>(s);
  }
  return 1;
}

int64_t SubscriptResultType(const TYantCompiler*, const ExprOperand* op) {
  if (op->IdxCnt == 0 || MemberWordSet(op)) return 0;
  // A subscripted constant (".3[k]") holds its value, not a record.
  const int64_t kind = OperandKindOf(op);
  if (!IsVariableOperandKind(kind) && !IsMemberRecordKind(kind)) return 0;
  if (!IsRecord(reinterpret_cast<const void*>(OperandValue(op)))) return 0;
  int64_t levels;
  int64_t type;
  if (IsMemberRecordKind(kind)) {
    const auto* r = reinterpret_cast<const TempVarRecord*>(OperandValue(op));
    levels = LevelsLeft(r->level, r->dims, r->dimList, op->IdxCnt);
    type = r->level != 0 || r->type == TypeCode::Pointer ? r->pointee : r->type;
  } else {
    const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
    levels = LevelsLeft(v->level, v->dims, v->dimList, op->IdxCnt);
    type = v->level != 0 || v->type == TypeCode::Pointer ? v->pointee : v->type;
  }
  return levels <= 0 && IsCScalarCode(type) ? type : 0;
}

// Widening of the result register: width and sign from the type code, the
// sequence from the target's file.
uint64_t EmitExtendResultToInt64(uint8_t* out, int64_t type) {
  const int64_t width = NarrowWidth(type);
  const bool sign = NarrowSigned(type);
  return CompileTarget().ExtendResult(out, width, sign);
}

uint64_t EmitExtendRegToInt64(uint8_t* out, int64_t type, int64_t selector) {
  if (!IsNarrowInteger(type)) return 0;
  return CompileTarget().ExtendReg(out, type, selector);
}

}  // namespace zav
