// A spin lock of one word, and a list that grows by doubling, for the
// executive's small tables that threads share: few entries, found by a scan
// while the lock is held, which is never held across a release of a value
// or a call into script code. The list's room comes from the S heap, which
// ends the process on a shortage rather than give nothing, so a push under
// the lock never fails. Both are plain aggregates: a zeroed global is an
// unlocked, empty one.
#pragma once

#include <cstdint>
#include <cstring>

#include "exec/threads.h"

namespace zav::exec {

struct SpinWord {
  uint64_t word;
  void Lock() {
    while (__atomic_exchange_n(&word, 1, __ATOMIC_ACQUIRE) != 0) platform_cpu_relax(0);
  }
  void Unlock() { __atomic_store_n(&word, 0, __ATOMIC_RELEASE); }
};

// Changed only under the owner's lock; Count may be read without it (a
// fast test that nothing is there).
template <typename T, uint64_t kFirstRoom = 16>
struct GrowList {
  uint64_t count;
  uint64_t room;
  T* items;

  uint64_t Count() const { return __atomic_load_n(&count, __ATOMIC_RELAXED); }
  T& operator[](uint64_t i) { return items[i]; }
  void Push(const T& item) {
    if (count == room) {
      const uint64_t more = room == 0 ? kFirstRoom : 2 * room;
      auto* grown = static_cast<T*>(AllocS(static_cast<int64_t>(more * sizeof(T))));
      if (items != nullptr) {
        std::memcpy(static_cast<void*>(grown), items, count * sizeof(T));
        FreeS(items);
      }
      items = grown;
      room = more;
    }
    items[count] = item;
    __atomic_store_n(&count, count + 1, __ATOMIC_RELAXED);
  }
  // The last entry takes entry i's place.
  void RemoveAt(uint64_t i) {
    items[i] = items[count - 1];
    __atomic_store_n(&count, count - 1, __ATOMIC_RELAXED);
  }
};

}  // namespace zav::exec
