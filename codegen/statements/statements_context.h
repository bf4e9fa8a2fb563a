// The statement room's part of a compilation's context (compile_context.h):
// the statement walk's words.
#pragma once

#include <cstdint>

#include "codegen/statements/statements.h"

namespace zav {

struct StatementsContext {
  zav::StatementWords StatementWords{};
};

}  // namespace zav
