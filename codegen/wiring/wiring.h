// What the compiler's making offers besides the construction and the
// release the compiler object declares: the operator tables filled, and a
// compilation's start, which every room's reset serves.
#pragma once

#include <cstdint>

#include "codegen/compile_context.h"

namespace zav {

// Fills the three operator tables of the context (compiler/compiler.h);
// NativeOpTable only when machineCode is 1.
void FillOperatorTables(CompileContext& cx, uint64_t machineCode);

// The start of a compilation: the words that belong to one compilation
// (the last error line, the code watch, the current statement, the call
// transfer words, each room's state) back to their start values. The
// construction calls it, and the release of a context.
void BeginCompilation(CompileContext& cx);

}  // namespace zav
