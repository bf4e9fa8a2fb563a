// The external-variable write-back of the default form: SetExtVar hands the
// address of the changed variable's slot to the store routine of the owner
// of external variables. The routine word is read and written atomically,
// so that a registration may race with running script code.
#include "exec/detail/exec_internal.h"

namespace zav {
namespace {

ExtVarStoreFn g_ExtVarStore = nullptr;

}  // namespace

void SetExtVarStore(ExtVarStoreFn store) { __atomic_store_n(&g_ExtVarStore, store, __ATOMIC_RELEASE); }

}  // namespace zav

extern "C" int64_t SetExtVarWith(uint64_t slot) {
  const zav::ExtVarStoreFn store = __atomic_load_n(&zav::g_ExtVarStore, __ATOMIC_ACQUIRE);
  if (store == nullptr || slot == 0) return 0;
  return store(slot);
}
