// The routines of the code generator that later work builds, in the least
// form the compiler object and the module compilation need: the expression
// compilers (the call compiler aside) answer 0 with nothing compiled (the
// pointer-operation method hands the steps of ?:, && and || on) and the
// inline-assembler block keywords only enter the block.
#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/operators/conditional_logic.h"
#include "codegen/statements/statements.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

namespace {

// The assembler's owner current, its words matched without regard to
// letter case, and the context in which "{" opens the block.
int64_t EnterAsmBlock(TSyntax* s) {
  TYantCompiler* c = CompilerOf(s);
  if (c->AsmBin == nullptr || c->AsmBin->owner == 0) return ScanPass;
  SelectOwner(s, c->AsmBin->owner);
  s->caseInsensitive = 1;
  PushContext(s, c->AsmBraceCtx, 0);
  return ScanDone;
}

// An inline assembler block is refused with its file and line until the
// blocks are compiled, so that none compiles to nothing and lets the script
// run on as if its instructions had run. The block is still entered, so
// its lines are read as the assembler's and raise no errors of their own.
int64_t RefuseAsmBlock(TSyntax* s) {
  (void)ReportUnexpected(s, "The inline assembler blocks (asm { }, asma { }) are not available yet");
  s->scanOk = 0;
  CompilerOf(s)->errorSeen = 1;
  return EnterAsmBlock(s);
}

}  // namespace

// Least form: the "asm" block keywords (the inline assembler); they refuse
// the block.
int64_t OnInlineAsmBlock(TSyntax* s, IrpNode*) { return RefuseAsmBlock(s); }

// Least form: the "asma" block keywords (the inline assembler); they refuse
// the block.
int64_t OnInlineAsmaBlock(TSyntax* s, IrpNode*) { return RefuseAsmBlock(s); }

}  // namespace zav
