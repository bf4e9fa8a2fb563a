// The parser object's small slots (its construction walks the vocabulary,
// vocabulary.cpp).
#include "frontend/pardex.h"

namespace zav {

// ---- Small slots ------------------------------------------------------------------

int64_t TPardex::BracketPrecedence() { return -1; }

uint64_t TPardex::NodeValue(ExprNode*) { return 0; }

int64_t TPardex::IsCallBracket(ExprNode* bracket) {
  const ExprOperand* item = AsOperand(bracket);
  return item != nullptr && item->base.kind == ItemOpen && item->operandKind != 0 ? 1 : 0;
}

void* TPardex::DefaultSelf30() { return this; }
int64_t TPardex::DefaultZero31() { return 0; }
int64_t TPardex::DefaultZero32() { return 0; }

}  // namespace zav
