// Native symbol names of functions (symbol_names.cpp): a function's name
// with its parameter signature, so that overloads stay apart for the
// object writer, the linker and the inheritance step, and the lookup of a
// global function by its plain name.
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"
#include "codegen/records.h"

namespace zav {

// The global function of that exact name that is not imported, or null.
FuncRecord* FindGlobalFunction(TYantCompiler* compiler, const char* name);
// The native symbol name of the function: the name, "$$", the parameter
// count and one pointer-depth digit and type letter per parameter (a name
// that holds "$$" is taken as it stands), cut to the buffer and always
// ended by a zero byte. The name or the record may be null.
void MakeNativeSymbolName(TYantCompiler* compiler, const char* name, const FuncRecord* f, char* buffer,
                          uint64_t size);

}  // namespace zav
