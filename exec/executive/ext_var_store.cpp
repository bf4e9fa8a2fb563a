// The external variables of the default form. SetExtVar hands the address
// of a changed variable's slot to the store routine of the owner of
// external variables; GetExtVar hands the slot of a variable about to be
// read to the getter of the variable's cell in the external-variable table
// (cell n - 1 for the variable numbered n in the slot's first word). The
// routine and table words are read and written atomically, so that a
// registration may race with running script code.
#include "exec/detail/exec_internal.h"

namespace zav {
namespace {

ExtVarStoreFn g_ExtVarStore = nullptr;
const ExtVarCell* g_ExtVarCells = nullptr;
uint64_t g_ExtVarCellCount = 0;

// The routine in word `word` of the slot's cell, or null: no table, a
// number outside it, or an empty word.
ExtVarRoutine CellRoutine(uint64_t slot, int64_t word) {
  if (slot == 0) return nullptr;
  const ExtVarCell* cells = __atomic_load_n(&g_ExtVarCells, __ATOMIC_ACQUIRE);
  const uint64_t count = __atomic_load_n(&g_ExtVarCellCount, __ATOMIC_ACQUIRE);
  const uint64_t n = *reinterpret_cast<const uint64_t*>(slot);
  if (cells == nullptr || n == 0 || n > count) return nullptr;
  return word == 1 ? cells[n - 1].getter : cells[n - 1].second;
}

}  // namespace

void SetExtVarStore(ExtVarStoreFn store) { __atomic_store_n(&g_ExtVarStore, store, __ATOMIC_RELEASE); }

void SetExtVarTable(const ExtVarCell* cells, uint64_t count) {
  __atomic_store_n(&g_ExtVarCellCount, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&g_ExtVarCells, cells, __ATOMIC_RELEASE);
  __atomic_store_n(&g_ExtVarCellCount, cells != nullptr ? count : 0, __ATOMIC_RELEASE);
}

}  // namespace zav

extern "C" int64_t SetExtVarWith(uint64_t slot) {
  const zav::ExtVarStoreFn store = __atomic_load_n(&zav::g_ExtVarStore, __ATOMIC_ACQUIRE);
  if (store == nullptr || slot == 0) return 0;
  return store(slot);
}

// Without a routine the slot keeps what it holds and the result is 0.
extern "C" int64_t GetExtVarWith(uint64_t slot) {
  const zav::ExtVarRoutine getter = zav::CellRoutine(slot, 1);
  return getter != nullptr ? getter(slot) : 0;
}

extern "C" int64_t CallExtVarSecondWith(uint64_t slot) {
  const zav::ExtVarRoutine second = zav::CellRoutine(slot, 2);
  return second != nullptr ? second(slot) : 0;
}
