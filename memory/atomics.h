// The atomic built-ins of the language and their name table.
#pragma once

#include <cstddef>
#include <cstdint>

// The atomic built-ins, in the widths 1, 2, 4 and 8 bytes. Scripts know them
// as __sync_* and __atomic_* with a width suffix; those bare names are the C
// compiler's own built-ins here, so the C++ functions carry the prefix zav_.
// Fields are given by address; values are cut to the operand's width and
// results are zero-extended. Memory-order arguments and the weak flag are
// accepted and ignored: every operation has the ordering of the
// compare-and-swap under it.
#define ZAV_ATOMIC_DECLARE(W)                                                                   \
  uint64_t zav_sync_val_compare_and_swap_##W(volatile void* p, uint64_t expected,              \
                                             uint64_t desired);                                \
  uint64_t zav_sync_bool_compare_and_swap_##W(volatile void* p, uint64_t expected,             \
                                              uint64_t desired);                               \
  uint64_t zav_sync_fetch_and_add_##W(volatile void* p, uint64_t v);                           \
  uint64_t zav_sync_add_and_fetch_##W(volatile void* p, uint64_t v);                           \
  uint64_t zav_sync_fetch_and_sub_##W(volatile void* p, uint64_t v);                           \
  uint64_t zav_sync_sub_and_fetch_##W(volatile void* p, uint64_t v);                           \
  uint64_t zav_sync_or_and_fetch_##W(volatile void* p, uint64_t v);                            \
  uint64_t zav_sync_and_and_fetch_##W(volatile void* p, uint64_t v);                           \
  uint64_t zav_sync_lock_test_and_set_##W(volatile void* p, uint64_t v);                       \
  void zav_sync_lock_release_##W(volatile void* p);                                            \
  void zav_atomic_store_n_##W(volatile void* p, uint64_t v, int64_t order);                    \
  uint64_t zav_atomic_load_n_##W(volatile void* p, int64_t order);                             \
  uint64_t zav_atomic_fetch_add_##W(volatile void* p, uint64_t v, int64_t order);              \
  uint64_t zav_atomic_add_fetch_##W(volatile void* p, uint64_t v, int64_t order);              \
  uint64_t zav_atomic_or_fetch_##W(volatile void* p, uint64_t v, int64_t order);               \
  uint64_t zav_atomic_and_fetch_##W(volatile void* p, uint64_t v, int64_t order);              \
  uint64_t zav_atomic_exchange_n_##W(volatile void* p, uint64_t v, int64_t order);             \
  uint64_t zav_atomic_compare_exchange_n_##W(volatile void* p, void* expected, uint64_t desired, \
                                             int64_t weak, int64_t success, int64_t failure);

extern "C" {
ZAV_ATOMIC_DECLARE(1)
ZAV_ATOMIC_DECLARE(2)
ZAV_ATOMIC_DECLARE(4)
ZAV_ATOMIC_DECLARE(8)
}

namespace zav {

// One atomic built-in as scripts name it ("__sync_fetch_and_add_4") and
// the function behind it.
struct AtomicBuiltin {
  const char* name;
  const void* entry;
};

// The 72 atomic built-ins, in name order within each width.
const AtomicBuiltin* AtomicBuiltins(uint64_t* count);

}  // namespace zav
