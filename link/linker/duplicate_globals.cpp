// Duplicate globals: a common that kept its own storage beside the one
// definition of its name (same size) is merged into it; every code
// reference to the common's first byte is moved to the definition's.
#include "link/linker/link_phases.h"

#include <algorithm>

#include "link/link_io.h"
#include "link/linker/symbol_order.h"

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

bool IsGlobalData(const LinkState&, const SbinSymbol& sym) { return IsData(sym, kSbinGlobal); }

// For each named common, in index order, the first definition of its name
// (index order) with its size and storage of its own. The definitions come
// from their by-name order; without its block they are walked.
uint64_t FillMoves(const LinkState& s, GlobalMove* moves) {
  SymbolOrder definitions = OrderSymbolsByName(s, IsGlobalData);
  uint64_t merged = 0;
  for (uint32_t i = 0; i < s.symbolTotal; ++i) {
    const SbinSymbol& common = s.symbols[i];
    const char* name = SymbolName(s, i);
    if (!IsData(common, kSbinCommon) || name[0] == 0) continue;
    const uint32_t first = definitions.held ? FirstOfName(s, definitions, name) : 0;
    const uint32_t end = definitions.held ? definitions.count : s.symbolTotal;
    for (uint32_t p = first; p < end; ++p) {
      const uint32_t j = definitions.held ? definitions.index[p] : p;
      if (definitions.held && LinkStrCmp(SymbolName(s, j), name) != 0) break;
      const SbinSymbol& def = s.symbols[j];
      if (IsData(def, kSbinGlobal) && def.size == common.size && def.value != common.value &&
          LinkStrCmp(SymbolName(s, j), name) == 0) {
        moves[merged++] = GlobalMove{common.value, def.value};
        break;
      }
    }
  }
  ReleaseSymbolOrder(&definitions);
  return merged;
}

// The moves by the first byte they move (then by their place), so that the
// move of a target is the first one a walk of the moves would meet.
struct MoveOrder {
  const GlobalMove* moves;
  uint32_t* index;  // a link block, or null: then the moves are walked
  uint64_t count;
};

MoveOrder OrderMoves(const GlobalMove* moves, uint64_t count) {
  MoveOrder order{moves, static_cast<uint32_t*>(LinkCalloc(count + 1, sizeof(uint32_t))), count};
  if (order.index == nullptr) return order;
  for (uint64_t k = 0; k < count; ++k) order.index[k] = static_cast<uint32_t>(k);
  std::sort(order.index, order.index + count, [moves](uint32_t a, uint32_t b) {
    return moves[a].from != moves[b].from ? moves[a].from < moves[b].from : a < b;
  });
  return order;
}

const GlobalMove* MoveOf(const MoveOrder& order, uint64_t target) {
  if (order.index == nullptr) {
    for (uint64_t k = 0; k < order.count; ++k) {
      if (order.moves[k].from == target) return &order.moves[k];
    }
    return nullptr;
  }
  const uint32_t* begin = order.index;
  const uint32_t* end = begin + order.count;
  const uint32_t* at = std::lower_bound(begin, end, target, [&order](uint32_t k, uint64_t key) {
    return order.moves[k].from < key;
  });
  return at != end && order.moves[*at].from == target ? &order.moves[*at] : nullptr;
}

// Moves the reference when it targets a merged common; true when it moved.
bool Retarget(LinkState* s, const SbinReloc& r, const MoveOrder& moves) {
  const uint64_t value = s->symbols[r.symbol].value;
  if (s->arch == kSbinArchArm64) {
    uint64_t displacement = 0;
    if (uint64_t{r.site} + 8 > s->codeSize || ReadAdrpAddPair(s->code + r.site, &displacement) != 0) return false;
    const GlobalMove* move = MoveOf(moves, value + displacement);
    return move != nullptr && PatchAdrpAddPair(s->code + r.site, displacement + (move->to - move->from)) == 0;
  }
  if (uint64_t{r.site} + 4 > s->codeSize) return false;
  const auto field = static_cast<int32_t>(SbinGet32(s->code, r.site));
  const GlobalMove* move = MoveOf(moves, value + static_cast<uint64_t>(static_cast<int64_t>(field)));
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
  MoveOrder order = OrderMoves(moves, merged);
  uint32_t retargeted = 0;
  for (uint32_t k = 0; merged > 0 && k < s->relocTotal; ++k) {
    const SbinReloc& r = s->relocs[k];
    if (r.kind == kRelocRipData && r.siteSection == kSbinSectionCode && r.symbol < s->symbolTotal &&
        Retarget(s, r, order)) {
      ++retargeted;
    }
  }
  LinkSay("LinkSbinModules: merged %u duplicate globals, retargeted %u references\n", static_cast<uint32_t>(merged),
          retargeted);
  if (order.index != nullptr) LinkFree(order.index);
  LinkFree(moves);
  return true;
}

}  // namespace zav::link
