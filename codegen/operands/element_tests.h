// The element and member tests of an operand, which the argument passing,
// the typed operations and the operand loads ask: the type of a plain
// scalar member the operand names (0 none); whether it names one element
// of a string array (every dimension subscripted); the integer type of the
// array element it names (0 none, and for floating types); the element
// type of a class object's member array of script values the operand
// names (0 none; the default form's tests count such an element as an
// element of an array variable). They read the operand and its records
// only (operands_elements.cpp).
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"

namespace zav {

namespace callseq {
// The member record an operand names, or null.
inline VarRecord* ArgMemberVar(const ExprOperand* op) {
  const uint64_t m = op->MmbrVar;
  if (m == ~uint64_t{0} || m == 0) return nullptr;
  return reinterpret_cast<VarRecord*>(m);
}
inline bool HasMemberVar(const ExprOperand* op) { return op->MmbrVar != 0 && op->MmbrVar != ~uint64_t{0}; }
}  // namespace callseq

// element_tests holds the tests of an operand that names a member or
// subscripts (operands_elements.cpp); most operands do neither and name
// no element, and the entries after them answer those inline.
namespace element_tests {
int64_t ScalarMemberType(const ExprOperand* op);
int64_t MemberElementType(const TYantCompiler* compiler, const ExprOperand* op);
int64_t ElementCellType(const TYantCompiler* compiler, const ExprOperand* op);
int64_t DoubleArrayElement(const TYantCompiler* compiler, const ExprOperand* op);
int64_t Int64ArrayElement(const TYantCompiler* compiler, const ExprOperand* op);
// 1 when the operand names one element of an array of objects in the
// default form, of an array variable or of a class object's member array:
// its cell holds the object.
int64_t ObjectArrayElement(const TYantCompiler* compiler, const ExprOperand* op);
int64_t IsStringArrayElement(const ExprOperand* op);
int64_t IntElementType(const TYantCompiler* compiler, const ExprOperand* op);
}  // namespace element_tests
inline bool SubscriptsAny(const ExprOperand* op) { return op->IdxCnt != 0 || op->MmbrIdxCnt != 0; }
// A scalar member needs a member.
inline int64_t ScalarMemberType(const ExprOperand* op) {
  return op->MmbrVar != 0 && op->MmbrVar != ~uint64_t{0} ? element_tests::ScalarMemberType(op) : 0;
}
inline int64_t MemberElementType(const TYantCompiler* compiler, const ExprOperand* op) {
  return op->MmbrIdxCnt != 0 ? element_tests::MemberElementType(compiler, op) : 0;
}
// The type of the cell of an int, string or float element the operand
// names (0 none): what a parameter that takes the element's address finds
// in its value word.
inline int64_t ElementCellType(const TYantCompiler* compiler, const ExprOperand* op) {
  return SubscriptsAny(op) ? element_tests::ElementCellType(compiler, op) : 0;
}
// 1 when the operand names one element of an array of C doubles in the
// default form (every dimension subscripted): its eight bytes are the
// double itself, not a cell of the executive.
inline int64_t DoubleArrayElement(const TYantCompiler* compiler, const ExprOperand* op) {
  return op->IdxCnt != 0 ? element_tests::DoubleArrayElement(compiler, op) : 0;
}
// 1 when the operand names one element of an int64 array in the default
// form (every dimension subscripted): a cell of the executive, whose value
// word holds the number.
inline int64_t Int64ArrayElement(const TYantCompiler* compiler, const ExprOperand* op) {
  return op->IdxCnt != 0 ? element_tests::Int64ArrayElement(compiler, op) : 0;
}
inline int64_t ObjectArrayElement(const TYantCompiler* compiler, const ExprOperand* op) {
  return element_tests::ObjectArrayElement(compiler, op);
}
inline int64_t IsStringArrayElement(const ExprOperand* op) {
  return SubscriptsAny(op) ? element_tests::IsStringArrayElement(op) : 0;
}
inline int64_t IntElementType(const TYantCompiler* compiler, const ExprOperand* op) {
  return SubscriptsAny(op) ? element_tests::IntElementType(compiler, op) : 0;
}

}  // namespace zav
