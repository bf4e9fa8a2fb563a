// The handlers of the families that do not run yet, and the routines of
// the rest of the front end that the parser core calls, in their least
// form.
//
// Every keyword handler here answers ScanPass: the scanner then offers the
// text to the next registration and, for a word, to the word hook, exactly
// as if the keyword were not there. The hooks decline the same way, the
// folding routines fold nothing (0) and the compile-time helpers leave the
// source and the parse as they are. Each family replaces its bodies here
// with the real ones.
#include "frontend/frontend.h"

namespace zav {

#define ZAV_DEFINE_DECLINING_HANDLER(name) \
  int64_t name(TSyntax*, IrpNode*) { return ScanPass; }
ZAV_PARDEX_HANDLERS(ZAV_DEFINE_DECLINING_HANDLER)
#undef ZAV_DEFINE_DECLINING_HANDLER

int64_t OnNumber(TSyntax*, IrpNode*, int64_t, uint64_t) { return ScanPass; }
int64_t detect_request_type(TSyntax*, IrpNode*, const char*, uint64_t) { return ScanPass; }
int64_t OnOperatorSymbol(TSyntax*, IrpNode*, const char*, uint64_t) { return ScanPass; }
int64_t CommentHook(TSyntax*, IrpNode*, const char*, uint64_t) { return ScanPass; }

#define ZAV_DEFINE_DECLINING_FOLD(name) \
  int64_t name(ExprOperand*, ExprOperand*) { return 0; }
ZAV_DEFINE_DECLINING_FOLD(FoldMulEq)
ZAV_DEFINE_DECLINING_FOLD(FoldDivEq)
ZAV_DEFINE_DECLINING_FOLD(FoldMinusEq)
ZAV_DEFINE_DECLINING_FOLD(FoldPlusEq)
ZAV_DEFINE_DECLINING_FOLD(FoldEq)
ZAV_DEFINE_DECLINING_FOLD(FoldLogOr)
ZAV_DEFINE_DECLINING_FOLD(FoldLogAnd)
ZAV_DEFINE_DECLINING_FOLD(FoldBior)
ZAV_DEFINE_DECLINING_FOLD(FoldBeor)
ZAV_DEFINE_DECLINING_FOLD(FoldAnd)
ZAV_DEFINE_DECLINING_FOLD(FoldNotEq)
ZAV_DEFINE_DECLINING_FOLD(FoldEqEq)
ZAV_DEFINE_DECLINING_FOLD(FoldMoreEq)
ZAV_DEFINE_DECLINING_FOLD(FoldNotMore)
ZAV_DEFINE_DECLINING_FOLD(FoldMore)
ZAV_DEFINE_DECLINING_FOLD(FoldLessEq)
ZAV_DEFINE_DECLINING_FOLD(FoldNotLess)
ZAV_DEFINE_DECLINING_FOLD(FoldLess)
ZAV_DEFINE_DECLINING_FOLD(FoldRShift)
ZAV_DEFINE_DECLINING_FOLD(FoldLShift)
ZAV_DEFINE_DECLINING_FOLD(FoldMinus)
ZAV_DEFINE_DECLINING_FOLD(FoldPlus)
ZAV_DEFINE_DECLINING_FOLD(FoldMod)
ZAV_DEFINE_DECLINING_FOLD(FoldMul)
ZAV_DEFINE_DECLINING_FOLD(FoldDiv)
ZAV_DEFINE_DECLINING_FOLD(FoldUnPlus)
ZAV_DEFINE_DECLINING_FOLD(FoldDec)
ZAV_DEFINE_DECLINING_FOLD(FoldInc)
ZAV_DEFINE_DECLINING_FOLD(FoldTilde)
ZAV_DEFINE_DECLINING_FOLD(FoldUnMinus)
ZAV_DEFINE_DECLINING_FOLD(FoldStrAssign)
ZAV_DEFINE_DECLINING_FOLD(FoldStrEqEq)
ZAV_DEFINE_DECLINING_FOLD(FoldStrPlus)
ZAV_DEFINE_DECLINING_FOLD(FoldPlusStr)
#undef ZAV_DEFINE_DECLINING_FOLD

// ---- Slots whose operations belong to the folding and the interpreter ----------

int64_t TPardex::CallNode(ExprNode*) { return 0; }
int64_t TPardex::BinaryOp(int64_t, ExprNode*, ExprNode*) { return 0; }
int64_t TPardex::UnaryOp(int64_t, ExprNode*) { return 0; }

// An empty chain runs to its end; any node is one the interpreter does not
// run yet.
int64_t RunStatementList(TPardex*, BlockNode* first) { return first == nullptr ? 1 : 2; }

// ---- Compile-time helpers of the parse entry ------------------------------------

char* DeclareArenaPrelude(char* text, uint64_t*) { return text; }

// The #if family keeps no records of open directives yet: nothing to report.
int64_t CheckUnterminatedIf(TPardex*, void*) { return 0; }

}  // namespace zav
