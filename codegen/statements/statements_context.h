// The statement room's part of a compilation's context (compile_context.h):
// the statement walk's words, and what a return statement's value holds
// until its releases are emitted (statements.cpp) with the context word its
// value sits in.
#pragma once

#include <cstdint>

#include "codegen/statements/statements.h"

namespace zav {

struct StatementsContext {
  zav::StatementWords StatementWords{};
  ConditionHold ReturnHold{};
  int64_t ReturnHoldWord = 0;
};

}  // namespace zav
