// Duplicate globals: a common that kept its own storage beside the one
// definition of its name (same size) is merged into it; every code
// reference to the common's first byte is moved to the definition's.
#include "link/linker/link_phases.h"
#include "link/link_io.h"

namespace zav::link {
namespace {

struct GlobalMove {
  uint64_t from;
  uint64_t to;
};
static_assert(sizeof(GlobalMove) == 16);

const char* SymbolName(const LinkState& s, uint32_t k) { return LinkStateName(s, s.symbols[k].name); }

bool IsData(const SbinSymbol& sym, uint32_t visibility) {
  return sym.kind == kSbinKindData && sym.section == kSbinSectionData && sym.visibility == visibility;
}

uint64_t FillMoves(const LinkState& s, GlobalMove* moves) {
  uint64_t merged = 0;
  for (uint32_t i = 0; i < s.symbolTotal; ++i) {
    const SbinSymbol& common = s.symbols[i];
    const char* name = SymbolName(s, i);
    if (!IsData(common, kSbinCommon) || name[0] == 0) continue;
    for (uint32_t j = 0; j < s.symbolTotal; ++j) {
      const SbinSymbol& def = s.symbols[j];
      if (IsData(def, kSbinGlobal) && def.size == common.size && def.value != common.value &&
          LinkStrCmp(SymbolName(s, j), name) == 0) {
        moves[merged++] = GlobalMove{common.value, def.value};
        break;
      }
    }
  }
  return merged;
}

const GlobalMove* MoveOf(const GlobalMove* moves, uint64_t count, uint64_t target) {
  for (uint64_t k = 0; k < count; ++k) {
    if (moves[k].from == target) return &moves[k];
  }
  return nullptr;
}

// Moves the reference when it targets a merged common; true when it moved.
bool Retarget(LinkState* s, const SbinReloc& r, const GlobalMove* moves, uint64_t count) {
  const uint64_t value = s->symbols[r.symbol].value;
  if (s->arch == kSbinArchArm64) {
    uint64_t displacement = 0;
    if (uint64_t{r.site} + 8 > s->codeSize || ReadAdrpAddPair(s->code + r.site, &displacement) != 0) return false;
    const GlobalMove* move = MoveOf(moves, count, value + displacement);
    return move != nullptr && PatchAdrpAddPair(s->code + r.site, displacement + (move->to - move->from)) == 0;
  }
  if (uint64_t{r.site} + 4 > s->codeSize) return false;
  const auto field = static_cast<int32_t>(SbinGet32(s->code, r.site));
  const GlobalMove* move = MoveOf(moves, count, value + static_cast<uint64_t>(static_cast<int64_t>(field)));
  if (move == nullptr) return false;
  SbinPut32(s->code, r.site, static_cast<uint32_t>(field) + static_cast<uint32_t>(move->to - move->from));
  return true;
}

}  // namespace

bool MergeDuplicateGlobals(LinkState* s) {
  if (s->symbolTotal == 0 || s->symbols == nullptr || s->relocs == nullptr || s->code == nullptr) return true;
  auto* moves = static_cast<GlobalMove*>(LinkCalloc(uint64_t{s->symbolTotal} + 1, sizeof(GlobalMove)));
  if (moves == nullptr) {
    LinkNoMemory();
    return false;
  }
  const uint64_t merged = FillMoves(*s, moves);
  uint32_t retargeted = 0;
  for (uint32_t k = 0; merged > 0 && k < s->relocTotal; ++k) {
    const SbinReloc& r = s->relocs[k];
    if (r.kind == kRelocRipData && r.siteSection == kSbinSectionCode && r.symbol < s->symbolTotal &&
        Retarget(s, r, moves, merged)) {
      ++retargeted;
    }
  }
  LinkSay("LinkSbinModules: merged %u duplicate globals, retargeted %u references\n", static_cast<uint32_t>(merged),
          retargeted);
  LinkFree(moves);
  return true;
}

}  // namespace zav::link
