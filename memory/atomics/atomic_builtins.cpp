// The atomic built-ins of the language in all four widths.
//
// Each __sync_ read-modify-write is a retry loop over its width's
// compare-and-swap; each __atomic_ function forwards to the matching __sync_
// one and drops its memory-order arguments, except the load, which only
// reads. 1- and 2-byte fields go through the sub-word routine on their
// enclosing 32-bit word.
#include <cstring>

#include "memory/atomics.h"
#include "platform/platform.h"

namespace {

// Every operation here comes down to a compare-and-swap that returns the value it found; the swap
// took effect exactly when that value equals the expected one. Arguments arrive as 64-bit words,
// are cut to the field's unsigned type before use, and results go back zero-extended. A
// read-modify-write guesses the old value, computes the new one and tries the swap until the guess
// holds, while a load takes a path of its own that never writes. The exported functions are
// stamped out once per width and listed by name in a table that AtomicBuiltins returns.
template <typename T>
T ValCas(volatile void* p, T expected, T desired) {
  if constexpr (sizeof(T) == 8) {
    return platform_cas64_core(p, expected, desired);
  } else if constexpr (sizeof(T) == 4) {
    return platform_cas32_core(p, expected, desired);
  } else {
    // The mask tells the sub-word routine how wide the field is: 16 bits for a 2-byte T, 8 bits
    // for a 1-byte one. Its result is narrowed so that callers can compare it directly with a T.
    return static_cast<T>(
        platform_cas_subword(p, expected, desired, sizeof(T) == 2 ? 0xFFFFu : 0xFFu));
  }
}

// Copies byte by byte as far as the language is concerned, so p needs no alignment. The copy is
// not atomic: AtomicLoad calls it between enter and leave, and GuessLoad leaves it to the
// compare-and-swap to reject a torn value.
template <typename T>
T PlainLoad(volatile void* p) {
  T v;
  std::memcpy(&v, const_cast<void*>(p), sizeof v);
  return v;
}

// An atomic load that only reads, so a field on a read-only page can be
// loaded. A naturally aligned field, or a 2-byte one inside its 32-bit word,
// is read whole by one load; a field that is not is read under the
// emulation lock of the compare-and-swap cores (or stopped by their strict
// report), as their emulated accesses are.
template <typename T>
T AtomicLoad(volatile void* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  // sizeof(T) is a power of two, so the mask keeps the offset within a natural slot: for a 4-byte
  // T, address 0x1006 gives 6 & 3 = 2 and is not aligned. A 1-byte field has mask 0 and always
  // returns here.
  if ((a & (sizeof(T) - 1)) == 0)
    return __atomic_load_n(static_cast<T*>(const_cast<void*>(p)), __ATOMIC_SEQ_CST);
  // Offsets 0 and 2 have returned above, so only offset 1 gets in. At offset 3 the field's second
  // byte lies in the next word, and one 32-bit load could not cover it.
  if (sizeof(T) == 2 && (a & 3) != 3) {
    const uint32_t word =
        __atomic_load_n(reinterpret_cast<uint32_t*>(a & ~uintptr_t{3}), __ATOMIC_SEQ_CST);
    // The lower address holds the lower bits, so the shift brings the field down and the cast
    // drops what lies above it. With the word 0x44332211 and offset 1, the shift by 8 gives
    // 0x443322 and the result is 0x3322.
    return static_cast<T>(word >> (8 * (a & 3)));
  }
  // Enter and leave must stay paired around the copy, with no return between them. The value is
  // held in v so that it is read before the leave.
  platform_cas_misaligned_enter(p, sizeof(T), __builtin_return_address(0));
  const T v = PlainLoad<T>(p);
  platform_cas_misaligned_leave();
  return v;
}

// The guess a read-modify-write starts from, checked by its
// compare-and-swap: a relaxed load where the field is naturally aligned
// (other threads change it meanwhile), a copy where it is not.
template <typename T>
T GuessLoad(volatile void* p) {
  if ((reinterpret_cast<uintptr_t>(p) & (sizeof(T) - 1)) == 0)
    return __atomic_load_n(static_cast<T*>(const_cast<void*>(p)), __ATOMIC_RELAXED);
  return PlainLoad<T>(p);
}

// The loop every read-modify-write shares: op(old) gives the new value;
// the result is old (fetch first) or the new value (fetch after).
template <typename T, bool kReturnNew, typename Op>
T ReadModifyWrite(volatile void* p, Op op) {
  for (;;) {
    // The guess is read afresh on each turn, since a failed swap means the field no longer holds
    // the old value or the guess was torn. A stale guess costs another turn and is never stored
    // from.
    T old = GuessLoad<T>(p);
    // op can run several times for one call, so it must depend on its argument alone and have no
    // side effects.
    T n = op(old);
    if (ValCas<T>(p, old, n) == old) return kReturnNew ? n : old;
  }
}

// T must be unsigned: sums and differences then wrap at the field's width, and widening to the
// 64-bit result fills with zeros rather than copies of a sign bit.
template <typename T>
struct Atomic {
  static uint64_t ValCompareAndSwap(volatile void* p, uint64_t e, uint64_t n) {
    return ValCas<T>(p, static_cast<T>(e), static_cast<T>(n));
  }
  static uint64_t BoolCompareAndSwap(volatile void* p, uint64_t e, uint64_t n) {
    // e is cut to T on both sides of the test. For a 1-byte field holding 0xFF, e = 0x1FF swaps;
    // compared uncut, 0xFF would differ from 0x1FF and the swap would be reported as failed.
    return ValCas<T>(p, static_cast<T>(e), static_cast<T>(n)) == static_cast<T>(e) ? 1 : 0;
  }
  static uint64_t FetchAndAdd(volatile void* p, uint64_t v) {
    // The sum is formed in 64 bits and cut to T: a 1-byte field holding 250 plus 10 becomes 4, and
    // the call returns 250.
    return ReadModifyWrite<T, false>(p, [v](T o) { return static_cast<T>(o + v); });
  }
  static uint64_t AddAndFetch(volatile void* p, uint64_t v) {
    return ReadModifyWrite<T, true>(p, [v](T o) { return static_cast<T>(o + v); });
  }
  static uint64_t FetchAndSub(volatile void* p, uint64_t v) {
    return ReadModifyWrite<T, false>(p, [v](T o) { return static_cast<T>(o - v); });
  }
  static uint64_t SubAndFetch(volatile void* p, uint64_t v) {
    // Going below zero wraps: a 2-byte field holding 0 minus 1 becomes 0xFFFF, returned as 65535.
    return ReadModifyWrite<T, true>(p, [v](T o) { return static_cast<T>(o - v); });
  }
  static uint64_t OrAndFetch(volatile void* p, uint64_t v) {
    return ReadModifyWrite<T, true>(p, [v](T o) { return static_cast<T>(o | v); });
  }
  static uint64_t AndAndFetch(volatile void* p, uint64_t v) {
    return ReadModifyWrite<T, true>(p, [v](T o) { return static_cast<T>(o & v); });
  }
  static uint64_t LockTestAndSet(volatile void* p, uint64_t v) {
    // The new value ignores the old one, but the loop still needs the old one as the swap's
    // expected value and as the result. The plain stores and lock releases below also come here
    // and discard that result.
    return ReadModifyWrite<T, false>(p, [v](T) { return static_cast<T>(v); });
  }
  // Makes one attempt, without a retry loop. Returns 1 when the swap took effect and leaves
  // expected untouched; otherwise returns 0 with the value found written to expected, so that a
  // caller's own loop can go on from it.
  static uint64_t CompareExchange(volatile void* p, void* expected, uint64_t n) {
    T x;
    // expected is reached by memcpy, here and on failure, so it may be unaligned; just sizeof(T)
    // bytes of it are read or written.
    std::memcpy(&x, expected, sizeof x);
    T o = ValCas<T>(p, x, static_cast<T>(n));
    if (o == x) return 1;
    std::memcpy(expected, &o, sizeof o);
    return 0;
  }
};

}  // namespace

// Defines the exported functions of width W, in bytes, over the unsigned type T of that size. The
// unnamed int64_t parameters keep the built-ins' argument lists intact. A function added here is
// found through the table only if ZAV_ATOMIC_ROWS lists it too.
#define ZAV_ATOMIC_DEFINE(W, T)                                                                 \
  uint64_t zav_sync_val_compare_and_swap_##W(volatile void* p, uint64_t e, uint64_t n) {       \
    return Atomic<T>::ValCompareAndSwap(p, e, n);                                              \
  }                                                                                             \
  uint64_t zav_sync_bool_compare_and_swap_##W(volatile void* p, uint64_t e, uint64_t n) {      \
    return Atomic<T>::BoolCompareAndSwap(p, e, n);                                             \
  }                                                                                             \
  uint64_t zav_sync_fetch_and_add_##W(volatile void* p, uint64_t v) {                          \
    return Atomic<T>::FetchAndAdd(p, v);                                                       \
  }                                                                                             \
  uint64_t zav_sync_add_and_fetch_##W(volatile void* p, uint64_t v) {                          \
    return Atomic<T>::AddAndFetch(p, v);                                                       \
  }                                                                                             \
  uint64_t zav_sync_fetch_and_sub_##W(volatile void* p, uint64_t v) {                          \
    return Atomic<T>::FetchAndSub(p, v);                                                       \
  }                                                                                             \
  uint64_t zav_sync_sub_and_fetch_##W(volatile void* p, uint64_t v) {                          \
    return Atomic<T>::SubAndFetch(p, v);                                                       \
  }                                                                                             \
  uint64_t zav_sync_or_and_fetch_##W(volatile void* p, uint64_t v) {                           \
    return Atomic<T>::OrAndFetch(p, v);                                                        \
  }                                                                                             \
  uint64_t zav_sync_and_and_fetch_##W(volatile void* p, uint64_t v) {                          \
    return Atomic<T>::AndAndFetch(p, v);                                                       \
  }                                                                                             \
  uint64_t zav_sync_lock_test_and_set_##W(volatile void* p, uint64_t v) {                      \
    return Atomic<T>::LockTestAndSet(p, v);                                                    \
  }                                                                                             \
  void zav_sync_lock_release_##W(volatile void* p) { Atomic<T>::LockTestAndSet(p, 0); }        \
  void zav_atomic_store_n_##W(volatile void* p, uint64_t v, int64_t) {                         \
    Atomic<T>::LockTestAndSet(p, v);                                                           \
  }                                                                                             \
  uint64_t zav_atomic_load_n_##W(volatile void* p, int64_t) {                                  \
    return AtomicLoad<T>(p);                                                                   \
  }                                                                                             \
  uint64_t zav_atomic_fetch_add_##W(volatile void* p, uint64_t v, int64_t) {                   \
    return Atomic<T>::FetchAndAdd(p, v);                                                       \
  }                                                                                             \
  uint64_t zav_atomic_add_fetch_##W(volatile void* p, uint64_t v, int64_t) {                   \
    return Atomic<T>::AddAndFetch(p, v);                                                       \
  }                                                                                             \
  uint64_t zav_atomic_or_fetch_##W(volatile void* p, uint64_t v, int64_t) {                    \
    return Atomic<T>::OrAndFetch(p, v);                                                        \
  }                                                                                             \
  uint64_t zav_atomic_and_fetch_##W(volatile void* p, uint64_t v, int64_t) {                   \
    return Atomic<T>::AndAndFetch(p, v);                                                       \
  }                                                                                             \
  uint64_t zav_atomic_exchange_n_##W(volatile void* p, uint64_t v, int64_t) {                  \
    return Atomic<T>::LockTestAndSet(p, v);                                                    \
  }                                                                                             \
  uint64_t zav_atomic_compare_exchange_n_##W(volatile void* p, void* e, uint64_t n, int64_t,   \
                                             int64_t, int64_t) {                               \
    return Atomic<T>::CompareExchange(p, e, n);                                                \
  }

extern "C" {
// Each width must be paired with the type of exactly that many bytes, because the width in a
// function's name is not checked against T.
ZAV_ATOMIC_DEFINE(1, uint8_t)
ZAV_ATOMIC_DEFINE(2, uint16_t)
ZAV_ATOMIC_DEFINE(4, uint32_t)
ZAV_ATOMIC_DEFINE(8, uint64_t)
}

namespace zav {

// Builds the built-in's name and the address of its function from one token: _atomic_load_n with W
// 4 gives "__atomic_load_n_4" and zav_atomic_load_n_4. The address loses its signature, so whoever
// calls through it must cast it back to the one that belongs to the name.
#define ZAV_ATOMIC_ROW(name, W) {"_" #name "_" #W, reinterpret_cast<const void*>(&zav##name##_##W)}
// The names are in alphabetical order within one width, but the table joins four such groups, so
// it is not sorted as a whole.
#define ZAV_ATOMIC_ROWS(W)                                                                      \
  ZAV_ATOMIC_ROW(_atomic_add_fetch, W), ZAV_ATOMIC_ROW(_atomic_and_fetch, W),                   \
  ZAV_ATOMIC_ROW(_atomic_compare_exchange_n, W), ZAV_ATOMIC_ROW(_atomic_exchange_n, W),         \
  ZAV_ATOMIC_ROW(_atomic_fetch_add, W), ZAV_ATOMIC_ROW(_atomic_load_n, W),                      \
  ZAV_ATOMIC_ROW(_atomic_or_fetch, W), ZAV_ATOMIC_ROW(_atomic_store_n, W),                      \
  ZAV_ATOMIC_ROW(_sync_add_and_fetch, W), ZAV_ATOMIC_ROW(_sync_and_and_fetch, W),               \
  ZAV_ATOMIC_ROW(_sync_bool_compare_and_swap, W), ZAV_ATOMIC_ROW(_sync_fetch_and_add, W),       \
  ZAV_ATOMIC_ROW(_sync_fetch_and_sub, W), ZAV_ATOMIC_ROW(_sync_lock_release, W),                \
  ZAV_ATOMIC_ROW(_sync_lock_test_and_set, W), ZAV_ATOMIC_ROW(_sync_or_and_fetch, W),            \
  ZAV_ATOMIC_ROW(_sync_sub_and_fetch, W), ZAV_ATOMIC_ROW(_sync_val_compare_and_swap, W)

// Returns the table and writes its number of rows, 18 for each of the four widths, 72 in all, to
// count, which must not be null. The table is static, so the pointer stays valid and the caller
// must not free it.
const AtomicBuiltin* AtomicBuiltins(uint64_t* count) {
  static const AtomicBuiltin table[] = {ZAV_ATOMIC_ROWS(1), ZAV_ATOMIC_ROWS(2),
                                        ZAV_ATOMIC_ROWS(4), ZAV_ATOMIC_ROWS(8)};
  *count = sizeof table / sizeof table[0];
  return table;
}

}  // namespace zav
