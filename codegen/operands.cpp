// Operand access: loading and storing variables, elements and members, and
// conversions between types.
#include "codegen/codegen.h"
#include "codegen/detail/target.h"
#include "codegen/emitters.h"

namespace zav {

// Widening of the result register: width and sign from the type code, the
// sequence from the target's file.
uint64_t EmitExtendResultToInt64(uint8_t* out, int64_t type) {
  const int64_t width = NarrowWidth(type);
  const bool sign = NarrowSigned(type);
  return TargetIsArm64() ? gen_arm64::ExtendResult(out, width, sign)
                         : gen_x64::ExtendResult(out, width, sign);
}

uint64_t EmitExtendRegToInt64(uint8_t* out, int64_t type, int64_t selector) {
  if (!IsNarrowInteger(type)) return 0;
  return TargetIsArm64() ? gen_arm64::ExtendReg(out, type, selector)
                         : gen_x64::ExtendReg(out, type, selector);
}

}  // namespace zav
