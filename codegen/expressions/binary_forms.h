// What the cases of the binary-expression compiler share within one call:
// the case state, which starts empty at every call, and small helpers.
#pragma once

#include <cstdint>

#include "codegen/operators/materialize.h"
#include "codegen/expressions/binary_expr.h"
#include "codegen/classes/classify.h"
#include "codegen/compile_context.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "memory/memory.h"

namespace zav::binary {

// What one case leaves for a later one.
struct CaseState {
  int64_t code = 0;
  int64_t opClass = 0;
  VarRecord* leftVar = nullptr;
  VarRecord* rightVar = nullptr;
  ClassRecord* leftOpClass = nullptr;
  ClassRecord* rightOpClass = nullptr;
  int64_t leftClassNo = 0;
  int64_t rightClassNo = 0;
  const ClassRecord* leftBinding = nullptr;
  bool leftMemberObject = false;
  int64_t rightStorage = 0;
  bool rightPtrMark = false;
  bool wholeVariantArray = false;
  bool dynMember = false;
  bool convert = false;
  bool leftDoubleElem = false;
  bool rightFloatMark = false;
  int64_t effLeftType = 0;
  int64_t ptrDiffSize = 0;
  int64_t slot = 0;
  ExprOperand* savedLeft = nullptr;
  VarRecord* byteArray = nullptr;
};

// What a case did: the operation is finished (with its result), or the
// next case runs.
struct Outcome {
  bool done;
  int64_t result;
};
constexpr Outcome kGoOn = {false, 0};
inline Outcome Finish(int64_t result) { return {true, result}; }

inline int64_t Kind(const ExprOperand* op) { return op->valueKind; }
inline uint64_t Value(const ExprOperand* op) { return op->valueWords[0]; }
inline bool IsRecordWord(uint64_t w) { return w > 0xFFFF; }
inline bool IsTempKind(int64_t k) { return k == OperandKind::StaticTemp || k == OperandKind::FrameTemp; }
inline bool IsTempOrMemberKind(int64_t k) {
  return IsTempKind(k) || k == OperandKind::StaticMemberTemp || k == OperandKind::FrameMemberTemp;
}
inline bool HasMember(const ExprOperand* op) { return op->MmbrVar != 0 && op->MmbrVar != kMemberAccessTemp; }
inline bool IsConst(const ExprOperand* op) { return op->base.kind == 0; }
// Whether a subscript count reaches one element of an array of dims
// dimensions: a dynamic array declared with empty brackets (-1) has no
// fixed shape, so any number of subscripts reaches a cell of it.
inline bool SubscriptsReachElement(int64_t dims, uint64_t subs) {
  return dims == -1 ? subs != 0 : static_cast<uint64_t>(dims) == subs;
}
inline VarRecord* VarOf(const ExprOperand* op) {
  return IsRecordWord(Value(op)) ? reinterpret_cast<VarRecord*>(Value(op)) : nullptr;
}
inline TempVarRecord* TempOf(const ExprOperand* op) {
  return IsRecordWord(Value(op)) ? reinterpret_cast<TempVarRecord*>(Value(op)) : nullptr;
}
inline VarRecord* MemberOf(const ExprOperand* op) {
  return HasMember(op) ? reinterpret_cast<VarRecord*>(op->MmbrVar) : nullptr;
}
inline int64_t LocalFlag(const TYantCompiler* c) { return InFunction(c) ? 1 : 0; }
inline int64_t TempKindHere(const TYantCompiler* c) {
  return InFunction(c) ? OperandKind::FrameTemp : OperandKind::StaticTemp;
}
inline TempVarRecord* TempHere(TYantCompiler* c, int64_t type) {
  return InFunction(c) ? GetLocalTemp(c, type) : GetStaticTemp(c, type);
}
// Evaluates the operand into a temporary of the scope; 0 after the
// materialisation reported an error, else 1.
inline int64_t Materialize(TYantCompiler* c, ExprOperand* op, int64_t pinned = 0) {
  return MaterializeOrReport(c, op, LocalFlag(c), pinned);
}
// Frees the working text of a string constant once the operation no longer
// needs it; a working text that is the parsed one is not the operation's.
inline void ReleaseConstantText(ExprOperand* op) {
  if (op->valueWords[0] != 0 && op->valueWords[0] != op->origWords[0]) (void)FreeCh(&op->valueWords[0]);
}
// The operator's class in the operator table.
inline int64_t OperatorClass(const TYantCompiler* c, int64_t code) {
  if (code < 0 || code >= kOperatorCodes) return 0;
  return static_cast<int32_t>(c->Context->OperatorTables->OpClassTable[code].opClass);
}
// The operand now names the temporary: kind of the scope, State 5, no
// member and no subscripts.
void Retarget(TYantCompiler* c, ExprOperand* op, TempVarRecord* t);

// The cases, in their order.
Outcome NativePointerRules(TYantCompiler* c, CaseState& s, ExprOperand* left, ExprOperand* right);
Outcome CheckOperands(TYantCompiler* c, CaseState& s, ExprOperand* left, ExprOperand* right);
Outcome TypeOperands(TYantCompiler* c, CaseState& s, ExprOperand* left, ExprOperand* right);
// The typing of the default form's commonest operands, where TypeOperands
// would find nothing to refuse or route: a whole int local, parameter slot
// or frame temporary on the left (no class, member or subscript, not
// read-only), the same or an int constant on the right, and neither a
// member access nor a subscript. Leaves what TypeOperands leaves and
// answers true; else changes nothing and answers false.
bool TypePlainInts(TYantCompiler* c, CaseState& s, const ExprOperand* left, const ExprOperand* right);
Outcome Initializers(TYantCompiler* c, CaseState& s, ExprOperand* left, ExprOperand* right);
// Whether Initializers has a case to look at: native code (its single
// assignments) or a braced list on the right. Otherwise it goes on with
// nothing done, and the binary expression compiler does not call it.
inline bool MayTakeInitializers(const TYantCompiler* c, const ExprOperand* right) {
  return NativeForm(c) || IsInitializerListOperand(right);
}
Outcome Subscript(TYantCompiler* c, CaseState& s, ExprOperand* left, ExprOperand* right);
// Operands that have no elements, which the subscript and the dereference
// (its element 0) refuse: a plain string, and in the default form a plain
// number, vector or object (a variable or member of one value).
inline constexpr const char* kMsgStringSubscript =
    "A string has no elements to subscript\n"
    "Hint: a string's characters are read with substr(s, i, 1) or s_Get(s, i, i + 1)";
bool PlainStringIndexed(const ExprOperand* left);
bool PlainValueIndexed(const ExprOperand* left);
// Objects and variants: done, or skip (the conversion is left out), or go on.
Outcome ObjectsAndVariants(TYantCompiler* c, CaseState& s, ExprOperand* left, ExprOperand* right,
                           bool* skipConversion);
// Whether ObjectsAndVariants has a case to look at: an object or a variant
// on either side as typed. Without one every case of it passes and it goes
// on with nothing done, so the binary expression compiler does not call it.
inline bool HasObjectOrVariant(const TYantCompiler* c) {
  return c->LeftType == TypeCode::Object || c->LeftType == TypeCode::Variant || c->RightType == TypeCode::Object ||
         c->RightType == TypeCode::Variant;
}
void PrepareTyped(TYantCompiler* c, CaseState& s, ExprOperand* left, ExprOperand* right);
// Converts the right operand; true when an assignment was completed.
bool ConvertRight(TYantCompiler* c, CaseState& s, ExprOperand* left, ExprOperand* right);
// Whether the typed preparation and the conversion have nothing to do: an
// int on both sides in the default form, with no pointer or pointee in
// work, no float constant on the right and no concatenation. For such an
// operation TakePlainInts leaves the case state as those two leave it
// (the left type kept, no double element, no conversion), and the
// compiler's words and the operands as they stand.
bool PlainIntOperands(const TYantCompiler* c, const ExprOperand* right, int64_t code);
inline void TakePlainInts(CaseState& s) {
  s.effLeftType = TypeCode::Int;
  s.leftDoubleElem = false;
  s.convert = false;
}
Outcome Emit(TYantCompiler* c, CaseState& s, ExprOperand* left, ExprOperand* right);
int64_t Result(TYantCompiler* c, CaseState& s, ExprOperand* left, ExprOperand* right, bool clearMark);

}  // namespace zav::binary
