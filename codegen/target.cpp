// The choice of the target interface's table: the one place that asks which
// target a compilation's code is for.
#include "codegen/target.h"

namespace zav {

const TargetOps& CodeTarget(const TYantCompiler* c) {
  return c->AsmBin != nullptr && c->AsmBin->arm64Code != 0 ? kArm64Target : kX64Target;
}

const TargetOps& CompileTarget() { return g_CompilerState.TargetArm64 != 0 ? kArm64Target : kX64Target; }

}  // namespace zav
