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
  // Each name is looked up once, not at every comparison (without the
  // block, at every comparison).
  auto* names = order.count > 1 ? static_cast<const char**>(LinkCalloc(s.symbolTotal, sizeof(const char*))) : nullptr;
  for (uint32_t p = 0; names != nullptr && p < order.count; ++p) names[order.index[p]] = NameAt(s, order.index[p]);
  const auto name = [&s, names](uint32_t k) { return names != nullptr ? names[k] : NameAt(s, k); };
  std::sort(order.index, order.index + order.count, [&s, &name](uint32_t a, uint32_t b) {
    const int64_t byName = LinkStrCmp(name(a), name(b));
    if (byName != 0) return byName < 0;
    if (s.symbols[a].kind != s.symbols[b].kind) return s.symbols[a].kind < s.symbols[b].kind;
    return a < b;
  });
  if (names != nullptr) LinkFree(names);
  return order;
}

SymbolOrder OrderSymbolsByValue(const LinkState& s, bool (*keep)(const LinkState&, const SbinSymbol&)) {
  SymbolOrder order = Collect(s, keep);
  std::sort(order.index, order.index + order.count, [&s](uint32_t a, uint32_t b) {
    return ValueAt(s, a) != ValueAt(s, b) ? ValueAt(s, a) < ValueAt(s, b) : a < b;
  });
  return order;
}

ImportOrder OrderDataImportsByName(const LinkState& s) {
  ImportOrder order{nullptr, 0, true};
  if (s.imports == nullptr || s.importTotal == 0) return order;
  order.index = static_cast<uint32_t*>(LinkCalloc(s.importTotal, sizeof(uint32_t)));
  if (order.index == nullptr) return ImportOrder{nullptr, 0, false};
  for (uint32_t k = 0; k < s.importTotal; ++k) {
    if ((s.imports[k].flags & kImportKindMask) == kSbinKindData) order.index[order.count++] = k;
  }
  std::sort(order.index, order.index + order.count, [&s](uint32_t a, uint32_t b) {
    const int64_t byName = LinkStrCmp(LinkStateName(s, s.imports[a].name), LinkStateName(s, s.imports[b].name));
    return byName != 0 ? byName < 0 : a < b;
  });
  return order;
}

bool HasDataImportIn(const LinkState& s, const ImportOrder& order, const char* name) {
  const uint32_t* begin = order.index;
  const uint32_t* end = begin + order.count;
  const uint32_t* at = std::lower_bound(begin, end, name, [&s](uint32_t k, const char* key) {
    return LinkStrCmp(LinkStateName(s, s.imports[k].name), key) < 0;
  });
  return at != end && LinkStrCmp(LinkStateName(s, s.imports[*at].name), name) == 0;
}

void ReleaseImportOrder(ImportOrder* order) {
  if (order->index != nullptr) LinkFree(order->index);
  *order = ImportOrder{nullptr, 0, false};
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
