// The native block scope tables: block externs, function-local structures,
// retired locals and the innermost-block test, all keyed to the native
// block depth that the brace handlers keep.
//
// The two growable arrays live on the C heap and double when full. A
// growth that cannot get memory ends the process: a lost entry would leave
// a name visible outside its block, and the parse must not go on so.
#include "frontend/detail/decl_internal.h"
#include "frontend/front_context.h"
#include "platform/platform.h"

namespace zav {

namespace {

// These are the sizes of the first growth. Later growths double them, so the extern table goes
// 256, 512, 1024 and the retired one 64, 128, 256.
constexpr int64_t kFirstExternCapacity = 256;
constexpr int64_t kFirstRetiredCapacity = 64;

// A new array of twice the capacity (or first) with the used entries
// copied; the old one released.
template <typename T>
void Grow(T*& array, int64_t& capacity, int64_t used, int64_t first, const char* table) {
  // Doubling a capacity of 0 would stay 0, so a table that has never grown takes its first size
  // here.
  const int64_t wanted = capacity == 0 ? first : capacity * 2;
  auto* grown = static_cast<T*>(platform_malloc(static_cast<uint64_t>(wanted) * sizeof(T)));
  if (grown == nullptr) {
    platform_fprintf(platform_stderr, "[FRONTEND] no memory to grow the %s table to %ld entries\n",
                     table, static_cast<long>(wanted));
    platform_exit(70);
  }
  // The copy must finish before the old array is released. On the first growth used is 0 and array
  // is null, so both steps do nothing.
  for (int64_t i = 0; i < used; ++i) grown[i] = array[i];
  if (array != nullptr) platform_free(array);
  array = grown;
  capacity = wanted;
}

}  // namespace

// Releases both arrays and every copied name, then puts a default table in place, so counts,
// capacities and block depth start over together. The variable, function and class records that
// the entries point to are left alone.
void ResetNativeScopes(FrontEndContext& fx) {
  NativeScopeTables& t = fx.NativeScopes;
  if (t.externs != nullptr) platform_free(t.externs);
  if (t.retired != nullptr) platform_free(t.retired);
  // The names are the copies RegisterLocalStruct made. The loop covers every entry, also those
  // whose owner was cleared when their block closed, and must run before the assignment below
  // drops the pointers.
  for (int64_t i = 0; i < t.localStructCount; ++i) FreeBlock(t.localStructs[i].sourceName);
  t = NativeScopeTables{};
}

// ---- Block externs ------------------------------------------------------------------

void RegisterBlockExtern(TPardex* p, VarRecord* var, int64_t level) {
  NativeScopeTables& t = p->frontContext->NativeScopes;
  if (var == nullptr) return;
  // Growth comes before the write, so the slot at externCount exists when the entry is stored.
  if (t.externCount == t.externCapacity) {
    Grow(t.externs, t.externCapacity, t.externCount, kFirstExternCapacity, "block extern");
  }
  t.externs[t.externCount++] = BlockExternEntry{var, level};
}

// Drops every entry of the record by compacting the array in place. The write position never
// passes the read position, so order is kept: entries A, B, A, C without A become B, C with a
// count of 2.
void ForgetBlockExtern(TPardex* p, const VarRecord* var) {
  NativeScopeTables& t = p->frontContext->NativeScopes;
  int64_t kept = 0;
  for (int64_t i = 0; i < t.externCount; ++i) {
    if (t.externs[i].record != var) t.externs[kept++] = t.externs[i];
  }
  t.externCount = kept;
}

// Run this after nativeBlockDepth has been lowered, as it compares against the depth now in force.
// At depth 1 an entry of level 2 becomes -1 and one of level 1 stays. The entry is marked, not
// removed, because IsHiddenBlockExtern takes a record without an entry as visible.
void ForgetDeeperScopes(TPardex* p) {
  NativeScopeTables& t = p->frontContext->NativeScopes;
  for (int64_t i = 0; i < t.externCount; ++i) {
    if (t.externs[i].level > t.nativeBlockDepth) t.externs[i].level = -1;
  }
}

// The first entry of the record decides, and a record that was never registered answers 0. The
// global lookup passes over records that answer 1 and goes on to the next of that name.
int64_t IsHiddenBlockExtern(TPardex* p, const VarRecord* var) {
  const NativeScopeTables& t = p->frontContext->NativeScopes;
  for (int64_t i = 0; i < t.externCount; ++i) {
    if (t.externs[i].record == var) return t.externs[i].level < 0 ? 1 : 0;
  }
  return 0;
}

// The result is an index into externs, so 0 is a hit and -1 means none. ForgetBlockExtern moves
// entries down, so an index must not be kept across a call to it.
int64_t FindHiddenBlockExtern(TPardex* p, const char* name) {
  const NativeScopeTables& t = p->frontContext->NativeScopes;
  for (int64_t i = 0; i < t.externCount; ++i) {
    if (t.externs[i].level < 0 && decl::NameEquals(t.externs[i].record->name, name)) return i;
  }
  return -1;
}

// ---- Function-local structures ------------------------------------------------------

int64_t RegisterLocalStruct(TPardex* p, int64_t level, FuncRecord* owner, const char* sourceName,
                            ClassRecord* record) {
  NativeScopeTables& t = p->frontContext->NativeScopes;
  // This table does not grow: when it is full nothing is stored, and the caller learns it only
  // from the 0.
  if (t.localStructCount >= kMaxLocalStructs) return 0;
  LocalStructEntry& e = t.localStructs[t.localStructCount++];
  e.level = static_cast<int32_t>(level);
  e.owner = owner;
  e.sourceName = decl::CopyHeapName(sourceName != nullptr ? sourceName : "");
  e.record = record;
  return 1;
}

// Clearing the owner takes the structure out of FindInScopeStack but keeps its entry, so
// LocalStructSourceName can still give the source name of a record whose block has closed. The
// depth must already be lowered.
void ForgetDeeperLocalStructs(TPardex* p) {
  NativeScopeTables& t = p->frontContext->NativeScopes;
  for (int64_t i = 0; i < t.localStructCount; ++i) {
    LocalStructEntry& e = t.localStructs[i];
    if (e.owner != nullptr && e.level > t.nativeBlockDepth) e.owner = nullptr;
  }
}

// Walks from the newest entry back, so a structure of an inner block hides one of the same name
// further out: with S registered at levels 1 and 2, depth 2 gives the second.
ClassRecord* FindInScopeStack(TPardex* p, const FuncRecord* owner, const char* name) {
  const NativeScopeTables& t = p->frontContext->NativeScopes;
  // A null owner has to be refused, because entries of closed blocks have a null owner and could
  // otherwise match it.
  if (owner == nullptr || name == nullptr) return nullptr;
  for (int64_t i = t.localStructCount - 1; i >= 0; --i) {
    const LocalStructEntry& e = t.localStructs[i];
    if (e.owner == owner && e.level <= t.nativeBlockDepth && decl::NameEquals(e.sourceName, name)) {
      return e.record;
    }
  }
  return nullptr;
}

const char* LocalStructSourceName(TPardex* p, const ClassRecord* record) {
  const NativeScopeTables& t = p->frontContext->NativeScopes;
  // Matches on the record alone, whatever the owner or level, and falls back to the record's own
  // name when it was not registered. The text still belongs to the table or the record.
  for (int64_t i = t.localStructCount - 1; i >= 0; --i) {
    if (t.localStructs[i].record == record) return t.localStructs[i].sourceName;
  }
  return record != nullptr ? record->name : nullptr;
}

// ---- Retired locals ----------------------------------------------------------------

void RetireVariable(TPardex* p, VarRecord* var) {
  NativeScopeTables& t = p->frontContext->NativeScopes;
  if (t.retiredCount == t.retiredCapacity) {
    Grow(t.retired, t.retiredCapacity, t.retiredCount, kFirstRetiredCapacity, "retired variable");
  }
  t.retired[t.retiredCount++] = var;
}

// Compares record addresses, not names, so a retired local does not hide a newer local that bears
// the same name.
int64_t IsPointerListed(TPardex* p, const VarRecord* var) {
  const NativeScopeTables& t = p->frontContext->NativeScopes;
  for (int64_t i = 0; i < t.retiredCount; ++i) {
    if (t.retired[i] == var) return 1;
  }
  return 0;
}

// ---- Innermost block ---------------------------------------------------------------

int64_t IsInInnermostBlock(TPardex* p, const VarRecord* list, const VarRecord* var) {
  const NativeScopeTables& t = p->frontContext->NativeScopes;
  const VarRecord* mark = nullptr;
  // Depth 3 reads blockVarMarks[2]. At depth 0, or beyond kMaxBlockDepth, the mark stays null and
  // the whole list counts as innermost.
  if (t.nativeBlockDepth > 0 && t.nativeBlockDepth <= kMaxBlockDepth) {
    mark = t.blockVarMarks[t.nativeBlockDepth - 1];
  }
  for (const VarRecord* v = list; v != nullptr && v != mark; v = v->next) {
    if (v == var) return 1;
  }
  return 0;
}

}  // namespace zav
