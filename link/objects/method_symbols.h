// The function symbols the object writer gives every compiled method of
// every class, the table of code starts that bounds their sizes, and the
// code test the writer applies to short function symbols.
//
// Contract: everything runs after the code generation, on a compiler whose
// tables are complete. A method gets a symbol when it has a name, code of
// its own (code start not 0), no external marker and a kind of 1 or 4; its
// symbol is the native form of "Class::method", global, in the code, sized
// up to the next code start of any function or method (or the code size).
// Symbols follow the class list and each class's method list. The caller
// reserves CountMethodSymbols records past the current count; a method
// whose composed name would reach 256 bytes gets none, so fewer may come.
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"
#include "link/sbin_bytes.h"
#include "link/sbin_format.h"

namespace zav::link {

// Appends the method symbols at symbols[count...]: the new count.
uint64_t AddMethodSymbols(TYantCompiler* compiler, SbinSymbol* symbols, uint64_t count,
                          SbinStrTab* strtab);
uint64_t CountMethodSymbols(const TYantCompiler* compiler);
// The code starts of the global functions, then of every class's methods,
// that have code of their own; stored in out when it is given. Their count.
uint64_t CollectCodeStarts(const TYantCompiler* compiler, uint64_t* out);
// Ascending, unsigned (a Shell sort with halving gaps).
void SortCodeStarts(uint64_t* starts, uint64_t count);
// 1 when f is present, has a code start other than 0 and a kind of 1 or 4.
int64_t FuncHasOwnCode(const FuncRecord* f);
// FuncHasOwnCode, a name and no external marker.
int64_t MethodGetsSymbol(const FuncRecord* m);
// 1 when the range of at most 16 bytes from start holds the bytes
// 81 C4 08 00 00 00 C3 (add rsp, 8; ret); 0 for a longer range, a start
// within 15 bytes of the code's end, or no code.
int64_t HasAddRsp8Ret(const uint8_t* code, uint64_t start, uint64_t length, uint64_t codeSize);
uint64_t SbinStrLen(const char* s);

// A record or name pointer below 4096 counts as absent.
inline bool Present(const void* p) { return reinterpret_cast<uintptr_t>(p) >= 4096; }
// The function's code is another module's: declared without a body, or a
// method whose body lives elsewhere (an imported shared class).
bool FuncMarkedExternal(const FuncRecord* f);

}  // namespace zav::link
