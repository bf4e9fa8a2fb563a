// Least forms of the routines of later work that the compile driver and
// the script runner call: the built-in registration tables and their
// declaration, the built-in classes, the plug-ins linked into the engine,
// the executive's built-in function table and the SBIN object writer.
// Each answers as a build without that work must: no built-in function or
// class is declared (a call of one is an unknown name), no plug-in is
// linked in, and an SBIN compile says it cannot be written.
#include "driver/detail/compile_driver.h"

#include "driver/driver.h"
#include "memory/memory.h"
#include "text/text.h"

using namespace zav;

namespace {

constexpr uint64_t kBuiltinTableWords = 1024;

const BuiltinRecord kEmptyTable[1] = {{nullptr, 0, 0, 0}};
const BuiltinRecord* const kTables[kBuiltinTableCount] = {kEmptyTable, kEmptyTable, kEmptyTable,
                                                         kEmptyTable, kEmptyTable, kEmptyTable};
const BinaryClassDesc* const kNoClasses[1] = {nullptr};
const BuiltinPluginEntry kNoPlugins[1] = {{nullptr, nullptr, 0, 0, 0}};

}  // namespace

extern "C" {

// Least form: the six registration tables of the built-in families
// (sizeof, the system built-ins, the two string tables, math, engine
// services); each is empty until its family is built.
const BuiltinRecord* const* BuiltinRegistrationTables() { return kTables; }

// Least form: the declaration of the built-in list to the compiler; with
// the tables empty there is nothing to declare.
void DeclareBuiltinTables(TYantCompiler*) {}

// Least form: the built-in script classes (V_System, V_File, ... Arena);
// none is declared yet.
const BinaryClassDesc* const* BuiltinClassList() { return kNoClasses; }
void DeclareBuiltinClasses(TYantCompiler*, const BinaryClassDesc* const*) {}

// Least form: the plug-ins linked into the engine (V_Network, V_ZAVV);
// none yet, so the loader finds only the libraries of V_Objects/.
const BuiltinPluginEntry* BuiltinPluginTable() { return kNoPlugins; }

// Least form: the executive's built-in function table: a zero table of
// 1024 words, made once, which the executive fills with its math entries.
uint64_t* BuildBuiltinTable() {
  static uint64_t* table = nullptr;
  if (table == nullptr) table = static_cast<uint64_t*>(AllocSFill(8 * kBuiltinTableWords, 0));
  return table;
}

// Least form: the SBIN object writer; says it is not there.
int64_t CompileToSbin(TYantCompiler*, const char* name) {
  platform_fprintf(platform_stderr, "zav: this build cannot write SBIN objects yet: %s\n", name);
  __atomic_add_fetch(&HaltErrorCount, 1, __ATOMIC_RELAXED);  // the compile failed
  return 0;
}

}  // extern "C"
