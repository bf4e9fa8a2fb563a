// The live-handle set: which addresses are open font handles.
//
// Scripts hold handles as plain integers, so every handle that comes back
// from a script is looked up here before it is used: an integer that no
// open returned, or a handle already closed, is not found. The set is an
// open-addressed table of addresses with linear probing; removed entries
// leave a tombstone until the table is rebuilt on its next growth. The
// caller holds the global font lock.
#include <cstring>

#include "platform/platform.h"
#include "ui/detail/font_internal.h"

namespace zav::ui_detail {

namespace {

const ui_font_face* const kTombstone = reinterpret_cast<const ui_font_face*>(uintptr_t{1});
constexpr uint64_t kFirstCapacity = 64;

uint64_t Hash(const ui_font_face* face, uint64_t mask) {
  // Handles are 16-byte aligned allocations: drop the low bits, then mix.
  uint64_t x = reinterpret_cast<uint64_t>(face) >> 4;
  x *= 0x9E3779B97F4A7C15ull;
  return (x >> 17) & mask;
}

void PutUnchecked(LiveHandleSet& s, const ui_font_face* face) {
  const uint64_t mask = s.capacity - 1;
  uint64_t i = Hash(face, mask);
  while (s.slots[i] != nullptr && s.slots[i] != kTombstone) i = (i + 1) & mask;
  s.slots[i] = face;
}

// Rebuilds the table at a capacity that keeps it at most half occupied.
bool Rebuild(LiveHandleSet& s, uint64_t capacity) {
  auto* fresh = static_cast<const ui_font_face**>(platform_calloc(capacity, sizeof(void*)));
  if (fresh == nullptr) return false;
  const ui_font_face** old = s.slots;
  const uint64_t old_capacity = s.capacity;
  s.slots = fresh;
  s.capacity = capacity;
  s.occupied = s.used;
  for (uint64_t i = 0; i < old_capacity; ++i) {
    if (old[i] != nullptr && old[i] != kTombstone) PutUnchecked(s, old[i]);
  }
  platform_free(old);
  return true;
}

// The slot that holds face, or capacity when it is not in the set.
uint64_t Find(const LiveHandleSet& s, const ui_font_face* face) {
  if (s.capacity == 0) return 0;
  const uint64_t mask = s.capacity - 1;
  uint64_t i = Hash(face, mask);
  for (uint64_t probes = 0; probes < s.capacity; ++probes) {
    if (s.slots[i] == nullptr) break;
    if (s.slots[i] == face) return i;
    i = (i + 1) & mask;
  }
  return s.capacity;
}

}  // namespace

bool LiveInsert(const ui_font_face* face) {
  LiveHandleSet& s = Engine().live;
  if (2 * (s.occupied + 1) > s.capacity) {
    uint64_t capacity = s.capacity == 0 ? kFirstCapacity : s.capacity;
    while (4 * (s.used + 1) > capacity) capacity *= 2;
    if (!Rebuild(s, capacity)) return false;
  }
  PutUnchecked(s, face);
  s.used += 1;
  s.occupied += 1;
  return true;
}

void LiveRemove(const ui_font_face* face) {
  LiveHandleSet& s = Engine().live;
  const uint64_t i = Find(s, face);
  if (i >= s.capacity) return;
  s.slots[i] = kTombstone;
  s.used -= 1;
}

bool LiveContains(const ui_font_face* face) {
  if (face == nullptr || face == kTombstone) return false;
  const LiveHandleSet& s = Engine().live;
  return Find(s, face) < s.capacity;
}

}  // namespace zav::ui_detail
