// Release of temporaries: which compile-time records of temporary
// variables may be handed out again. Releasing emits no code.
//
// The two forms reuse temporaries differently. In the default form a
// released temporary is cached at once, so the next request for its type
// gets it back. In native code a frame temporary released during a
// statement waits on ReleasedTemps until the statement boundary, and at the
// boundary every frame temporary handed out during the statement is cached
// whether or not it was released (RecycleStatementTemps). Static
// temporaries are cached at once in both forms. Caches are last in, first
// out. A record is in at most one of: a cache list, ReleasedTemps, in use.
// Records are never freed here: they belong to the function's list of
// temporaries or to the compilation.
#include "codegen/lowering/backend_records.h"
#include "codegen/lowering/shared_names.h"
#include "codegen/operands/operand_services.h"
#include "codegen/records.h"
#include "memory/memory.h"

namespace zav {

namespace {

// Values below this are no record.
constexpr uintptr_t kTempRecordFloor = 4096;
constexpr uint64_t kCacheRows = 4;
constexpr uint64_t kCacheIndexes = 34;
constexpr int64_t kHighestCachedCode = 1024;
// The 2048 places of the statement's hand-outs.
constexpr uint64_t kStmtTempCapacity = 2048;

bool IsTempRecord(const TempVarRecord* t) { return reinterpret_cast<uintptr_t>(t) >= kTempRecordFloor; }

// t is on the current function's list of temporaries.
bool OnFunctionTemps(const TYantCompiler* c, const TempVarRecord* t) {
  for (const TempVarRecord* x = FuncTemps(c->currentFunction); IsTempRecord(x); x = x->nextTemp) {
    if (x == t) return true;
  }
  return false;
}

}  // namespace

bool TempCachePlace(int64_t code, uint64_t* row, uint64_t* index) {
  if (code < 0 || code > kHighestCachedCode) return false;
  int64_t r = 0;
  int64_t i = code;
  if (code >= 768) {
    r = 3, i = code - 768;
  } else if (code >= 512) {
    r = 2, i = code - 512;
  } else if (code >= 35) {
    r = 1, i = code - 256;  // 35 to 255 fall below index 0
  }
  if (i < 0 || i >= static_cast<int64_t>(kCacheIndexes)) return false;
  *row = static_cast<uint64_t>(r);
  *index = static_cast<uint64_t>(i);
  return true;
}

TempVarRecord** TempCacheHead(TYantCompiler* c, bool frameTemp, int64_t code) {
  uint64_t row = 0, index = 0;
  if (!TempCachePlace(code, &row, &index)) return nullptr;
  static_assert(sizeof(c->LocalTempCache) == kCacheRows * kCacheIndexes * sizeof(TempVarRecord*));
  static_assert(sizeof(c->LocalTempCacheUsed) * 8 >= kCacheRows * kCacheIndexes);
  if (!frameTemp) return &c->StaticTempCache[row][index];
  // Every write of a frame entry goes through the head handed out here:
  // the clear empties only the entries marked.
  const uint64_t k = row * kCacheIndexes + index;
  c->LocalTempCacheUsed[k / 64] |= uint64_t{1} << (k % 64);
  return &c->LocalTempCache[row][index];
}

void CacheTemporary(TYantCompiler* c, TempVarRecord* t) {
  if (!IsTempRecord(t) || t->pinned == 1) return;
  if (t->statementNew == 1) {  // a new's object temporary goes back to its own list
    FunctionState& s = c->Context->Lowering->FunctionState;
    t->nextFree = s.NewTempCache;
    s.NewTempCache = t;
    t->inUse = 0;
    return;
  }
  TempVarRecord** head = TempCacheHead(c, t->isFrameTemp == 1, t->allocType);
  if (head == nullptr) return;
  t->nextFree = *head;
  *head = t;
  t->inUse = 0;
}

void ReleaseTemporary(TYantCompiler* c, TempVarRecord* t) {
  if (!IsTempRecord(t)) return;
  if (t->pinned == 1) return;
  if (NativeForm(c) && t->isFrameTemp == 1) {
    if (InFunction(c) && !OnFunctionTemps(c, t)) return;  // another function's record
    if (t->inUse == 1) {
      t->inUse = 0;
      t->nextFree = c->ReleasedTemps;
      c->ReleasedTemps = t;
    }
    return;
  }
  if (t->inUse == 1) CacheTemporary(c, t);
}

void RecycleStatementTemps(TYantCompiler* c) {
  TempVarRecord* t = c->ReleasedTemps;
  c->ReleasedTemps = nullptr;
  while (IsTempRecord(t)) {
    TempVarRecord* next = t->nextFree;
    CacheTemporary(c, t);
    t = next;
  }
  for (uint64_t i = 0; i < c->StmtTempCount; ++i) {
    TempVarRecord* e = c->StmtTemps[i];
    if (IsTempRecord(e) && e->inUse == 1) {
      e->inUse = 0;
      CacheTemporary(c, e);
    }
  }
  c->StmtTempCount = 0;
}

bool NoteStatementTemp(TYantCompiler* c, TempVarRecord* t) {
  for (uint64_t i = 0; i < c->StmtTempCount; ++i) {
    if (c->StmtTemps[i] == t) return true;
  }
  if (c->StmtTempCount >= kStmtTempCapacity) return false;
  if (c->StmtTemps == nullptr) {
    c->StmtTemps = static_cast<TempVarRecord**>(AllocS(static_cast<int64_t>(kStmtTempCapacity * sizeof(TempVarRecord*))));
    if (c->StmtTemps == nullptr) return false;
  }
  c->StmtTemps[c->StmtTempCount++] = t;
  return true;
}

void ResetStatementTemps(TYantCompiler* c) {
  c->ReleasedTemps = nullptr;
  c->StmtTempCount = 0;
}

void ClearLocalTempCache(TYantCompiler* c) {
  for (uint64_t w = 0; w < sizeof c->LocalTempCacheUsed / sizeof c->LocalTempCacheUsed[0]; ++w) {
    for (uint64_t used = c->LocalTempCacheUsed[w]; used != 0; used &= used - 1) {
      const uint64_t k = w * 64 + static_cast<uint64_t>(__builtin_ctzll(used));
      c->LocalTempCache[k / kCacheIndexes][k % kCacheIndexes] = nullptr;
    }
    c->LocalTempCacheUsed[w] = 0;
  }
  if (c->Context != nullptr && c->Context->Lowering != nullptr) c->Context->Lowering->FunctionState.NewTempCache = nullptr;
}

}  // namespace zav
