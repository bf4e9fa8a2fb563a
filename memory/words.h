// Words that may lie misaligned: frames and module data pack C-typed values
// without padding, and a string parameter after a one- or two-byte one in
// its frame is not at a multiple of 8. Plain ones are read and written by
// copy; the ones other threads read without a lock are published with
// release and read with acquire order.
#pragma once

#include <cstdint>
#include <cstring>

namespace zav {

inline uint64_t LoadWordAt(const void* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline void StoreWordAt(void* p, uint64_t w) { std::memcpy(p, &w, sizeof w); }

// A word another thread reads or writes meanwhile without a lock or an
// order (a look that a locked step checks again): whole where it is at a
// multiple of 8, by copy otherwise.
inline uint64_t LoadRelaxedAt(const void* p) {
  if (__builtin_expect((reinterpret_cast<uintptr_t>(p) & 7) == 0, 1))
    return __atomic_load_n(static_cast<const uint64_t*>(p), __ATOMIC_RELAXED);
  return LoadWordAt(p);
}
inline void StoreRelaxedAt(void* p, uint64_t w) {
  if (__builtin_expect((reinterpret_cast<uintptr_t>(p) & 7) == 0, 1)) {
    __atomic_store_n(static_cast<uint64_t*>(p), w, __ATOMIC_RELAXED);
    return;
  }
  StoreWordAt(p, w);
}

// A word at a multiple of 8 is one processor atomic. A misaligned one
// cannot be (AArch64 faults on ldar and stlr there): it is copied behind a
// fence of the same order, and its writers serialise on a lock of their own.
inline uint64_t LoadAcquireAt(const void* p) {
  if (__builtin_expect((reinterpret_cast<uintptr_t>(p) & 7) == 0, 1))
    return __atomic_load_n(static_cast<const uint64_t*>(p), __ATOMIC_ACQUIRE);
  const uint64_t w = LoadWordAt(p);
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
  return w;
}
inline void StoreReleaseAt(void* p, uint64_t w) {
  if (__builtin_expect((reinterpret_cast<uintptr_t>(p) & 7) == 0, 1)) {
    __atomic_store_n(static_cast<uint64_t*>(p), w, __ATOMIC_RELEASE);
    return;
  }
  __atomic_thread_fence(__ATOMIC_RELEASE);
  StoreWordAt(p, w);
}

}  // namespace zav
