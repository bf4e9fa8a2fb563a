// The module room's part of a compilation's context (compile_context.h):
// the statement the emitters name
// between statements once the tree of the function compiled last has gone.
#pragma once

#include "codegen/module/module.h"

namespace zav {

struct ModuleContext {
  // A copy of that statement without items or levels.
  BlockNode LastStatement{};
};

}  // namespace zav
