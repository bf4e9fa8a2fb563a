// The pieces of a function's head that CompileFunction
// (module/function_compile.cpp) puts in place: the native prologue, the
// constructor code and the base destructor's call, and the source file a
// body begins in.
#pragma once

#include <cstdint>
#include <source_location>

#include "codegen/code_buffer/code_buffer.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/functions/functions.h"

namespace zav {

// Native code: the rest of the prologue after the first instruction,
// appended, with its placeholders recorded in Cx().Lowering->FunctionState.Prologue
// (which it clears first) and HiddenSlotOff and the struct-result words
// set to 0. False after a reported refusal.
[[nodiscard]] bool EmitNativePrologue(TYantCompiler* compiler, FuncRecord* f);
// The constructor code of a constructor ahead of its body (the member
// initialisers only when initialisers is set).
void EmitConstructorCode(TYantCompiler* compiler, FuncRecord* f, bool initialisers);
// In a destructor, the call of the base class's destructor on the object
// being destroyed, once the destructor's own body is done (every return
// sequence of the destructor carries it). Nothing in other functions.
void EmitBaseDestructorCall(TYantCompiler* compiler);
// The constructor calls of the class's object members held inline (native
// class layout), after the base constructor.
void ConstructEmbeddedMembers(TYantCompiler* compiler, ClassRecord* cls);
// The number of the source file in which the body begins: 0 the script,
// n the n-th file included.
uint64_t FuncSourceFileNo(const FuncRecord* f);

}  // namespace zav
