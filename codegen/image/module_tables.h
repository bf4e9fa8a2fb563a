// The tables a compilation leaves for the object writer beside the code,
// the data and the relocation table: the data slots that receive a
// function's or an extern variable's address, the module's function-table
// slots, the code's references to extern variables and the prologue sites
// that load the data base. Each lives in the context of the compiler it
// is handed (its image part), starts empty with the compilation
// (ResetModuleTables) and is read through the accessors below, which
// answer 0 or all ones for an index not below the count. A table that cannot grow fails the compilation with
// kMsgTableCannotGrow (nothing is dropped silently).
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"
#include "codegen/records.h"

namespace zav {

inline constexpr const char* kMsgTableCannotGrow =
    "Out of memory: a table of the object writer cannot grow";

// A data slot that must receive a function's address.
struct DataFuncFixup {
  uint64_t DataOffset;
  FuncRecord* Func;
  uint64_t FromInitializer;  // 0 a method-table slot, 1 a function pointer of an initialiser
};
static_assert(sizeof(DataFuncFixup) == 24);

// A data slot that must receive an extern variable's address (the slot
// holds the byte offset to add to it).
struct ExternDataFixup {
  const VarRecord* Var;
  uint64_t DataOffset;
};
static_assert(sizeof(ExternDataFixup) == 16);

// One growable table: entries, count, capacity (in entries).
struct GrowTable {
  void* entries;
  uint64_t count;
  uint64_t capacity;
};

struct ModuleTables {
  GrowTable DataFuncFixups;   // DataFuncFixup, 64 first, then doubling
  GrowTable FnTableSlots;     // FuncRecord*, 32 first
  GrowTable ExternFixups;     // ExternDataFixup, 16 first
  GrowTable ExternRefs;       // ExternDataRef, 32 first
  GrowTable DataBaseSites;    // uint64_t code offsets, 32 first, zero-filled
  // The allocator of the tables' arrays (platform_malloc; a test may put
  // one in that refuses).
  void* (*Alloc)(uint64_t size);
};

// Data-function fixups. 1, or 0 when the table cannot grow (reported when
// a compiler is given).
int64_t AddDataFuncFixup(TYantCompiler* compiler, uint64_t dataOffset, FuncRecord* func);
int64_t AddInitFuncFixup(TYantCompiler* compiler, uint64_t dataOffset, FuncRecord* func);
uint64_t GetDataFuncFixupCount(const TYantCompiler* compiler);
uint64_t GetDataFuncFixupOffset(const TYantCompiler* compiler, uint64_t i);
FuncRecord* GetDataFuncFixupFunc(const TYantCompiler* compiler, uint64_t i);
uint64_t GetDataFuncFixupFlag(const TYantCompiler* compiler, uint64_t i);

// The module's fn_table: the slot of the function (an entry of exactly
// that name is reused); -1 for a record or name that is absent or when the
// list cannot grow.
int64_t AddFnTableSlot(TYantCompiler* compiler, FuncRecord* func);
FuncRecord* GetFnTableSlotFunc(const TYantCompiler* compiler, uint64_t i);
uint64_t GetFnTableSlotCount(const TYantCompiler* compiler);
void ClearFnTableSlots(TYantCompiler* compiler);

// Extern-data fixups: nothing for a null variable.
void AddExternDataFixup(TYantCompiler* compiler, const VarRecord* var, uint64_t dataOffset);
uint64_t GetExternDataFixupCount(const TYantCompiler* compiler);
const VarRecord* GetExternDataFixupVar(const TYantCompiler* compiler, uint64_t i);
uint64_t GetExternDataFixupOffset(const TYantCompiler* compiler, uint64_t i);

// Prologue sites that load the data base: nothing while CodePos is not
// CodeSize.
void AddDataBaseSite(TYantCompiler* compiler, uint64_t site);
uint64_t GetDataBaseSiteCount(const TYantCompiler* compiler);
uint64_t GetDataBaseSite(const TYantCompiler* compiler, uint64_t i);
void ResetDataBaseSites(TYantCompiler* compiler);

// The compiler's lists the object writer walks.
ClassRecord* GetClassList(const TYantCompiler* compiler);
// One record per DLL_LoadFunctions block of the source, newest first.
DllImportRecord* GetDllTableList(const TYantCompiler* compiler);
CallRecord* GetImportRefList(const TYantCompiler* compiler);

// Gives back every table's array and empties them all.
void FreeModuleTables(ModuleTables& tables);

}  // namespace zav
