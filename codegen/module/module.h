// The module compilation: from a finished parse to the module's code, data
// and tables.
//
// CompileLL runs its stages in a fixed order: the target and its argument
// registers, class layout, the placement of the global variables, the
// library table slots and the external variables, the module's start code
// (entry, one loader block per library table, the file-scope statements,
// exit) at code offset 0, every global function and every method, the
// completion of the calls whose callee had no code yet, and the labels of
// file scope. What it leaves: CodeBuf/CodeSize, DataBuf/DataSize, BssEnd,
// the relocation table and the offsets in the function, variable and
// class records.
//
// The stages' routines are declared by the rooms that own them: the
// placement of variables and the symbol names in image/placement.h, labels
// and try bodies in statements/labels.h, class layout in
// classes/class_layout.h, a function's frame in functions/functions.h and
// a statement list in statements/statements.h; this header includes them.
//
// Where the module's variables live: in native code the variable space is
// the start of the initialised data, zero bytes [0, BssEnd) followed by all
// data placed later; the library slots and the external variables are part
// of it, so nothing placed later shares their offsets. In the default form
// the variables have a space of their own, BssEnd bytes long. Native Linux
// x86-64 and ARM64 modules put large variables (4096 bytes and more, without
// an initializer) into a separate zero-initialised area: their offsets are
// 0x40000000 + the offset there.
#pragma once

#include <cstdint>

#include "codegen/classes/class_layout.h"
#include "codegen/compiler/compiler.h"
#include "codegen/functions/functions.h"
#include "codegen/image/placement.h"
#include "codegen/lowering/shared_names.h"
#include "codegen/records.h"
#include "codegen/shared_layout.h"
#include "codegen/statements/labels.h"
#include "codegen/statements/statements.h"

namespace zav {

// ---------------------------------------------------------------------------
// Module compilation
// ---------------------------------------------------------------------------

// Compiles the module. 1, also when statements reported errors (HasErrors
// is set then); 0 only when a global variable was refused, right after the
// report.
[[nodiscard]] int64_t CompileLL(TYantCompiler* compiler);
// The module's compile entries (module_build.cpp), each CompileLL and then
// what it hands out: TYantCompiler::Compile the image (compiler.h);
// CompileToCodeBuffer the module code, its size through *codeSize (0 when
// the compilation failed, the size then untouched); BuildFlatImage the
// flat block of the module (image/module_image.h, FlatImageOf), 0 when the
// compilation failed; WriteModuleImageFile the image file
// (WriteCompiledImageFile), 1 when the whole file was written, 0 when the
// compilation failed (no file is made) or the file could not be written.
[[nodiscard]] uint8_t* CompileToCodeBuffer(TYantCompiler* compiler, uint64_t* codeSize);
[[nodiscard]] uint8_t* BuildFlatImage(TYantCompiler* compiler, uint64_t* size);
[[nodiscard]] int64_t WriteModuleImageFile(TYantCompiler* compiler, const char* path);
// Compiles the methods of a class list and of the classes nested in them.
void CompileClassMethods(TYantCompiler* compiler, ClassRecord* first);
// Completes every call record of ImportRefList (after all code exists).
void ResolveCallRecords(TYantCompiler* compiler);
// Frees every call record of ImportRefList with its name; the list is left
// empty.
void ReleaseCallRecords(TYantCompiler* compiler);
// The frame form of the virtual method f that its calls take in line:
// the largest frame size of the methods a table entry for f may name
// among the classes of the compilation (classList and the classes nested
// in them), that is f and each method that overrides it, each by the code
// that serves it (its own, else the first up its override chain that has
// code). -1 where their sizes lie more than kOverrideFrameSpread bytes
// apart (each call would take that much more than its frame), where one
// is imported (bound at load) or has its body in another module, or where
// none has code. A class loaded
// later may override f with a larger frame: calls check the size they
// read against this one.
inline constexpr int64_t kOverrideFrameSpread = 64;
[[nodiscard]] int64_t OverrideFrameForm(const TYantCompiler* compiler, const FuncRecord* f);

// CompileFunction turns the body of CurFunc into code, in this
// order: the trace record (default form, x86-64, under -trace), the first
// instruction, the native prologue with its placeholders, the frame of the
// locals and the parameter slots, a measuring pass when the frame must be
// known first, the own-frame entry, the constructor code, the entry stub
// of object parameters received by value (default form), the body, the
// patching of every placeholder with the final frame size, the result
// store (native), and one return sequence. Every return statement carries
// a complete return sequence of its own (module/function_compile.cpp).
int64_t CompileFunction(TYantCompiler* compiler, BlockNode* body);

// The first file-scope statement once the parse closed every level.
inline BlockNode* GlobalStatements(const TYantCompiler* compiler) { return compiler->levelFirst; }


// The message of a frame-size placeholder that is not a movz/movk sequence.
inline constexpr const char* kMsgArmPlaceholder =
    "ARM call fixup: the stack-size / LocVarSize placeholder is not a movz/movk sequence (a "
    "compiler bug)";

// ---------------------------------------------------------------------------
// Start code
// ---------------------------------------------------------------------------

// The module's first instruction, and its last two (after the file-scope
// statements).
void EmitStartEntry(TYantCompiler* compiler);
void EmitStartExit(TYantCompiler* compiler);
// One loader block per library table of DllTableList that has functions
// and a library name: the names into the data, the call of the executive's
// library loader into the code.
void EmitLoaderBlocks(TYantCompiler* compiler);

}  // namespace zav
