// Private to codegen/: the records the function heads and exits of each
// target (x64/frames.cpp, arm64/frames.cpp, declared in target.h) take,
// and the routines of later rooms that the function compiler calls.
#pragma once

#include <cstdint>
#include <source_location>

#include "codegen/code_buffer/code_buffer.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/functions/functions.h"

namespace zav {


// ---------------------------------------------------------------------------
// Routines of later rooms that the function compiler calls
// ---------------------------------------------------------------------------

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
// Whether a member's integer initial value (int n = 5;) is stored into
// new objects: a member of an integer script type.
bool HoldsIntegerInitialValue(const VarRecord* m);
// The request of [rax (x0) + offset] = value, a 64-bit word, appended at
// *n of the instruction buffer (through rcx (x1) when the value is wider
// than a sign-extended 32-bit immediate).
void EmitInitialValueStore(TYantCompiler* compiler, uint64_t* n, int64_t offset, int64_t value);
// The constructor calls of the class's object members held inline (native
// class layout), after the base constructor.
void ConstructEmbeddedMembers(TYantCompiler* compiler, ClassRecord* cls);
// 1 while the parser bars return statements (its brace handlers).
int64_t ReturnBarred(const TYantCompiler* compiler);
// The number of the source file in which the body begins: 0 the script,
// n the n-th file included.
uint64_t FuncSourceFileNo(const FuncRecord* f);

}  // namespace zav
