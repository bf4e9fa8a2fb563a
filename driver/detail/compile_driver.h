// Private to driver/: the compile driver's preparation of a compiler
// object and the tables it hands the compile (compile_driver.cpp), with
// the routines of later work it calls (compile_least_forms.cpp).
#pragma once

#include <cstdint>

#include "codegen/codegen.h"
#include "exec/exec.h"

namespace zav {

// One record of a built-in registration table: the signature (a
// null-terminated array of texts: return type, name, parameter types), the
// entry point, a word that is 0, and the flag word (1 only for sizeof). A
// null signature ends the table.
struct BuiltinRecord {
  const char* const* signature;
  uint64_t entry;
  uint64_t zero;
  uint64_t flag;
};
static_assert(sizeof(BuiltinRecord) == 32);

// The six registration tables, in the order the compile lists them.
constexpr int64_t kBuiltinTableCount = 6;

}  // namespace zav

extern "C" {

// The preparation of a new compiler object: the plug-in table, the
// built-in classes, the scanner's file name, the executive's built-in
// table and the built-in list.
void CompilePrepare(zav::TYantCompiler* compiler, const char* path);
// 1 when the text from the path's last '.' begins ".php" (letter case as
// written): the source is a template.
int64_t IsTemplatePath(const char* path);
// AddTableRecords for each of the six tables, in their order.
void ListBuiltinTables(zav::TYantCompiler* compiler);
// AddBuiltinTable for every record of the table up to its null signature.
void AddTableRecords(zav::TYantCompiler* compiler, const zav::BuiltinRecord* table);

// The built-in list the registration grows and the declaration reads: its
// records, the number used and the room. Released at the end of every
// compile, so each compile starts with an empty list.
extern zav::BuiltinRecord* g_BuiltinList;
extern uint64_t g_BuiltinListUsed;
extern uint64_t g_BuiltinListCapacity;
void AddBuiltinTable(uint64_t flag, const char* const* signature, uint64_t zero, uint64_t entry);
void ReleaseBuiltinList();

// ---- Routines of later work (compile_least_forms.cpp) ----
// The six registration tables.
const zav::BuiltinRecord* const* BuiltinRegistrationTables();
// Declares every record of the built-in list to the compiler.
void DeclareBuiltinTables(zav::TYantCompiler* compiler);
// The built-in script classes, null-terminated; and their declaration.
const zav::BinaryClassDesc* const* BuiltinClassList();
void DeclareBuiltinClasses(zav::TYantCompiler* compiler, const zav::BinaryClassDesc* const* classes);
// The plug-ins linked into the engine, ended by a null name.
const zav::BuiltinPluginEntry* BuiltinPluginTable();
// The executive's built-in function table, built once.
uint64_t* BuildBuiltinTable();
// Writes the compiled module as an SBIN object; 1 written.
int64_t CompileToSbin(zav::TYantCompiler* compiler, const char* name);

}  // extern "C"
