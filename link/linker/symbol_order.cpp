// The by-name and by-value orders of a link's merged symbols (symbol_order.h).
#include "link/linker/symbol_order.h"

#include <algorithm>

#include "link/link_io.h"

namespace zav::link {
namespace {

SymbolOrder Collect(const LinkState& s, bool (*keep)(const LinkState&, const SbinSymbol&)) {
  SymbolOrder order{nullptr, 0, false};
  if (s.symbols == nullptr || s.symbolTotal == 0) {
    order.held = true;
    return order;
  }
  order.index = static_cast<uint32_t*>(LinkCalloc(s.symbolTotal, sizeof(uint32_t)));
  if (order.index == nullptr) return order;
  order.held = true;
  for (uint32_t k = 0; k < s.symbolTotal; ++k) {
    if (keep(s, s.symbols[k])) order.index[order.count++] = k;
  }
  return order;
}

const char* NameAt(const LinkState& s, uint32_t k) { return LinkStateName(s, s.symbols[k].name); }

uint32_t ValueAt(const LinkState& s, uint32_t k) { return static_cast<uint32_t>(s.symbols[k].value); }

}  // namespace

SymbolOrder OrderSymbolsByName(const LinkState& s, bool (*keep)(const LinkState&, const SbinSymbol&)) {
  SymbolOrder order = Collect(s, keep);
  std::sort(order.index, order.index + order.count, [&s](uint32_t a, uint32_t b) {
    const int64_t byName = LinkStrCmp(NameAt(s, a), NameAt(s, b));
    if (byName != 0) return byName < 0;
    if (s.symbols[a].kind != s.symbols[b].kind) return s.symbols[a].kind < s.symbols[b].kind;
    return a < b;
  });
  return order;
}

SymbolOrder OrderSymbolsByValue(const LinkState& s, bool (*keep)(const LinkState&, const SbinSymbol&)) {
  SymbolOrder order = Collect(s, keep);
  std::sort(order.index, order.index + order.count, [&s](uint32_t a, uint32_t b) {
    return ValueAt(s, a) != ValueAt(s, b) ? ValueAt(s, a) < ValueAt(s, b) : a < b;
  });
  return order;
}

void ReleaseSymbolOrder(SymbolOrder* order) {
  if (order->index != nullptr) LinkFree(order->index);
  *order = SymbolOrder{nullptr, 0, false};
}

uint32_t FirstOfName(const LinkState& s, const SymbolOrder& order, const char* name) {
  const uint32_t* begin = order.index;
  const uint32_t* end = begin + order.count;
  const uint32_t* at = std::lower_bound(begin, end, name, [&s](uint32_t k, const char* key) {
    return LinkStrCmp(NameAt(s, k), key) < 0;
  });
  return at != end && LinkStrCmp(NameAt(s, *at), name) == 0 ? static_cast<uint32_t>(at - begin)
                                                             : order.count;
}

uint32_t FirstAtValue(const LinkState& s, const SymbolOrder& order, uint32_t target) {
  const uint32_t* begin = order.index;
  const uint32_t* end = begin + order.count;
  const uint32_t* at = std::lower_bound(begin, end, target,
                                        [&s](uint32_t k, uint32_t key) { return ValueAt(s, k) < key; });
  return at != end && ValueAt(s, *at) == target ? static_cast<uint32_t>(at - begin) : order.count;
}

bool IsLocalCodeFunction(const LinkState&, const SbinSymbol& sym) {
  return sym.kind == kSbinKindFunction && sym.section == kSbinSectionCode && sym.visibility == kSbinLocal;
}

bool IsGlobalCodeFunction(const LinkState&, const SbinSymbol& sym) {
  return sym.kind == kSbinKindFunction && sym.section == kSbinSectionCode && sym.visibility == kSbinGlobal;
}

}  // namespace zav::link
