// The guard entry of a built-in cell without a routine of its own: such a
// built-in halts the run and names itself instead of answering 0.
#include "driver/cells/builtin_cells.h"
#include "driver/compile/compile_driver.h"

#include <utility>

#include "driver/driver.h"
#include "platform/base/large_data.h"
#include "frontend/frontend.h"
#include "memory/memory.h"
#include "text/print_builtins.h"
#include "text/text.h"

using namespace zav;

namespace {

constexpr uint64_t kUnbuiltReportBytes = 256;

// The name of the built-in of an id, from its registration cell.
const char* BuiltinNameOf(uint64_t id) {
  BuiltinCell* const* tables = BuiltinRegistrationTables();
  uint64_t next = kFirstBuiltinId;
  for (int64_t t = 0; t < kRegistrationTableCount; ++t) {
    for (const BuiltinCell* c = tables[t]; c->signature != nullptr; ++c, ++next) {
      if (next == id) return SignatureField(c->signature, 1);
    }
  }
  return "?";
}

// Halts the run of the calling script thread with the built-in's name
// (the line is the caller's, from word 53 of its result record).
__attribute__((noinline)) int64_t HaltUnbuilt(uint64_t id, const uint64_t* result) {
  char text[kUnbuiltReportBytes];
  (void)platform_snprintf(text, sizeof text, "The built-in function %s is not available yet",
                          BuiltinNameOf(id));
  ReportHaltError(text, static_cast<int64_t>(BuiltinCallerLine(result)));
  (void)FatalScriptStop();
  return 0;
}

template <uint64_t Id>
PLATFORM_REALIGN_STACK int64_t Unbuilt(uint64_t* const*, int64_t, uint64_t* result) {
  return HaltUnbuilt(Id, result);
}

template <uint64_t... I>
void FillUnbuiltEntries(ScriptBuiltin* out, std::integer_sequence<uint64_t, I...>) {
  ((out[I] = &Unbuilt<kFirstBuiltinId + I>), ...);
}

// The guard entries by id - 47, filled by code at the first need: a table
// of their addresses in data would be written by the loader's relocation
// at every start, though hardly any run ever reads it.
const ScriptBuiltin* UnbuiltEntries() {
  static const ScriptBuiltin* const entries = [] {
    static ScriptBuiltin table[kRegisteredBuiltins] ZAV_LARGE_ZEROED;
    FillUnbuiltEntries(table, std::make_integer_sequence<uint64_t, kRegisteredBuiltins>{});
    return table;
  }();
  return entries;
}

}  // namespace

extern "C" {

// The entry of a registration cell without a routine of its own: every
// cell of the tables has one now, so this guards a cell registered before
// its routine is written, which halts the run with "The built-in function
// NAME is not available yet" instead of answering 0.
uint64_t UnbuiltBuiltinEntry(uint64_t id) {
  if (id < kFirstBuiltinId || id >= kBuiltinTableWords) return 0;
  return reinterpret_cast<uint64_t>(UnbuiltEntries()[id - kFirstBuiltinId]);
}

}  // extern "C"
