// Stand-ins for the routines of later rooms that the binary-expression
// compiler hands its operations to: the operator dispatcher and the
// default form's typed operations, the call compiler's member access,
// function pointers and object assignment, the variant preparation, the
// typed-operation slots, the operand helpers, the conversion into a
// variable, the release of temporary strings and the data writer of
// initial values. The slots and the helpers answer as their owners will;
// the generators emit nothing.
#include "codegen/binary_expr.h"
#include "codegen/call_binding.h"
#include "codegen/detail/binary.h"

namespace zav {

namespace {

// Column of the executive's table of typed operations for a type code.
int64_t TypedColumn(int64_t type) {
  switch (type) {
    case 1: return 0;
    case TypeCode::Color: return 1;
    case TypeCode::Vector: return 2;
    case TypeCode::Float: case TypeCode::CFloat: case TypeCode::CDouble: return 3;
    case TypeCode::Int64: case TypeCode::Qword: case TypeCode::SQword: return 4;
    case TypeCode::String: return 6;
    case TypeCode::Variant: return 7;
    default: return 5;
  }
}

void PutLittle(uint8_t* at, uint64_t value, int64_t width) {
  for (int64_t i = 0; i < width; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// Least form: TypedOpSlot (the typed-operation slots); the row of the
// operator and the column of the type, the INT column for a left operand
// reached through a pointer; the 64-bit operation mark for the INT64
// column.
int64_t TypedOpSlot(TYantCompiler* c, int64_t code, int64_t type) {
  if (code < 0 || code >= kOperatorCodes || g_OperatorTables.OpSlotBase[code] == 0) return 0;
  const int64_t column = g_BinaryState.LeftPtr == 1 ? 5 : TypedColumn(type);
  if (column == 4) c->b64Operand = 1;
  return g_OperatorTables.OpSlotBase[code] + column;
}

// Least form: DispatchOperator (the operator generators); generates
// nothing.
int64_t DispatchOperator(TYantCompiler*, int64_t, ExprOperand*, ExprOperand*, int64_t) { return 0; }

// Least form: CompileObjectEquality (the call compiler's object
// assignment); the right operand designates the left one, nothing is
// emitted.
int64_t CompileObjectEquality(TYantCompiler* c, ExprOperand* left, ExprOperand* right, int64_t) {
  if (binary::IsTempKind(right->valueKind)) ReleaseTemporary(c, binary::TempOf(right));
  right->valueKind = left->valueKind;
  right->valueWords[0] = left->valueWords[0];
  right->IdxCnt = 0;
  return 1;
}

// Least form: PrepareVariantOperands (the variant operand preparation);
// prepares nothing.
int64_t PrepareVariantOperands(TYantCompiler*, int64_t, ExprOperand*, ExprOperand*, int64_t, uint64_t*) {
  return 0;
}

// Least form: OperandEffectiveType (the operand services); the size of the
// element one pointer level addresses, 8 for two or more levels.
int64_t OperandEffectiveType(TYantCompiler*, const ExprOperand* op) {
  int64_t level = 0;
  int64_t pointee = 0;
  const ClassRecord* cls = nullptr;
  if (binary::IsTempKind(op->valueKind)) {
    const TempVarRecord* t = binary::TempOf(op);
    if (t == nullptr) return 0;
    level = t->level;
    pointee = t->pointee;
    cls = t->classRecord;
  } else if (const VarRecord* v = binary::VarOf(op)) {
    level = v->level;
    pointee = v->pointee;
    cls = v->classRecord;
  }
  level -= static_cast<int64_t>(op->IdxCnt);
  if (level <= 0) return 0;
  if (level >= 2) return 8;
  if (binary::IsRecordWord(reinterpret_cast<uint64_t>(cls)) && cls->size > 0) return cls->size;
  const int64_t size = TypeValueSize(pointee);
  const bool cType = (pointee >= TypeCode::Byte && pointee <= 768) || pointee == TypeCode::Int ||
                     pointee == TypeCode::Int64;
  return cType && (size == 1 || size == 2 || size == 4 || size == 8) ? size : 1;
}

// Least form: EmitFreeTempString (the release of temporary strings);
// releases nothing.
void EmitFreeTempString(TYantCompiler*, ExprOperand*) {}

// Least form: ConvertValueEx (the value conversion into a variable);
// emits nothing.
int64_t ConvertValueEx(TYantCompiler*, int64_t, int64_t, ExprOperand*, ExprOperand*, int64_t, int64_t) {
  return 0;
}

// Least form: SpillOperandToTemp (the small operand helpers); a function
// reference stays where it is.
int64_t SpillOperandToTemp(TYantCompiler*, ExprOperand*) { return 1; }

// Least form: WriteArrayInitializer (the data writer of initial values);
// an array of integer elements, flat, element after element from the
// list; a structure or any other element is an internal error.
int64_t WriteArrayInitializer(TYantCompiler* c, uint64_t dataOffset, VarRecord* var, int64_t,
                              BlockNode** cursor) {
  if (dataOffset >= 0x40000000) {
    (void)c->ReportError("internal (D530): an initialised global was placed in the bss");
    return 0;
  }
  const int64_t width = TypeValueSize(var->type);
  const bool integer = IsIntegerType(var->type);
  if (!integer || var->dims <= 0 || var->dimList == nullptr) {
    (void)c->ReportError("internal: initial values of this variable are not written yet");
    return 0;
  }
  uint64_t count = 1;
  for (int64_t i = 0; i < var->dims; ++i) count *= static_cast<uint64_t>(var->dimList[i]);
  if (dataOffset + count * static_cast<uint64_t>(width) > c->DataSize) {
    (void)c->ReportError("internal: initial values outside the data image");
    return 0;
  }
  for (uint64_t i = 0; i < count && *cursor != nullptr; ++i, *cursor = (*cursor)->next) {
    const ExprOperand* op = (*cursor)->items;
    const int64_t kind = op == nullptr ? 0 : (op->valueKind != 0 ? op->valueKind : op->operandKind);
    if (op == nullptr || op != (*cursor)->itemsLast || kind != TypeCode::Int) {
      (void)c->ReportError("Incorrect operand type");
      return 0;
    }
    const uint64_t value = op->valueKind != 0 ? op->valueWords[0] : op->origWords[0];
    PutLittle(c->DataBuf + dataOffset + i * static_cast<uint64_t>(width), value, width);
  }
  return 1;
}

// Least form: UnsizedArrayOperandVar (the small operand helpers); the
// member or variable of a run-time variable operand without subscripts
// when it is an array with an unsized first dimension.
VarRecord* UnsizedArrayOperandVar(const ExprOperand* op) {
  const int64_t k = op->valueKind;
  if (op->base.kind != kOperandBound || op->IdxCnt != 0) return nullptr;
  if (k != OperandKind::Global && k != OperandKind::Local && k != OperandKind::Param &&
      k != OperandKind::RefParam && k != OperandKind::External) {
    return nullptr;
  }
  VarRecord* v = binary::MemberOf(op);
  if (v == nullptr) v = binary::VarOf(op);
  return v != nullptr && IsUnsizedArrayVar(v) ? v : nullptr;
}

// Least form: ArrayRowSize (the small operand helpers); the element size
// times every dimension after the first.
int64_t ArrayRowSize(const VarRecord* var) {
  auto size = static_cast<int64_t>(VarByteSize(var, true));
  for (int64_t i = 1; i < var->dims; ++i) size *= var->dimList[i];
  return size;
}

// Least form: EmitPushOperandValue (the small operand helpers); the
// operand names a new pointer temporary of the variable's declaration; the
// load of the address is not emitted yet.
int64_t EmitPushOperandValue(TYantCompiler* c, ExprOperand* op) {
  if (!NativeForm(c)) return 1;
  const VarRecord* v = binary::VarOf(op);
  TempVarRecord* t = binary::TempHere(c, TypeCode::Pointer);
  if (t == nullptr) return 0;
  t->type = TypeCode::Pointer;
  t->level = 1;
  t->pointee = v != nullptr ? v->type : 0;
  binary::Retarget(c, op, t);
  return 1;
}

// Least form: RetypeAsBytePointer (the small operand helpers).
void RetypeAsBytePointer(ExprOperand* op) {
  if (!binary::IsTempKind(op->valueKind)) return;
  if (TempVarRecord* t = binary::TempOf(op)) {
    t->type = TypeCode::Pointer;
    t->pointee = TypeCode::Byte;
    t->level = 1;
    t->classRecord = nullptr;
  }
}

// Least form: IsUnsizedArrayMemberOperand (the small operand helpers).
bool IsUnsizedArrayMemberOperand(const ExprOperand* op) {
  const VarRecord* m = binary::MemberOf(op);
  return op->base.kind == kOperandBound && m != nullptr && op->MmbrIdxCnt == 0 && IsUnsizedArrayVar(m);
}

// Least form: LocalizeUnsizedArrayMember (the small operand helpers); the
// operand stays the member.
int64_t LocalizeUnsizedArrayMember(TYantCompiler*, ExprOperand*) { return 1; }

// Least form: the call compiler's declared return of the last call; no
// pointer level, pointee or class known.
int64_t LastCallLevel(const TYantCompiler*) { return 0; }
int64_t LastCallPointee(const TYantCompiler*) { return 0; }
ClassRecord* LastCallClass(const TYantCompiler*) { return nullptr; }

}  // namespace zav
