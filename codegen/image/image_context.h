// The image room's part of a compilation's context (compile_context.h):
// the call fixups, the pending data references and the module's tables.
#pragma once

#include "codegen/image/module_tables.h"
#include "codegen/image/relocations.h"

namespace zav {

struct ImageContext {
  CallFixupTable CallFixups{};
  PendingRefLists PendingRefs{};
  zav::ModuleTables ModuleTables{};
};

}  // namespace zav
