// The lock built-ins of objects, variants and arrays: each lock is bit 62 of
// a word of the value (the RefNum word of the object's table entry, the
// variant's type word, the reference word of the array's header), set by a
// compare-and-swap and cleared by an atomic AND. A lock call spins up to
// its timeout (20000 attempts per unit, at least one retry) with the spin-
// wait hint between attempts; the object and array attempts hold the
// executive semaphore for one attempt at a time. The locks are advisory:
// no owner, no nesting.
#include "exec/detail/array_internal.h"
#include "exec/detail/late_binding_internal.h"

namespace zav {
namespace {

using exec::IntResult;

constexpr uint64_t kLockBit = uint64_t{1} << 62;
constexpr uint64_t kAttemptsPerUnit = 20000;

// The attempt limit of a timeout variable: its low 32 bits, signed.
uint64_t AttemptLimit(const uint64_t* args, int i) {
  const auto t = static_cast<int32_t>(LoadWordAt(reinterpret_cast<const void*>(args[i])));
  return t <= 0 ? 1 : static_cast<uint64_t>(t) * kAttemptsPerUnit;
}

bool TrySetBit(uint64_t* word) {
  const uint64_t w = __atomic_load_n(word, __ATOMIC_SEQ_CST);
  if ((w & kLockBit) != 0) return false;
  return __sync_bool_compare_and_swap(word, w, w | kLockBit);
}

void ClearBit(uint64_t* word) { __sync_and_and_fetch(word, ~kLockBit); }

// Makes up to limit + 1 attempts.
template <typename Attempt>
bool Spin(uint64_t limit, Attempt attempt) {
  for (uint64_t i = 0;; ++i) {
    if (attempt()) return true;
    if (i >= limit) return false;
    platform_cpu_relax(0);
  }
}

uint64_t VariantObjectBody(const Variant* v) {
  if (v == nullptr || VariantTypeCode(v) != kTypeObject) return 0;
  const uint64_t body = v->value;
  if (body == 0 || (body & 7) != 0 || body < kPlausibleAddressMin) return 0;
  return body;
}

bool IsArrayVariant(const Variant* v) {
  return v != nullptr && VariantTypeCode(v) == kTypeArray && v->value != 0;
}

// With the executive semaphore held. A table word that is not a header
// (an empty slot, a free-list link) gives none.
VarrayHeader* VariantArrayHeader(TScriptExec* exec, const Variant* v) {
  if (!IsArrayVariant(v) || exec->VarrayTbl == 0) return nullptr;
  const uint64_t word = exec::ArrTableWord(exec, v->value - 1);
  return VarrayHdrIsPointer(word) != 0 ? exec::Hdr(word) : nullptr;
}

// The RefNum word of the object's entry (executive semaphore held), or null.
uint64_t* ObjectLockWord(TScriptExec* exec, uint64_t body) {
  const uint64_t number = *reinterpret_cast<const uint64_t*>(body);
  if (exec->ObjTable == nullptr || number < kFirstCountedObject ||
      number > exec->ObjBytesCommitted / sizeof(ObjEntry))
    return nullptr;
  ObjEntry* entry = exec->GetObject(number - 1);
  return entry != nullptr ? &entry->RefNum : nullptr;
}

// One attempt under the executive semaphore on the word that pick finds.
template <typename Pick>
bool LockedAttempt(TScriptExec* exec, Pick pick, bool set) {
  const ExecSemScope scope = ExecSemEnter(exec, false, false);
  uint64_t* word = pick();
  bool done = false;
  if (word != nullptr) {
    if (set) {
      done = TrySetBit(word);
    } else {
      ClearBit(word);
      done = true;
    }
  }
  ExecSemLeave(exec, scope);
  return done;
}

}  // namespace
}  // namespace zav

using namespace zav;

extern "C" {

int64_t variant_lockWith(const uint64_t* args, ExecFuncTable* table) {
  auto* v = reinterpret_cast<Variant*>(args[0]);
  if (v == nullptr) return IntResult(table, 0);
  const bool taken = Spin(AttemptLimit(args, 1), [&] { return TrySetBit(&v->type); });
  return IntResult(table, taken ? 1 : 0);
}

int64_t variant_unlockWith(const uint64_t* args, ExecFuncTable*) {
  auto* v = reinterpret_cast<Variant*>(args[0]);
  if (v != nullptr) ClearBit(&v->type);
  return 0;
}

int64_t ObjLockWith(const uint64_t* args, ExecFuncTable* table) {
  const uint64_t body = VariantObjectBody(reinterpret_cast<const Variant*>(args[0]));
  TScriptExec* exec = GetCurExec();
  if (body == 0 || exec == nullptr) return IntResult(table, 0);
  const bool taken = Spin(AttemptLimit(args, 1), [&] {
    return LockedAttempt(exec, [&] { return ObjectLockWord(exec, body); }, true);
  });
  return IntResult(table, taken ? 1 : 0);
}

int64_t ObjUnlockWith(const uint64_t* args, ExecFuncTable*) {
  const uint64_t body = VariantObjectBody(reinterpret_cast<const Variant*>(args[0]));
  TScriptExec* exec = GetCurExec();
  if (body == 0 || exec == nullptr) return 0;
  LockedAttempt(exec, [&] { return ObjectLockWord(exec, body); }, false);
  return 0;
}

int64_t array_lockWith(const uint64_t* args, ExecFuncTable* table) {
  const auto* v = reinterpret_cast<const Variant*>(args[0]);
  TScriptExec* exec = GetCurExec();
  if (!IsArrayVariant(v) || exec == nullptr) return IntResult(table, 0);
  const bool taken = Spin(AttemptLimit(args, 1), [&] {
    return LockedAttempt(
        exec,
        [&]() -> uint64_t* {
          VarrayHeader* h = VariantArrayHeader(exec, v);
          return h != nullptr ? &h->RefNum : nullptr;
        },
        true);
  });
  return IntResult(table, taken ? 1 : 0);
}

int64_t array_unlockWith(const uint64_t* args, ExecFuncTable*) {
  const auto* v = reinterpret_cast<const Variant*>(args[0]);
  TScriptExec* exec = GetCurExec();
  if (!IsArrayVariant(v) || exec == nullptr) return 0;
  LockedAttempt(
      exec,
      [&]() -> uint64_t* {
        VarrayHeader* h = VariantArrayHeader(exec, v);
        return h != nullptr ? &h->RefNum : nullptr;
      },
      false);
  return 0;
}

}  // extern "C"
