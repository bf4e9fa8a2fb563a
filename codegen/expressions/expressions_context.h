// The expression room's part of a compilation's context
// (compile_context.h): the binary operator's state, and the untyped pointees'
// temporaries.
#pragma once

#include <cstdint>

#include "codegen/expressions/binary_expr.h"
#include "codegen/expressions/unary.h"

namespace zav {

struct ExpressionsContext {
  BinaryOperatorState BinaryState{};
  UntypedPointeeTempSet UntypedPointeeTemps{};
};

}  // namespace zav
