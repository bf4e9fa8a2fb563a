// The element and member tests of an operand: a plain scalar member, one
// element of a string, int, int64, double or object array, and an element
// of a class object's member array of script values, which is an element
// as an array variable's is.
#include "codegen/operands/element_tests.h"
#include "codegen/classes/classify.h"
#include "codegen/operands/operands.h"
#include "codegen/records.h"

namespace zav {

using callseq::ArgMemberVar;
using callseq::HasMemberVar;

namespace {

// The variable kinds whose elements and members these tests read.
bool IsElementVariableKind(int64_t kind) {
  return kind == OperandKind::Global || kind == OperandKind::Local ||
         kind == OperandKind::LookupLocal || kind == OperandKind::Param ||
         kind == OperandKind::RefParam;
}

constexpr uintptr_t kVarFloor = 4096;
const VarRecord* ElementVar(const ExprOperand* op) {
  const uint64_t v = op->valueWords[0];
  if (v < kVarFloor || v == ~uint64_t{0}) return nullptr;
  return reinterpret_cast<const VarRecord*>(v);
}

// A dynamic array declared with empty brackets (dimension count -1) has no
// list and no fixed shape: any subscripts reach one of its cells.
bool IsArray(const VarRecord* v) { return v->dimList != nullptr || v->dims == -1; }

// Every dimension of the array variable subscripted.
bool FullySubscripted(const ExprOperand* op, const VarRecord* v) {
  if (v->dims == -1) return op->IdxCnt != 0;
  return static_cast<int64_t>(op->IdxCnt) == v->dims;
}

bool IsCScalar(int64_t t) { return t >= TypeCode::Byte && t <= TypeCode::SQword; }

// An element of a class object's member array of script values, every
// dimension of the member subscripted: its cell is the executive's, as an
// array variable's is.
const VarRecord* MemberElementArray(const ExprOperand* op) {
  // Most arguments subscript no member: they are answered without the
  // member tests.
  if (op->MmbrIdxCnt == 0 || !IsElementVariableKind(op->valueKind)) return nullptr;
  // Through an element of an array of objects (list[i].tags[j]) the
  // member array is reached as through an object variable.
  if (op->IdxCnt != 0) {
    const VarRecord* v = ElementVar(op);
    if (v == nullptr || v->type != TypeCode::Object || v->level != 0 || !IsArray(v) || !FullySubscripted(op, v)) {
      return nullptr;
    }
  }
  if (!IsVariantMemberElement(false, op)) return nullptr;
  const VarRecord* m = ArgMemberVar(op);
  if (m->level != 0) return nullptr;
  if (m->dims != -1 && static_cast<int64_t>(op->MmbrIdxCnt) != m->dims) return nullptr;
  return m;
}

}  // namespace

namespace element_tests {

int64_t MemberElementType(const TYantCompiler* compiler, const ExprOperand* op) {
  if (compiler->nativeMode == kNativeForm) return 0;
  const VarRecord* m = MemberElementArray(op);
  return m != nullptr ? m->type : 0;
}

// The member may hang off a variable or off the temporary that holds the
// object a chain of members reached (a.b.c): either way its slot is where
// the operand's code leaves the result register. A variant member counts
// too: it is copied as a variant, as a variant variable is.
int64_t ScalarMemberType(const ExprOperand* op) {
  if (!IsElementVariableKind(op->valueKind) && !IsMemberRecordKind(op->valueKind)) return 0;
  if (!HasMemberVar(op) || op->IdxCnt != 0 || op->MmbrIdxCnt != 0) return 0;
  const VarRecord* m = ArgMemberVar(op);
  if (!IsRecord(m) || m->level != 0 || IsArray(m)) return 0;
  const int64_t t = m->type;
  if (t == TypeCode::Int || t == TypeCode::Int64 || t == TypeCode::Float ||
      t == TypeCode::String || t == TypeCode::Object || t == TypeCode::Variant || IsCScalar(t)) {
    return t;
  }
  return 0;
}

}  // namespace element_tests

namespace {

// The element type of an integer array's element, once the member element
// array is known not to be an int one.
int64_t IntArrayElementType(const TYantCompiler* compiler, const ExprOperand* op) {
  if (op->IdxCnt == 0 || HasMemberVar(op)) return 0;
  if (!IsElementVariableKind(op->valueKind)) return 0;
  int64_t t = SubscriptResultType(compiler, op);
  if (t == 0) {
    const VarRecord* v = ElementVar(op);
    if (v == nullptr) return 0;
    // An int64 array's cells are int cells: both hold 64-bit integers.
    if ((v->type == TypeCode::Int || v->type == TypeCode::Int64) && v->level == 0 && IsArray(v) &&
        FullySubscripted(op, v)) {
      t = TypeCode::Int;
    }
  }
  if (t == TypeCode::CFloat || t == TypeCode::CDouble) return 0;
  return t;
}

// A string array's element, once the member element array is known not to
// be one.
bool StringArrayElement(const ExprOperand* op) {
  if (op->IdxCnt == 0 || HasMemberVar(op)) return false;
  if (!IsElementVariableKind(op->valueKind)) return false;
  const VarRecord* v = ElementVar(op);
  if (v == nullptr) return false;
  return v->type == TypeCode::String && v->level == 0 && IsArray(v) && FullySubscripted(op, v);
}

}  // namespace

namespace element_tests {

int64_t IntElementType(const TYantCompiler* compiler, const ExprOperand* op) {
  if (element_tests::MemberElementType(compiler, op) == TypeCode::Int) return TypeCode::Int;
  return IntArrayElementType(compiler, op);
}

int64_t IsStringArrayElement(const ExprOperand* op) {
  if (const VarRecord* m = MemberElementArray(op); m != nullptr) return m->type == TypeCode::String ? 1 : 0;
  return StringArrayElement(op) ? 1 : 0;
}

// The member element array is looked up once for the three tests.
int64_t ElementCellType(const TYantCompiler* compiler, const ExprOperand* op) {
  const VarRecord* member = MemberElementArray(op);
  int64_t memberType = member != nullptr && compiler->nativeMode != kNativeForm ? member->type : 0;
  if (memberType == TypeCode::Int64) memberType = TypeCode::Int;
  if (memberType == TypeCode::Int || IntArrayElementType(compiler, op) == TypeCode::Int) {
    return TypeCode::Int;
  }
  if (member != nullptr ? member->type == TypeCode::String : StringArrayElement(op)) {
    return TypeCode::String;
  }
  if (memberType == TypeCode::Float) return TypeCode::Float;
  if (op->IdxCnt == 0 || HasMemberVar(op) || !IsElementVariableKind(op->valueKind)) return 0;
  const VarRecord* v = ElementVar(op);
  if (v == nullptr || v->type != TypeCode::Float || v->level != 0 || !IsArray(v)) return 0;
  return FullySubscripted(op, v) ? int64_t{TypeCode::Float} : 0;
}

int64_t DoubleArrayElement(const TYantCompiler* compiler, const ExprOperand* op) {
  if (compiler->nativeMode == kNativeForm || op->IdxCnt == 0 || HasMemberVar(op) ||
      !IsElementVariableKind(op->valueKind)) {
    return 0;
  }
  const VarRecord* v = ElementVar(op);
  if (v == nullptr || v->type != TypeCode::CDouble || v->level != 0 || !IsArray(v)) return 0;
  return FullySubscripted(op, v) ? 1 : 0;
}

int64_t Int64ArrayElement(const TYantCompiler* compiler, const ExprOperand* op) {
  if (compiler->nativeMode == kNativeForm || op->IdxCnt == 0 || HasMemberVar(op) ||
      !IsElementVariableKind(op->valueKind)) {
    return 0;
  }
  const VarRecord* v = ElementVar(op);
  if (v == nullptr || v->type != TypeCode::Int64 || v->level != 0 || !IsArray(v)) return 0;
  return FullySubscripted(op, v) ? 1 : 0;
}

int64_t ObjectArrayElement(const TYantCompiler* compiler, const ExprOperand* op) {
  if (compiler->nativeMode == kNativeForm) return 0;
  if (const VarRecord* m = MemberElementArray(op); m != nullptr) return m->type == TypeCode::Object ? 1 : 0;
  if (!IsElementVariableKind(op->valueKind)) return 0;
  // A member array of the object an element holds (list[i].subs[j]).
  if (op->IdxCnt != 0 && HasMemberVar(op) && op->MmbrIdxCnt != 0) {
    const VarRecord* m = ArgMemberVar(op);
    if (!IsRecord(m) || m->type != TypeCode::Object || m->level != 0 || !IsArray(m)) return 0;
    return m->dims == -1 || static_cast<int64_t>(op->MmbrIdxCnt) == m->dims ? 1 : 0;
  }
  if (op->IdxCnt == 0 || HasMemberVar(op)) return 0;
  const VarRecord* v = ElementVar(op);
  if (v == nullptr || v->type != TypeCode::Object || v->level != 0 || !IsArray(v)) return 0;
  return FullySubscripted(op, v) ? 1 : 0;
}

}  // namespace element_tests

}  // namespace zav
