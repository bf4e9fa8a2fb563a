// The choice of the target interface's table, and of the calling
// convention (TargetKind). Which target a compilation's code is for is
// the assembler object's mark, which CodeTarget reads (inline, in
// target.h) and EncodeArm64 sets.
#include "codegen/target.h"

#include "asm/asm.h"
#include "codegen/compiler/compiler.h"

namespace zav {

void EncodeArm64(TYantCompiler* c) {
  if (c->AsmBin != nullptr) c->AsmBin->arm64Code = 1;
}

const TargetOps& FloatTarget(const TYantCompiler* c) {
  return &CompileTarget() == &kArm64Target ? kArm64Target : CodeTarget(c);
}

const TargetOps& CompileTarget() { return g_CompilerState.TargetArm64 != 0 ? kArm64Target : kX64Target; }

int64_t TargetKind() {
  if (g_CompilerState.TargetArm64 != 0) return TargetConv::Arm64;
  return g_CompilerState.TargetArch == 1 ? TargetConv::Windows : TargetConv::SystemV;
}

}  // namespace zav
