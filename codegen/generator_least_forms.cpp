// The routines of the code generator that later work builds, in the least
// form the compiler object needs: the expression compilers answer 0 with
// nothing compiled, the relocation step drops the sites it is handed, the
// listing lists nothing, and the inline-assembler block keywords only enter
// the block.
#include "codegen/codegen.h"

namespace zav {

// Least form: TYantCompiler::CompileCall (the call compiler); compiles nothing.
int64_t TYantCompiler::CallNode(ExprNode*) { return 0; }

// Least form: TYantCompiler::CompilePointerOperation (pointer operations on
// two operands); compiles nothing.
int64_t TYantCompiler::ShortCircuit(ExprNode*, ExprNode*, ExprNode*) { return 0; }

// Least form: TYantCompiler::CompileBinaryExpression (the binary-expression
// compiler); compiles nothing.
int64_t TYantCompiler::BinaryOp(int64_t, ExprNode*, ExprNode*) { return 0; }

// Least form: TYantCompiler::CompileUnaryExpression (unary and operand-level
// expressions); compiles nothing.
int64_t TYantCompiler::UnaryOp(int64_t, ExprNode*) { return 0; }

// Least form: TYantCompiler::CompileLogicalTest (the first operator entry of
// the native generators); does nothing.
int64_t TYantCompiler::TestOperand(ExprNode*) { return 0; }

// Least form: TYantCompiler::CompileConditionOperand (the second operator
// entry of the native generators); does nothing.
int64_t TYantCompiler::ReduceCondBracket(ExprNode*) { return 0; }

// Least form: CollectRelocations (data references and relocation queues);
// the queued sites are dropped, none becomes a relocation.
void CollectRelocations(TYantCompiler* compiler, const uint8_t*, uint64_t) {
  compiler->RipRelocCount = 0;
  compiler->ArmRelocCount = 0;
}

// Least form: WriteListing (the code listing); lists nothing.
int64_t WriteListing(TYantCompiler*, const uint8_t*, int64_t) { return 0; }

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

}  // namespace

// Least form: the "asm" block keywords (the inline assembler); they enter
// the block and record nothing.
int64_t OnInlineAsmBlock(TSyntax* s, IrpNode*) { return EnterAsmBlock(s); }

// Least form: the "asma" block keywords (the inline assembler); they enter
// the block and record nothing.
int64_t OnInlineAsmaBlock(TSyntax* s, IrpNode*) { return EnterAsmBlock(s); }

}  // namespace zav
