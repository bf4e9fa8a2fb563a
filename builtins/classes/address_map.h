// Private to builtins/: a process-wide record of live engine addresses.
//
// Scripts carry engine records as integer handles (tree nodes, events);
// before a handle is followed its address is looked up here, so a value
// that no creation handed out, or one whose record was released, is
// refused without touching memory through it. Each key maps to one word
// (the owner of the record, or 1 where there is none to name).
//
// One open-addressing table per map, of the engine heap, doubled when
// three quarters are taken (removed keys count until the next doubling,
// which drops them). Every operation takes the map's own lock, so maps may
// be used from any thread.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace zav::builtins_detail {

class AddressMap {
 public:
  constexpr AddressMap() = default;
  AddressMap(const AddressMap&) = delete;
  AddressMap& operator=(const AddressMap&) = delete;

  // Records key (not 0) with its word, replacing an earlier word. False
  // when the table could not grow (the key is then not recorded).
  bool Put(uint64_t key, uint64_t word);
  // The word recorded for key, 0 when it is not recorded.
  uint64_t Get(uint64_t key);
  // Forgets key; nothing when it is not recorded.
  void Remove(uint64_t key);

 private:
  struct Slot {
    uint64_t key;   // 0 free, kRemoved a removed key
    uint64_t word;
  };
  static constexpr uint64_t kRemoved = 1;  // no record lies at address 1

  uint64_t FindLocked(uint64_t key) const;  // the slot index, or capacity_ when absent
  bool GrowLocked();

  PlatformMutex lock_{};  // zero-filled: an unlocked plain mutex
  Slot* slots_ = nullptr;
  uint64_t capacity_ = 0;  // a power of two, 0 before the first Put
  uint64_t taken_ = 0;     // live and removed slots
};

}  // namespace zav::builtins_detail
