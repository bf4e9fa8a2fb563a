// The in-place unary operators of 64-bit values: ~ (GenBitNot) and unary
// minus (GenIntNeg) of an int64, unary minus of a double (GenFloatNeg).
// Each loads the address of the operand's storage into the result register
// and rewrites the 8 bytes there; the operand record is left as it is, so
// it still names the storage, which now holds the result. The double's
// negation flips bit 63 and nothing else: 0.0 becomes -0.0 and the
// reverse, a NaN stays a NaN. The 32-bit int forms are the unary group's.
#include "codegen/operators/materialize.h"
#include "codegen/classes/classify.h"
#include "codegen/operators/float_ops.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/operators/operators_float.h"
#include "codegen/target.h"

namespace zav {

using namespace float_ops;

namespace {

enum class InPlace { BitNot, IntNeg, FloatNeg };

// One operation, written by the target.
void Operation(Seq& s, InPlace which, const TargetOps& t) {
  switch (which) {
    case InPlace::BitNot: s.Fixed(t.InPlaceNot); return;
    case InPlace::IntNeg: s.Fixed(t.InPlaceNeg); return;
    case InPlace::FloatNeg: s.Fixed(t.InPlaceFlipSign); return;
  }
}

int64_t GenInPlace(TYantCompiler* c, ExprOperand* op, InPlace which) {
  // A call's integer result is changed only in a temporary of its own;
  // the double's negation reads the result where the call left it.
  if (which != InPlace::FloatNeg && IsNativeCode(c) && OperandKindOf(op) == kCallResultKind) {
    (void)MaterializeOperand(c, op, c->currentFunction != nullptr ? 1 : 0, 0);
  }
  Seq s(c);
  const uint64_t savedMode = c->NativeLoadMode;
  c->NativeLoadMode = 1;
  (void)LoadVarOperand(c, op, s.count(), LoadMode::Address);
  c->NativeLoadMode = savedMode;
  // The target by the assembler's flag (the integer forms) or the driver's
  // (the double's); both say the same.
  Operation(s, which, which == InPlace::FloatNeg ? CompileTarget() : CodeTarget(c));
  return s.Finish(op, nullptr, false);
}

}  // namespace

int64_t GenBitNot(TYantCompiler* c, ExprOperand* operand, int64_t /*storage*/) {
  return GenInPlace(c, operand, InPlace::BitNot);
}
int64_t GenIntNeg(TYantCompiler* c, ExprOperand* operand, int64_t /*storage*/) {
  return GenInPlace(c, operand, InPlace::IntNeg);
}
int64_t GenFloatNeg(TYantCompiler* c, ExprOperand* operand, int64_t /*storage*/) {
  return GenInPlace(c, operand, InPlace::FloatNeg);
}

}  // namespace zav
