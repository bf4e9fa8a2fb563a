// Data references, the relocation queues and table, and the call fixups:
// every place in the module code or data that holds an offset which only the
// object writer, the linker or the loader can turn into an address.
//
// The road of a data reference: a generator writes the instruction that
// holds a data offset into the bytes it is about to hand to EmitCode
// (EmitArmDataRef writes the address loads itself) and queues the position
// of the field inside those bytes. EmitCode appends the bytes and turns
// every queued position whose 4-byte field lies inside them into a
// relocation at CodeSize-before-the-append plus the position; x86-64 data
// displacements the generators wrote without queueing are found there by
// their byte pattern. A reference to an extern variable becomes an extern
// data reference for the object writer instead.
//
// Calls and function addresses of native code are call fixups: the
// generator emits the placeholder and records the callee with the code
// offset of the field; the object writer turns each into an import.
//
// The tables of the compilation's context (the call fixups, the pending
// extern and thread-local references): each compilation starts them empty
// (ResetModuleTables).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codegen/compiler/compiler.h"
#include "codegen/image/sbin_reloc.h"
#include "codegen/lowering/shared_names.h"
#include "codegen/records.h"

namespace zav {

// ---------------------------------------------------------------------------
// The relocation table
// ---------------------------------------------------------------------------


// Appends one entry; each argument is stored as its low 32 bits. Nothing
// while the compilation keeps no table (RelocTableUnread: only the object
// writer reads it).
void AddRelocation(TYantCompiler* compiler, uint64_t site, uint64_t kind, uint64_t target,
                   uint64_t inData);
// The entries (null while the table never grew) and their count.
SbinReloc* GetRelocTable(const TYantCompiler* compiler);
uint64_t GetRelocCount(const TYantCompiler* compiler);
// The count after the object writer compacted the table in place.
void SetRelocCount(TYantCompiler* compiler, uint64_t count);

// ---------------------------------------------------------------------------
// Data references
// ---------------------------------------------------------------------------

// Writes the instructions that put the address of data offset `offset` into
// `reg` (request numbering: 1-8 rax..rdi, 21-28 r8..r15; on ARM64 the same
// numbers stand for x0, x1, x2, x19, sp, x29, x3, x4, x5, x6, x7, x9, x20..x23,
// and 64 + k for xk) at buffer + position, and queues the field that holds
// the offset. var is the data item's variable or null. In native code a
// variable declared extern or import is reached through its symbol (the
// field then holds the offset inside the variable) and a thread-local one
// through the thread's block. The bytes written: ARM64 8 or 16 (thread-local),
// x86-64 7, or 16 / 17 (thread-local).
uint64_t EmitArmDataRef(TYantCompiler* compiler, int64_t reg, uint8_t* buffer, uint64_t position,
                        uint64_t offset, const VarRecord* var);
// An x86-64 32-bit data displacement at position: position, or 0 when
// nothing was queued (measuring pass, ARM64 code).
uint64_t QueueDataReloc(TYantCompiler* compiler, uint64_t position);
// A PC-relative data reference at position (both targets): position, or 0
// in a measuring pass.
uint64_t QueueArmDataReloc(TYantCompiler* compiler, uint64_t position);
// A data reference to var at position: to the extern data references for a
// variable reached through its symbol, else QueueArmDataReloc.
void AddDataReloc(TYantCompiler* compiler, uint64_t position, const VarRecord* var);
// A thread-local reference at position: position, or 0 when the list cannot
// grow.
uint64_t QueueTlsReloc(TYantCompiler* compiler, uint64_t position);
// The thread-local global whose data occupies data offset value; null for
// value 0 or below.
const VarRecord* FindTlsVarAt(const VarRecord* first, int64_t value);

// The references waiting for the next emission (parallel
// arrays from the C heap).
struct PendingRefLists {
  uint64_t ExternCap;
  uint64_t ExternCount;
  const VarRecord** ExternVars;
  uint64_t* ExternPos;
  uint64_t TlsCap;
  uint64_t TlsCount;
  uint64_t* TlsPos;
};

// One reference of the code to an extern variable, for the object writer.
struct ExternDataRef {
  const VarRecord* Var;
  uint64_t Site;  // code offset of the field (the adrp word, the x86-64 displacement)
};
static_assert(sizeof(ExternDataRef) == 16);
void AddExternDataRef(TYantCompiler* compiler, const VarRecord* var, uint64_t site);
uint64_t GetExternDataRefCount(const TYantCompiler* compiler);
// Var of entry i, or null; Site of entry i, or all ones.
const VarRecord* GetExternDataRefVar(const TYantCompiler* compiler, uint64_t i);
uint64_t GetExternDataRefSite(const TYantCompiler* compiler, uint64_t i);
// Empties the extern references and the pending ones (the arrays stay).
void ResetExternDataRefs(CompileContext& cx);

// ---------------------------------------------------------------------------
// Call fixups and function addresses
// ---------------------------------------------------------------------------

struct CallFixup {
  FuncRecord* Func;      // the callee; never null in a stored entry
  uint64_t Site;         // code offset of the field (bl word, adrp word, rel32, disp32)
  uint64_t AddressForm;  // 1: recorded through EmitFunctionAddress
};
static_assert(sizeof(CallFixup) == 24);

struct CallFixupTable {
  CallFixup* Entries;
  uint64_t Count;
  uint64_t Capacity;
};

// Checks and records a function-address site (the caller emitted the
// placeholder). 0 when it refused (reported), else 1.
[[nodiscard]] int64_t EmitFunctionAddress(TYantCompiler* compiler, FuncRecord* callee, uint64_t site);
void ResetCallFixups(CompileContext& cx);
uint64_t GetCallFixupCount(const TYantCompiler* compiler);
// Field of entry i; out of range: 0, all ones (the site), 0.
FuncRecord* GetCallFixupFunc(const TYantCompiler* compiler, uint64_t i);
uint64_t GetCallFixupSite(const TYantCompiler* compiler, uint64_t i);
uint64_t GetCallFixupTarget(const TYantCompiler* compiler, uint64_t i);

// A frame-size placeholder of a return inside a try block, patched when the
// function's frame size is final.
void AddReturnFixupSite(TYantCompiler* compiler, uint64_t site);

// The messages of the function addresses native code refuses.
inline constexpr const char* kMsgAddressOfStructReturn =
    "the address of a function returning a struct by value is not supported natively (a pointer "
    "call is the C ABI; return a pointer)";
inline constexpr const char* kMsgAddressOfFloatParams =
    "the address of a function with floating-point parameters is not supported natively: a call "
    "through an untyped pointer would pass them in integer registers (cause 9); pass the function "
    "name directly as a call argument (a C callback: class_addMethod, qsort), call it directly, or "
    "export it through platform_exports";

// The function has a floating-point parameter (along its declaration links
// to the record that carries the parameter list).
bool FuncHasFloatParams(const FuncRecord* f);
// The output named with -onm is the platform-exports module.
bool IsPlatformExportsOutput(const TYantCompiler* compiler);

// All the tables of the compilation's context empty (its start).
void ResetModuleTables(CompileContext& cx);

}  // namespace zav
