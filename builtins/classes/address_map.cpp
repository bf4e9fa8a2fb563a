// The record of live engine addresses behind the handle checks of the
// tree nodes and the events (address_map.h).
#include "builtins/classes/address_map.h"

#include "memory/memory.h"

namespace zav::builtins_detail {
namespace {

constexpr uint64_t kFirstCapacity = 64;

// Records are at least 8-byte aligned: the low bits carry nothing.
uint64_t HashOf(uint64_t key, uint64_t capacity) {
  uint64_t x = (key >> 3) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  return x & (capacity - 1);
}

class Locked {
 public:
  explicit Locked(PlatformMutex* m) : m_(m) { (void)platform_pthread_mutex_lock(m_); }  // a plain mutex: cannot fail
  ~Locked() { (void)platform_pthread_mutex_unlock(m_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  PlatformMutex* m_;
};

}  // namespace

uint64_t AddressMap::FindLocked(uint64_t key) const {
  if (capacity_ == 0) return capacity_;
  for (uint64_t i = HashOf(key, capacity_), probes = 0; probes < capacity_; ++probes, i = (i + 1) & (capacity_ - 1)) {
    if (slots_[i].key == key) return i;
    if (slots_[i].key == 0) return capacity_;
  }
  return capacity_;
}

// The live keys move into a table twice as large (or of the first size);
// removed slots are left behind.
bool AddressMap::GrowLocked() {
  const uint64_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
  auto* slots = static_cast<Slot*>(AllocSFill(static_cast<int64_t>(capacity * sizeof(Slot)), 0));
  if (slots == nullptr) return false;
  uint64_t taken = 0;
  for (uint64_t k = 0; k < capacity_; ++k) {
    const Slot& s = slots_[k];
    if (s.key == 0 || s.key == kRemoved) continue;
    uint64_t i = HashOf(s.key, capacity);
    while (slots[i].key != 0) i = (i + 1) & (capacity - 1);
    slots[i] = s;
    ++taken;
  }
  if (slots_ != nullptr) (void)FreeS(slots_);  // a release: nothing to act on
  slots_ = slots;
  capacity_ = capacity;
  taken_ = taken;
  return true;
}

bool AddressMap::Put(uint64_t key, uint64_t word) {
  if (key == 0 || key == kRemoved) return false;
  Locked hold(&lock_);
  const uint64_t at = FindLocked(key);
  if (at != capacity_) {
    slots_[at].word = word;
    return true;
  }
  if ((taken_ + 1) * 4 > capacity_ * 3 && !GrowLocked()) return false;
  uint64_t i = HashOf(key, capacity_);
  while (slots_[i].key != 0 && slots_[i].key != kRemoved) i = (i + 1) & (capacity_ - 1);
  if (slots_[i].key == 0) ++taken_;
  slots_[i] = Slot{key, word};
  return true;
}

uint64_t AddressMap::Get(uint64_t key) {
  if (key == 0 || key == kRemoved) return 0;
  Locked hold(&lock_);
  const uint64_t at = FindLocked(key);
  return at != capacity_ ? slots_[at].word : 0;
}

void AddressMap::Remove(uint64_t key) {
  if (key == 0 || key == kRemoved) return;
  Locked hold(&lock_);
  const uint64_t at = FindLocked(key);
  if (at != capacity_) slots_[at] = Slot{kRemoved, 0};
}

}  // namespace zav::builtins_detail
