// Small state the punctuation and the word handler share across one
// declaration or expression: the local variables named inside sizeof(...),
// the made-up names of anonymous structures and the names of function-local
// types.
//
// The contract: the sizeof pairs and the function-local type table belong
// to one compilation and are emptied when a parser is made
// (ResetDeclHelpers), so that no lookup matches an entry of an earlier
// compilation at a reused record or item address. The two name counters
// (anonymous structures, function-local types) only grow for the whole
// process, so generated names stay unique across compilations.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "frontend/records/decl_records.h"
#include "frontend/pardex.h"

namespace zav {

// The local variable each sizeof operand item names, kept from the ")" of
// sizeof(...) until the compiler evaluates it: two parallel arrays on the C
// heap, 64 pairs at first, doubled when full, never shrunk.
constexpr uint64_t kFirstSizeofPairs = 64;
struct SizeofLocalTable {
  const ExprOperand** keys;
  VarRecord** values;
  uint64_t count;
  uint64_t capacity;
};

// The process-wide counters of generated type names: a name is made once
// in the process, whichever compilation makes it, on whichever thread.
struct TypeNameCounters {
  std::atomic<int64_t> anonTypeCounter;  // "__anonT%d": names made so far
  std::atomic<int64_t> localTypeSeq;     // "__loc_%s_%d_%s": incremented before each use
};
extern TypeNameCounters g_TypeNameCounters;

// Empties the sizeof pairs and the function-local type table (with the
// rest of the native block scopes); the counters go on.
void ResetDeclHelpers(FrontEndContext& fx);

// The four target flags that #if reads as _M64, _ARM, _WIN and _LIN.
void SetTargetFlags(uint64_t m64, uint64_t arm, uint64_t win, uint64_t lin);

// A name made up for an anonymous structure (it begins with "__anonT").
bool IsAnonTypeName(const char* name);

}  // namespace zav
