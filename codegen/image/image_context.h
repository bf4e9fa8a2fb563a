// The image room's part of a compilation's context (compile_context.h):
// the call fixups, the pending data references, the module's tables and
// the pool of texts put into the data, and the module compilation's words.
#pragma once

#include <cstdint>

#include "codegen/image/module_tables.h"
#include "codegen/records.h"
#include "codegen/image/relocations.h"

namespace zav {

// The words of the module compilation the placement, the fixups and the
// image read (the module compiler sets them).
struct ModuleProcessState {
  VarRecord* ActiveGlobalVars;   // the global variables of the compilation in progress
  uint64_t BssAreaSize;          // size of the large-variable area (native Linux x86-64, ARM64)
  int64_t NoBssSetting;          // D530_NOBSS: -1 not read yet, 1 set, 0 not set
  int64_t CCallbackArgFlag;      // 1 while a function is passed by name to a C call
  const char* OutputName;        // the -onm output name (the compile driver sets it; null none)
};

// The string pool of an initialiser list (data_pool.cpp):
// texts already placed, newest first, for the life of the compiler object
// that placed them.
struct PoolEntry {
  uint64_t offset;
  PoolEntry* next;
};
struct StringPool {
  const TYantCompiler* owner;
  PoolEntry* head;
};

struct ImageContext {
  CallFixupTable CallFixups{};
  PendingRefLists PendingRefs{};
  zav::ModuleTables ModuleTables{};
  StringPool Pool{};
  ModuleProcessState ModuleState = {nullptr, 0, -1, 0, nullptr};
};

}  // namespace zav
