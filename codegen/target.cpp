// The choice of the target interface's table, and of the calling
// convention (TargetKind): the one place that asks which target a
// compilation's code is for.
#include "codegen/target.h"

#include "asm/asm.h"
#include "codegen/compiler/compiler.h"

namespace zav {

bool CodeIsArm64(const TYantCompiler* c) { return c->AsmBin != nullptr && c->AsmBin->arm64Code != 0; }

void EncodeArm64(TYantCompiler* c) {
  if (c->AsmBin != nullptr) c->AsmBin->arm64Code = 1;
}

const TargetOps& CodeTarget(const TYantCompiler* c) { return CodeIsArm64(c) ? kArm64Target : kX64Target; }

const TargetOps& FloatTarget(const TYantCompiler* c) {
  return &CompileTarget() == &kArm64Target ? kArm64Target : CodeTarget(c);
}

const TargetOps& CompileTarget() { return g_CompilerState.TargetArm64 != 0 ? kArm64Target : kX64Target; }

int64_t TargetKind() {
  if (g_CompilerState.TargetArm64 != 0) return TargetConv::Arm64;
  return g_CompilerState.TargetArch == 1 ? TargetConv::Windows : TargetConv::SystemV;
}

}  // namespace zav
