// The expression room's part of a compilation's context
// (compile_context.h): the binary operator's state, the untyped pointees'
// temporaries and the string pool of the initialiser lists.
#pragma once

#include <cstdint>

#include "codegen/expressions/binary_expr.h"
#include "codegen/expressions/unary.h"

namespace zav {

// The string pool of an initialiser list (expressions_initializers.cpp):
// texts already placed, newest first, for the life of the compiler object
// that placed them.
struct PoolEntry {
  uint64_t offset;
  PoolEntry* next;
};
struct StringPool {
  const TYantCompiler* owner;
  PoolEntry* head;
};

struct ExpressionsContext {
  BinaryOperatorState BinaryState{};
  UntypedPointeeTempSet UntypedPointeeTemps{};
  StringPool Pool{};
};

}  // namespace zav
