// The binary-expression compiler: TYantCompiler::BinaryOp and what its
// cases share.
//
// One call compiles one two-operand operation. After the entry steps
// (chained assignment, the division guard, folding, name lookup) the cases
// run in a fixed order, each either finishing the operation or leaving the
// operands and the operator state for the next:
//   native pointer and array rules      expressions_binary_pointers.cpp
//   operand checks, materialisation     expressions_binary.cpp
//   operand typing and routing          expressions_binary_typing.cpp
//   initial data, initializer lists     expressions_initializers.cpp
//   subscripts, objects and variants,
//   typed preparation, conversion,
//   emission and the result             expressions_binary_typed.cpp
// The result of the operation is described by the right operand record.
//
// The operator state below belongs to the compilation's context and is
// read by the operator generators after the typing; the compiler object's
// LeftClass, PointeeType and b64Operand are the left class record, the left
// pointee type and the 64-bit operation mark.
#pragma once

#include <cstdint>

#include "codegen/calls/members.h"
#include "codegen/compiler/compiler.h"
#include "codegen/operands/operand_services.h"

namespace zav {

struct TempVarRecord;

// The compiler's AssignFlag, OrderedCompare and CondCompare and the operand
// services' PromoteSmallInts are the per-operation flags the cases set for
// the materialisation. The operand words the cases set and the generators
// read are the compiler object's (LeftType, RightType, RightIsPointer,
// PointerLevel, RightReady, LeftReady), but for the left pointer mark.
struct BinaryOperatorState {
  // 1: the left operand is reached through an address. The compiler's
  // LeftIsPointer is published from it only where an operation is handed
  // over (PublishOperandWords): in between, code of other rooms (the
  // argument stores of a call among them) reads the mark the last handover
  // left, and the subscript and initializer cases never publish theirs.
  int64_t LeftPtr;
  int64_t RightArrayAddr;  // set with RightIsPointer 2
  int64_t LeftLocation;    // 13 global, 16 local, 9 subscripted, 10 member, 14/15 temporaries, 0
  int64_t CurOperator;        // the operator code EmitHighOperation reads
  int64_t Slot;               // the typed-operation slot of the operation emitted last
  int64_t NoSkip64Override;   // NAT_NOSKIP64 as tests set it: 0 ask the environment, 1 off, 2 on
};
void ResetBinaryState(CompileContext& cx);

// Operator codes of the evaluator's concatenating "." (the token word "..").
constexpr uint64_t kConcatToken = 11822;

// Nonzero for the slots that DispatchOperator generates natively.
bool HasNativeHandler(const TYantCompiler* compiler, int64_t slot);
// The byte size of one value of the type code (the executive's rule).
int64_t TypeValueSize(int64_t type);
// The storage code of an operand kind as the conversion expects it, and as
// the emission computes it (kinds 30 and 33 there give 1).
int64_t ConversionStorageCode(int64_t kind);
int64_t EmissionStorageCode(int64_t kind);
// The operand is a braced initializer list's placeholder.
bool IsInitializerListOperand(const ExprOperand* op);

// The initializer-list compiler: the list of the current statement into
// the left operand. 1, or 0 after a report.
int64_t CompileInitializerList(TYantCompiler* compiler, ExprOperand* left, ExprOperand* right);
// The initial values of the variable from the list at *cursor, written at
// the data offset; the cursor advances. 1, or 0 after a report.
int64_t WriteArrayInitializer(TYantCompiler* compiler, uint64_t dataOffset, VarRecord* var,
                              int64_t dimension, BlockNode** cursor);
// The element's value chain as one signed 64-bit integer (integer
// arithmetic, bit operations, integer casts and sizeof; the compiler may be
// null, which turns sizeof off): 1 and *value, or 0 (nothing reported,
// *value untouched).
int64_t EvalConstIntExpr(const BlockNode* element, int64_t* value, TYantCompiler* compiler);
// The base priority of an operator of such an expression (-1 none), and
// one operator applied to the value stack: 1, or 0 when it fails.
int64_t ConstOpPriority(int64_t op);
int64_t ApplyConstOp(int64_t op, int64_t* values, uint64_t* count, int64_t castType);

// Routines of the operator generators, the call compiler and the operand
// services that the cases hand operations to (the default form's typed
// operation is EmitHighOperation of operations.h, the slots, dispatch,
// conversions and operand helpers are operand_services.h, the pointer
// stride is PointerStepSize of operands.h). The generators read the
// operand words of the compiler object, each in one place: the type codes
// of the two operands as the operation sees them (LeftType, RightType), the
// right pointer mark (RightIsPointer: 1 a pointer value typed as int, 2 an
// array whose address is the value), the indirection level that remains to
// be applied (PointerLevel) and the register marks (RightReady: the right
// operand's value is in the result register; LeftReady: the left operand's
// address is in the pointer register), which the cases clear for an
// operation, the variant preparation sets and the generator that takes the
// registers clears. PublishOperandWords (operand_services.h) hands an
// operation over: the operator code and the left pointer mark. The
// comparison of two objects and the declared return of the call compiled
// last are the call room's (calls/members.h).

}  // namespace zav
