// The placement of a module's variables and of its library slots, and the
// external variables (global_placement.cpp, extern_vars.cpp): stages of the
// module compilation (module/module.h) that the image room owns. The names
// of its functions are classes/symbol_names.h's.
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"
#include "codegen/records.h"

namespace zav {

// The first offset of the large-variable area.
constexpr uint64_t kLargeAreaBase = 0x40000000;
// A native Linux x86-64 or ARM64 variable of this size or more, without an
// initializer, goes to that area.
constexpr uint64_t kLargeVarBytes = 4096;

// Gives every global variable its offset and size (both forms) and, in
// native code, turns the variable space into zero data. 0 after a refused
// variable (reported), else 1.
int64_t PlaceGlobalVars(TYantCompiler* compiler);
// Gives every library table its 8-byte slot and lays out its functions'
// frames.
void PlaceLibraryTables(TYantCompiler* compiler);
// Native code: the data buffer reaches BssEnd with zero bytes, so that data
// placed later never shares an offset with a variable or slot.
void SealVariableSpace(TYantCompiler* compiler);

// The refusal of an array of class objects in native code, naming the
// variable, its file and line.
void ReportNativeObjectArray(TYantCompiler* c, const VarRecord* v);
inline constexpr const char* kMsgVirtualInstanceNoCtor =
    "A global instance of a class with virtual methods and no constructor is not supported yet";

// External variables (storage 22), a tree of records: a group (type 27) has
// no slot, only its children. Each other record gets an 8-byte slot head
// and its value behind it, from BssEnd; the walk order is a record, its
// children, then the next record of its level.
void PlaceExternVars(TYantCompiler* compiler, VarRecord* first, uint64_t* count);
// The (identifier, slot offset) table entries, 16 bytes each, at *cursor.
void FillExternVarTable(TYantCompiler* compiler, uint8_t** cursor, VarRecord* first);
// The same entries to a file. 1, or 0 when a write failed.
int64_t WriteExternVarTable(TYantCompiler* compiler, int64_t handle, VarRecord* first);
// The value offsets of the string-typed slots at *cursor (8 bytes each),
// counted into *bytes.
void CollectExternStringSlots(TYantCompiler* compiler, VarRecord* first, uint8_t** cursor,
                              uint64_t* bytes);
void CountExternStrings(TYantCompiler* compiler, VarRecord* first, uint64_t* counter);

// The module data's tail (data_pool.cpp): n zero bytes appended after
// the data, first rounded up to a multiple of align; their offset, or ~0
// when the data cannot grow.
uint64_t AppendZeroed(TYantCompiler* compiler, uint64_t n, uint64_t align);
// The compilation's pool of texts put into the data (its first entry,
// null for none); a pool another compiler left is started anew.
struct PoolEntry;
PoolEntry* PoolHead(const TYantCompiler* compiler);
// The data offset of a NUL-terminated copy of text in the module data:
// one of the compiler's pooled strings of equal text, or a new one put at
// the end of the data and at the head of the pool; ~0 when the data cannot
// grow.
uint64_t PooledDataString(TYantCompiler* compiler, const char* text);

}  // namespace zav
