// The operator room's part of a compilation's context (compile_context.h):
// the conditional level stack, the logical tests' pending jump and the
// sites of an "||" chain.
#pragma once

#include "codegen/operators/conditional_logic.h"
#include "codegen/operators/operator_groups.h"
#include "codegen/operators/operators_binary.h"

namespace zav {

struct OperatorsContext {
  CondLevelStack CondLevels{};
  LogicalTestState LogicalTests = {0, nullptr, -1, {}, {}, 0};
  OrJumpSiteList OrJumpSites{};
};

}  // namespace zav
