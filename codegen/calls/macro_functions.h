// Macro functions: built-ins whose calls the compiler evaluates while it
// compiles, replacing the call by a constant. There is one, sizeof, which
// the front end declares from a registration table of its own (signature
// "int|sizeof", kind 7).
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"

namespace zav {

// The FuncRecord kind of a macro function.
constexpr int64_t kMacroFunctionKind = 7;

// The registration table of the macro functions, laid out like the other
// built-in tables with a flag word that is 1 here (0 in every other table):
// the front end declares a built-in of a flagged record with kind 7.
struct MacroFunctionRecord {
  const char* signature;  // "return type|name"
  const void* entry;
  uint64_t zero;
  uint64_t macroFlag;     // 1
};
static_assert(sizeof(MacroFunctionRecord) == 32);
extern const MacroFunctionRecord g_MacroFunctionTable[1];

// Evaluates a call of a macro function: the callee's name must be "sizeof"
// exactly, anything else reports "Unknown macro function". 1 when it was
// evaluated, 0 after a reported error.
[[nodiscard]] int64_t EvalMacroFunction(TYantCompiler* compiler, const FuncRecord* callee, ExprOperand* call);

// sizeof at compile time. The call's argument (its next item) holds the
// operand's text in its identifier word: a type word, an array typedef, a
// class or struct name, a variable with subscripts or a dereference, or a
// member path joined by "." or "->". On success (1) the call operand
// becomes an int constant of the size in bytes (kind 6, the size its
// value, form 0 in native code and 5 in the default form); after a reported
// error (0) it is unchanged. Only type words and class names are measured
// in the default form.
int64_t Sizeof(TYantCompiler* compiler, ExprOperand* call);

}  // namespace zav
