// The operator generators of later work that the dispatcher reaches, and
// the operand spill of the stepwise operators, in the least form the
// dispatcher and the conditional operator need: the floating-point,
// 64-bit complement and negation and vector generators emit nothing,
// report that the operation cannot be compiled yet (so that no
// compilation succeeds without it) and answer 0; the spill leaves every
// operand as it is.
#include "codegen/codegen.h"
#include "codegen/conditional_logic.h"

namespace zav {

namespace {

int64_t NotYet(TYantCompiler* c) {
  (void)c->ReportError("This operation on floating-point, int64 or vector values cannot be compiled yet");
  return 0;
}

}  // namespace

// Least form: GenFloatAssign (floating-point assignment); emits nothing; reported.
int64_t GenFloatAssign(TYantCompiler* c, ExprOperand*, ExprOperand*, int64_t) { return NotYet(c); }

// Least form: GenFloatAdd (floating-point addition); emits nothing; reported.
int64_t GenFloatAdd(TYantCompiler* c, int64_t, ExprOperand*, ExprOperand*, int64_t) { return NotYet(c); }

// Least form: GenFloatMulDivSub (floating-point *, / and -); emits nothing; reported.
int64_t GenFloatMulDivSub(TYantCompiler* c, int64_t, ExprOperand*, ExprOperand*, int64_t) { return NotYet(c); }

// Least form: GenFloatRelational (floating-point <, >, <=, >=); emits
// nothing; reported.
int64_t GenFloatRelational(TYantCompiler* c, int64_t, ExprOperand*, ExprOperand*, int64_t) { return NotYet(c); }

// Least form: GenFloatEquality (floating-point == and !=); emits nothing; reported.
int64_t GenFloatEquality(TYantCompiler* c, ExprOperand*, ExprOperand*, int64_t, int64_t) { return NotYet(c); }

// Least form: GenBitNot (~ of an int64); emits nothing; reported.
int64_t GenBitNot(TYantCompiler* c, ExprOperand*, int64_t) { return NotYet(c); }

// Least form: GenIntNeg (unary minus of an int64); emits nothing; reported.
int64_t GenIntNeg(TYantCompiler* c, ExprOperand*, int64_t) { return NotYet(c); }

// Least form: GenFloatNeg (unary minus of a float); emits nothing; reported.
int64_t GenFloatNeg(TYantCompiler* c, ExprOperand*, int64_t) { return NotYet(c); }

// Least form: GenVectorAssign (vector and colour assignment); emits
// nothing; reported.
int64_t GenVectorAssign(TYantCompiler* c, ExprOperand*, ExprOperand*, int64_t) { return NotYet(c); }

// Least form: SpillOperandToTemp (binary expression compilation); every
// operand stays as it is.
int64_t SpillOperandToTemp(TYantCompiler*, ExprOperand*) { return 1; }

}  // namespace zav
