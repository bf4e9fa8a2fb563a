// The relocation table and the start of the tables of a compilation's
// context.
//
// Entries stay in the order they were added; the table only grows during a
// compilation and goes with the compiler object. Single additions grow it
// to 64 entries first and then double whenever the next entry would reach
// the capacity; the relocation step of EmitCode grows it for a whole batch
// (RelocReserve).
#include "codegen/detail/relocations.h"
#include "codegen/compile_context.h"
#include "codegen/image/image_context.h"
#include "codegen/image/placement.h"
#include "codegen/image/relocations.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr uint64_t kRelocFirstCapacity = 64;

// Moves the entries into a new array of capacity entries.
void Regrow(TYantCompiler* c, uint64_t capacity) {
  auto* grown = static_cast<SbinReloc*>(AllocS(static_cast<int64_t>(capacity * sizeof(SbinReloc))));
  if (c->RelocTable != nullptr) {
    CopyBytes(grown, c->RelocTable, c->RelocCount * sizeof(SbinReloc));
    (void)FreeS(c->RelocTable);  // our own block
  }
  c->RelocTable = grown;
  c->RelocCap = capacity;
}

}  // namespace

void RelocReserve(TYantCompiler* c, uint64_t more) {
  if (c->RelocTableUnread == 1) return;
  const uint64_t need = c->RelocCount + more;
  if (need <= c->RelocCap) return;
  uint64_t capacity = c->RelocCap == 0 ? kRelocFirstCapacity : c->RelocCap * 2;
  while (capacity < need) capacity *= 2;
  Regrow(c, capacity);
}

void RelocAppend(TYantCompiler* c, uint64_t site, uint64_t kind) {
  if (c->RelocTableUnread == 1) return;  // no object reads the table (RelocTableUnread)
  SbinReloc& r = c->RelocTable[c->RelocCount++];
  r.site = static_cast<uint32_t>(site);
  r.kind = static_cast<uint32_t>(kind);
  r.symbol = 0;
  r.siteSection = 0;
}

uint64_t NewestRelocEnd(const TYantCompiler* c) {
  if (c->RelocTableUnread == 1 || c->RelocCount == 0) return 0;
  return uint64_t{c->RelocTable[c->RelocCount - 1].site} + 4;
}

void AddRelocation(TYantCompiler* c, uint64_t site, uint64_t kind, uint64_t target, uint64_t inData) {
  if (c->RelocTableUnread == 1) return;
  if (c->RelocCount + 1 >= c->RelocCap) {
    Regrow(c, c->RelocCap == 0 ? kRelocFirstCapacity : c->RelocCap * 2);
  }
  SbinReloc& r = c->RelocTable[c->RelocCount++];
  r.site = static_cast<uint32_t>(site);
  r.kind = static_cast<uint32_t>(kind);
  r.symbol = static_cast<uint32_t>(target);
  r.siteSection = static_cast<uint32_t>(inData);
}

SbinReloc* GetRelocTable(const TYantCompiler* c) { return c->RelocTable; }
uint64_t GetRelocCount(const TYantCompiler* c) { return c->RelocCount; }
void SetRelocCount(TYantCompiler* c, uint64_t count) { c->RelocCount = count; }

void ResetModuleTables(CompileContext& cx) {
  ResetCallFixups(cx);
  ResetExternDataRefs(cx);
  FreeModuleTables(cx.Image->ModuleTables);
  cx.Image->PendingRefs.TlsCount = 0;
  cx.Image->ModuleState.ActiveGlobalVars = nullptr;
  cx.Image->ModuleState.BssAreaSize = 0;
  cx.Image->ModuleState.CCallbackArgFlag = 0;
}

}  // namespace zav
