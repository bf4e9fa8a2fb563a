// The operator generators of later work that the dispatcher reaches, and
// the operand spill of the stepwise operators, in the least form the
// dispatcher and the conditional operator need: the floating-point,
// 64-bit complement and negation and vector generators emit nothing and
// answer 0, the spill leaves every operand as it is.
#include "codegen/codegen.h"
#include "codegen/conditional_logic.h"

namespace zav {

// Least form: GenFloatAssign (floating-point assignment); emits nothing.
int64_t GenFloatAssign(TYantCompiler*, ExprOperand*, ExprOperand*, int64_t) { return 0; }

// Least form: GenFloatAdd (floating-point addition); emits nothing.
int64_t GenFloatAdd(TYantCompiler*, int64_t, ExprOperand*, ExprOperand*, int64_t) { return 0; }

// Least form: GenFloatMulDivSub (floating-point *, / and -); emits nothing.
int64_t GenFloatMulDivSub(TYantCompiler*, int64_t, ExprOperand*, ExprOperand*, int64_t) { return 0; }

// Least form: GenFloatRelational (floating-point <, >, <=, >=); emits
// nothing.
int64_t GenFloatRelational(TYantCompiler*, int64_t, ExprOperand*, ExprOperand*, int64_t) { return 0; }

// Least form: GenFloatEquality (floating-point == and !=); emits nothing.
int64_t GenFloatEquality(TYantCompiler*, ExprOperand*, ExprOperand*, int64_t, int64_t) { return 0; }

// Least form: GenBitNot (~ of an int64); emits nothing.
int64_t GenBitNot(TYantCompiler*, ExprOperand*, int64_t) { return 0; }

// Least form: GenIntNeg (unary minus of an int64); emits nothing.
int64_t GenIntNeg(TYantCompiler*, ExprOperand*, int64_t) { return 0; }

// Least form: GenFloatNeg (unary minus of a float); emits nothing.
int64_t GenFloatNeg(TYantCompiler*, ExprOperand*, int64_t) { return 0; }

// Least form: GenVectorAssign (vector and colour assignment); emits
// nothing.
int64_t GenVectorAssign(TYantCompiler*, ExprOperand*, ExprOperand*, int64_t) { return 0; }

// Least form: SpillOperandToTemp (binary expression compilation); every
// operand stays as it is.
int64_t SpillOperandToTemp(TYantCompiler*, ExprOperand*) { return 1; }

}  // namespace zav
