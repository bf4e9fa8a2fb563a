// Orders of the merged symbols of a link, so that the phases find the
// symbols of a name, or the local code functions at a code offset, by a
// binary search instead of a walk of every symbol.
//
// Contract: an order holds the indices of the symbols a filter chose when
// it was made, sorted by name (then kind, then index) or by the low 32 bits
// of the value (then index); among equal keys the lower index comes first,
// so the first match found is the one a walk from index 0 would find. An
// order is a snapshot: a phase that changes a symbol the filter or the key
// reads makes it anew. Its block is a link block (ReleaseSymbolOrder); when
// it cannot be had the order is empty with `held` false, and the caller
// walks the symbols as before.
#pragma once

#include <cstdint>

#include "link/linker/link_state.h"

namespace zav::link {

struct SymbolOrder {
  uint32_t* index;  // a link block, or null
  uint32_t count;
  bool held;  // false when the block could not be had
};

// The symbols that keep accepts, by (name, kind, index).
SymbolOrder OrderSymbolsByName(const LinkState& s, bool (*keep)(const LinkState&, const SbinSymbol&));
// The symbols that keep accepts, by (low 32 bits of value, index).
SymbolOrder OrderSymbolsByValue(const LinkState& s, bool (*keep)(const LinkState&, const SbinSymbol&));
void ReleaseSymbolOrder(SymbolOrder* order);

// The first position of a by-name order whose symbol is named name, or
// order.count when there is none; the symbols of that name follow it.
uint32_t FirstOfName(const LinkState& s, const SymbolOrder& order, const char* name);
// The first position of a by-value order whose symbol's value has target
// as its low 32 bits, or order.count.
uint32_t FirstAtValue(const LinkState& s, const SymbolOrder& order, uint32_t target);

// The data imports' indices by name (then index), so that a name's import
// is found by a binary search; held is false when the block could not be
// had. A link block (ReleaseImportOrder).
struct ImportOrder {
  uint32_t* index;  // a link block, or null
  uint32_t count;
  bool held;
};
ImportOrder OrderDataImportsByName(const LinkState& s);
bool HasDataImportIn(const LinkState& s, const ImportOrder& order, const char* name);
void ReleaseImportOrder(ImportOrder* order);

// The local code functions by value and the global code functions by name
// (the orders of the dispatch rebasing and the stub redirects).
bool IsLocalCodeFunction(const LinkState& s, const SbinSymbol& sym);
bool IsGlobalCodeFunction(const LinkState& s, const SbinSymbol& sym);

}  // namespace zav::link
