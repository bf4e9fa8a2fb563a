// The expression room's part of a compilation's context
// (compile_context.h): the binary operator's state, and the untyped pointees'
// temporaries.
#pragma once

#include <cstdint>

#include "codegen/expressions/binary_expr.h"
#include "codegen/expressions/unary.h"

namespace zav {

struct BlockNode;
struct ExprOperand;

// The default form's last cast to a pointer type whose read would be wrong
// ((double*)p, (WORD*)p): the operand it left, the value word it left
// there, and the statement. The cast keeps no pointee there, so reading
// through it at once is refused.
struct PointerCastMark {
  const ExprOperand* operand = nullptr;
  uint64_t value = 0;
  const BlockNode* statement = nullptr;
};

struct ExpressionsContext {
  BinaryOperatorState BinaryState{};
  UntypedPointeeTempSet UntypedPointeeTemps{};
  PointerCastMark LastPointerCast{};
};

}  // namespace zav
