// The unary expression compiler's services that other generators share:
// which type codes are held as integer words, the ring of address-of
// temporaries whose pointee type is unknown, and the default form's store
// of a register into a static temporary.
//
// The unary operation itself is TYantCompiler::UnaryOp
// (compiler.h, slot 24): prefix and postfix operators with their folding,
// address-of and dereference, casts, and the dispatch of the keyword
// operators (expressions_unary.cpp, expressions_address.cpp,
// expressions_cast.cpp).
#pragma once

#include <cstdint>

namespace zav {

struct TempVarRecord;

// 1 for the type codes held as one integer word: int, int64, the C
// integers of 1 to 8 bytes, the machine pointer (769) and 18; 0 for every
// other code (floats, strings, variants and objects among them).
int64_t IsIntegerTypeCode(int64_t type);

// The ring of 64 address-of temporaries without a pointee type. It only
// holds pointers; an entry leaves when its record is marked again or when
// 64 newer entries were made. The compilation's; emptied when a compilation
// starts, since the records of the last one are gone and their addresses
// may be handed out again.
constexpr uint64_t kUntypedPointeeSlots = 64;
struct UntypedPointeeTempSet {
  const TempVarRecord* Slots[kUntypedPointeeSlots];
  uint64_t Cursor;  // the slot of the next entry, 0 to 63
};
void ResetUntypedPointeeTemps(CompileContext& cx);
// IsUntypedPointeeTemp and MarkUntypedPointeeTemp are declared in
// call_binding.h, whose atomic built-ins refuse a listed temporary.

// Default form at file scope: mov [module data + offset], reg (reg 0 the
// result register, 1 the pointer register), the module data reached
// through the thread context's module word. The bytes written at out: 16
// on ARM64, 14 on x86-64 (the compilation's target, CompileTarget).
uint64_t EmitStoreStaticTemp(uint8_t* out, int64_t reg, int64_t offset);

}  // namespace zav
