// The exec table and the AdvTable of an AArch64 shared object or PIE. Such
// an image runs without the executive, so it carries its own table in the
// layout of ExecFuncTable (the address compiled code keeps in x20) and a
// second table where the executive's keeps its service table. A slot is
// bound to the module's own function of the slot's operation name; every
// other slot, and every AdvTable word, leads to the ret stub. Both tables
// lie in zero-filled memory and get their words from RELATIVE entries; this
// pass fixes the link-time targets those entries carry. Per-thread state
// stays out of the table: every thread reads the same words.
#include <cstddef>

#include "exec/modules.h"
#include "link/elfpe/elfpe.h"
#include "link/elfpe/so_state.h"
#include "link/link_io.h"
#include "link/arm64/symbol_index.h"
#include "platform/files.h"

namespace zav::elfpe {

using namespace zav::link;

namespace {

// Service words of the table (their ExecFuncTable fields).
constexpr uint64_t kServiceTableWord = 225;
constexpr uint64_t kModuleDataWord = 228;
constexpr uint64_t kModuleCodeWord = 230;
constexpr uint64_t kTracedNames = 3;

// The table is the executive's ExecFuncTable, word for word.
static_assert(sizeof(ExecFuncTable) == 8 * kSoExecWords);
static_assert(offsetof(ExecFuncTable, ServiceTable) == 8 * kServiceTableWord);
static_assert(offsetof(ExecFuncTable, ModuleDataBase) == 8 * kModuleDataWord);
static_assert(offsetof(ExecFuncTable, ModuleCodeBase) == 8 * kModuleCodeWord);
static_assert(offsetof(ExecFuncTable, TypeSizes) == 8 * kSoExecUnrelocatedWord);
static_assert(offsetof(ExecFuncTable, AllocStackData) == 8 * 233 && offsetof(ExecFuncTable, FreeStackData) == 8 * 232);

int64_t FindFunction(const SoWriter& w, const char* name) {
  return LinkFindSymbol(w.sbin, w.symOff, w.strOff, w.symbolCount, name, LinkStrLen(name));
}

}  // namespace

void FillExecTable(SoWriter& w) {
  for (uint64_t& t : w.execTargets) t = w.L.retStubOff;
  w.execTargets[kModuleCodeWord] = w.L.codeOff;
  w.execTargets[kModuleDataWord] = w.L.dataOff;
  w.execTargets[kServiceTableWord] = w.L.advTableOff;
  w.execResolved = 0;
  for (uint64_t i = 0; CopListedName(i) != nullptr; ++i) {
    const int64_t off = FindFunction(w, CopListedName(i));
    const int64_t slot = CopListedSlot(i);
    if (off < 0 || slot < 0 || static_cast<uint64_t>(slot) >= kSoExecWords) continue;
    w.execTargets[slot] = w.L.codeOff + static_cast<uint64_t>(off);
    ++w.execResolved;
  }
  for (uint64_t& t : w.advTargets) t = w.L.retStubOff;
  platform_fprintf(platform_stderr,
                   "SbinToSoArm64: exec table: %d native COP slots resolved, the rest a ret stub; AdvTable 256 ret "
                   "stubs\n",
                   static_cast<int>(w.execResolved));
  if (w.execResolved != 0) return;
  for (uint64_t i = 0; i < kTracedNames; ++i) {
    const char* name = CopListedName(i);
    platform_fprintf(platform_stderr, "SbinToSoArm64: exec table lookup '%s' -> %ld (symOff %u strOff %u count %u)\n",
                     name, static_cast<long>(FindFunction(w, name)), w.symOff, w.strOff, w.symbolCount);
  }
}

}  // namespace zav::elfpe
