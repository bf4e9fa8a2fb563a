// What the statement compiler's files share: the walk's state, the loop
// targets, the branches of the statement kinds, conditions and the line
// words the walk keeps.
#pragma once

#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/shared_layout.h"
#include "codegen/statements/statements.h"

namespace zav {

// The node kind of a statement that starts with a call of an iterator
// method (return type -2).
constexpr int64_t kIteratorCallKind = 18;


// The statement compiled next, when it starts here on the line the latest
// line store wrote just before this position, stores no line of its own
// (lineWord: its StatementLineWord).
void KeepLineForNextStatement(TYantCompiler* c, uint64_t lineWord);
// The same after the code from start to here, when the line word held its
// line at start and that code calls nothing (a condition that only
// compares and jumps, entered only from before it).
void KeepLineAcrossCode(TYantCompiler* c, uint64_t start, uint64_t lineWord);

// The state of one walk over a statement list: its failure mark, its
// enclosing label base and release flag, and its side-file memory (the
// file position of the record it remembered last, 0 none, with the code
// position remembered with it).
struct StmtWalk {
  bool failed = false;
  int64_t base = kFileScopeBase;
  int64_t release = 1;
  int64_t dgPos = 0;
  uint64_t dgCode = 0;
};

// The break and continue targets of the enclosing statement, saved when
// made and put back by Restore.
class LoopTargets {
 public:
  explicit LoopTargets(TYantCompiler* c)
      : c_(c),
        breakLabel_(c->BreakLabel),
        continueLabel_(c->ContinueLabel),
        continueIsAddr_(c->ContinueIsAddr),
        breakDepth_(c->BreakTryDepth),
        continueDepth_(c->ContinueTryDepth) {}
  void SetBreak(int64_t label) {
    c_->BreakLabel = label;
    c_->BreakTryDepth = c_->TryDepth;
  }
  void SetContinue(int64_t target, int64_t isAddr) {
    c_->ContinueLabel = target;
    c_->ContinueIsAddr = isAddr;
    c_->ContinueTryDepth = c_->TryDepth;
  }
  void RestoreBreak() {
    c_->BreakLabel = breakLabel_;
    c_->BreakTryDepth = breakDepth_;
  }
  void RestoreContinue() {
    c_->ContinueLabel = continueLabel_;
    c_->ContinueIsAddr = continueIsAddr_;
    c_->ContinueTryDepth = continueDepth_;
  }

 private:
  TYantCompiler* c_;
  int64_t breakLabel_, continueLabel_, continueIsAddr_, breakDepth_, continueDepth_;
};

// The branches of the statement kinds. Each answers 0 to go on with the
// walk or a StmtResult that ends it; a branch that consumes the nodes after
// its own advances *node to the last one it consumed.
int64_t CompileIfStatement(TYantCompiler* c, StmtWalk* walk, BlockNode** node, int64_t b);
int64_t CompileWhileStatement(TYantCompiler* c, StmtWalk* walk, BlockNode* node, int64_t b);
int64_t CompileDoStatement(TYantCompiler* c, StmtWalk* walk, BlockNode** node, int64_t b);
int64_t CompileForStatement(TYantCompiler* c, StmtWalk* walk, BlockNode* node, int64_t b);
int64_t CompileSwitchStatement(TYantCompiler* c, StmtWalk* walk, BlockNode* node, int64_t b);
int64_t CompileForeachStatement(TYantCompiler* c, StmtWalk* walk, BlockNode* node, int64_t b);
int64_t CompileTryStatement(TYantCompiler* c, StmtWalk* walk, BlockNode** node, int64_t b);

// Compiles the node's expression as a statement expression, curNode (else
// the node) the statement being compiled, the result released when it is a
// temporary. Nonzero on success.
// valueUnused: nothing after the expression reads its value (a for loop's
// step, followed by the jump to the loop's head).
int64_t CompileExprOf(TYantCompiler* c, BlockNode* node, BlockNode* curNode = nullptr, bool valueUnused = false);
// "Syntax Error" for the statement being compiled, the compilation failed.
void ReportSyntaxError(TYantCompiler* c);
// CompileNodeExpr of the node's expression as a condition (CondMode 1,
// CondFalseLabel the label; curNode, else the node, the statement being
// compiled); nonzero on success. CondMode stays as the
// expression left it.
// The condition is an object variable alone (if (n), while (n)): no test
// takes an object, which the refusal then says how to test.
bool ObjectCondition(const BlockNode* node);
// The condition is a pointer, sized integer or floating-point variable
// alone (if (b) on a BYTE, a float, an int*): the zero test of the default
// form takes none of them, and the refusal says to compare with zero.
bool ComparedCondition(const BlockNode* node);
// The condition is a string variable alone (if (s): 1) or an assignment to
// one (if (s = "x"): kTextAssigned), which no test takes: the refusal says
// how a text is compared. 0 for any other condition.
constexpr int64_t kTextAssigned = 2;
int64_t TextCondition(const BlockNode* node);
void ReportTextCondition(TYantCompiler* c, const char* refusal, int64_t text, const char* keyword);
// The default form's condition that assigns a constant to a number
// variable (if (n = 1), where n == 1 was most likely meant): it compiles
// as the assignment, and is warned about at its line with the compare.
void WarnAssignedCondition(TYantCompiler* c, const BlockNode* node, const char* keyword);
// The condition is a sized integer narrower than 64 bits or a
// floating-point variable alone: the for loop refuses it as if and while do,
// since its word test would read the bytes beside the variable.
bool NarrowCondition(const BlockNode* node);
// Refuses such a condition: the refusal's words, then the hint that it is
// compared with zero, as in the example.
void ReportComparedCondition(TYantCompiler* c, const char* refusal, const char* example);
int64_t CompileCondition(TYantCompiler* c, BlockNode* node, int64_t falseLabel,
                         BlockNode* curNode = nullptr);
// The end of a condition: a temporary result released, CondMode 0.
void EndCondition(TYantCompiler* c);
// Releases the operand's temporary when it names one.
void ReleaseResultTemp(TYantCompiler* c, ExprOperand* op);
// The walk over a body (base, release flag 1) with BreakLabel set to the
// label (and its try depth to the current one), restored afterwards.
int64_t CompileBody(TYantCompiler* c, BlockNode* first, int64_t base, int64_t breakLabel);
// The statements of a for or foreach loop's body part: the part itself
// where the parser made it the statement (a brace-less return, break,
// continue, goto or foreach), else the part's children (null: its expression is
// the body).
BlockNode* LoopBodyStatements(BlockNode* body);



// 1 while the parser bars return statements (its brace handlers).
int64_t ReturnBarred(const TYantCompiler* compiler);
// The branches of return, break and continue, of the function definition,
// iterator, directive, assembler, label, goto and breakpoint nodes.
int64_t CompileBreakStatement(TYantCompiler* c, StmtWalk* walk);
int64_t CompileContinueStatement(TYantCompiler* c, StmtWalk* walk);
int64_t CompileReturnStatement(TYantCompiler* c, StmtWalk* walk, BlockNode* node, int64_t b);
// A default-form function declared with a result (int, int64, float,
// string, a class) whose body holds no return statement (nor an asm
// block) is warned about at its header: its calls set no result; so is
// one that returns but may run off its end (runsOff, MayRunOffEnd's answer
// for the body before it compiled), and one whose body is empty ({ },
// body null), named by emptyBodyFile (null: not warned). A compile that has
// failed already warns no more.
void WarnMissingReturn(const TYantCompiler* c, const FuncRecord* f, const BlockNode* body, bool runsOff,
                       const char* emptyBodyFile = nullptr);
// Whether the body surely has a way to run off its end: a path of
// statements with no return that reaches the end, with every condition
// taken either way. A body holding a goto, an asm block or a call where
// the path would end counts as one that does not (a call may exit).
// Read before the body compiles, which consumes the statements' items.
bool MayRunOffEnd(const BlockNode* body);
int64_t CompileFunctionNode(TYantCompiler* c, StmtWalk* walk, BlockNode* node);
int64_t CompileIteratorLoop(TYantCompiler* c, StmtWalk* walk, BlockNode* node, int64_t b);
int64_t CompileDirective(TYantCompiler* c, StmtWalk* walk, BlockNode* node);
// The GLOBAL / outfile directive on its list of declared variables: the
// block of their descriptions placed in the data and the binding call
// emitted. 1 when compiled (or measuring), 0 after a report.
int64_t CompileGlobalDirective(TYantCompiler* c, const ExprOperand* list);
// The function's binding mode of its GLOBAL directives: 1 at every
// execution, 0 once per module.
uint64_t FuncGlobalBindMode(const FuncRecord* f);
int64_t CompileRawStatement(TYantCompiler* c, StmtWalk* walk, BlockNode* node);
// BP: int3 / brk #0 appended while breakpoints are on; 0.
int64_t CompileBreakpoint(TYantCompiler* c);

}  // namespace zav
