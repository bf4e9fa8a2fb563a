// Offsets to addresses. A direct arena is mapped whole at base; a windowed
// one in windows of 1 GiB, each mapped on the first resolution inside it
// and released again, oldest mapping first, beyond the window budget. A
// block larger than a window lies in a span (the header's span table): its
// windows are mapped and unmapped as one piece, so the block is contiguous.
// Window 0 holds the header; it is mapped with the arena and stays mapped
// until the arena is unmapped.
#include "persist/detail/arena_internal.h"

namespace zav {

namespace {

constexpr uint64_t kWindowOffsetMask = kArenaWindowBytes - 1;
constexpr uint64_t kSpanEntries = 16;

// The windows [start, start + count) of a window's span (or the window
// alone). When several span entries start at the same window, the last one
// in table order gives the count. The span table comes from the file, so
// the extent is kept inside the window tables and always covers the window
// itself: a damaged entry can neither write past the tables nor leave the
// window unmappable.
void SpanExtent(ArenaRecord* record, uint64_t window, uint64_t* start, uint64_t* count) {
  *start = window;
  *count = 1;
  const int64_t s = SpanOfWindow(record, window);
  if (s < 0) return;
  *start = static_cast<uint64_t>(s);
  const auto* h = reinterpret_cast<const ArenaHeader*>(HeaderWindowBase(record));
  for (uint64_t i = 0; i < kSpanEntries; ++i) {
    if (h->spanStart[i] == *start + 1) *count = h->spanWindows[i];
  }
  if (*count < window - *start + 1) *count = window - *start + 1;
  if (*count > record->windowCount - *start) *count = record->windowCount - *start;
}

// True when the windows of the extent are mapped, or unmapped, as one
// piece: a span recorded while some of its windows were mapped one by one
// is then handled window by window instead of as one range.
bool ExtentIsOnePiece(const ArenaRecord* record, uint64_t start, uint64_t count) {
  const uint64_t first = record->windowTable[start];
  for (uint64_t i = 1; i < count; ++i) {
    const uint64_t expected = first == 0 ? 0 : first + i * kArenaWindowBytes;
    if (record->windowTable[start + i] != expected) return false;
  }
  return true;
}

// The windows that map or unmap together with window: its span when the
// span is one piece, else the window alone.
void MappingExtent(ArenaRecord* record, uint64_t window, uint64_t* start, uint64_t* count) {
  SpanExtent(record, window, start, count);
  if (ExtentIsOnePiece(record, *start, *count)) return;
  *start = window;
  *count = 1;
}

// The bytes of the file from window start for count windows, cut at its end.
uint64_t ExtentLength(const ArenaRecord* record, uint64_t start, uint64_t count) {
  if ((start + count) * kArenaWindowBytes > record->size) return record->size - start * kArenaWindowBytes;
  return count * kArenaWindowBytes;
}

}  // namespace

uint64_t ArenaWindowTableBytes(uint64_t windowCount) { return (windowCount * 8 + 4095) / 4096 * 4096; }

uint64_t ArenaOffsetAddr(ArenaRecord* record, uint64_t offset) {
  if (record->windowed == 0) return record->base + offset;
  const uint64_t w = offset >> kArenaWindowShift;
  if (w >= record->windowCount) return 0;
  uint64_t address = __atomic_load_n(&record->windowTable[w], __ATOMIC_ACQUIRE);
  if (address == 0) address = MapWindow(record, w);
  if (address == 0) return 0;
  return address + (offset & kWindowOffsetMask);
}

// A window mapped by another thread meanwhile is found under the lock, so
// each window is mapped once.
uint64_t MapWindow(ArenaRecord* record, uint64_t window) {
  ArenaSpinAcquire(&record->windowLock);
  uint64_t result = record->windowTable[window];
  if (result == 0) {
    uint64_t start = 0;
    uint64_t count = 0;
    MappingExtent(record, window, &start, &count);
    const uint64_t length = ExtentLength(record, start, count);
    const uint64_t mapped =
        platform_map_file_shared(static_cast<int>(record->fd), length, static_cast<int64_t>(start * kArenaWindowBytes));
    if (mapped != 0) {
      record->mapGeneration += 1;
      for (uint64_t i = 0; i < count; ++i) {
        record->windowGenTable[start + i] = record->mapGeneration;
        __atomic_store_n(&record->windowTable[start + i], mapped + i * kArenaWindowBytes, __ATOMIC_RELEASE);
      }
      record->mappedWindows += count;
      result = record->windowTable[window];
    }
  }
  ArenaSpinRelease(&record->windowLock);
  return result;
}

int64_t SpanOfWindow(ArenaRecord* record, uint64_t window) {
  if (window == 0) return -1;
  const auto* h = reinterpret_cast<const ArenaHeader*>(HeaderWindowBase(record));
  if (h == nullptr) return -1;
  for (uint64_t i = 0; i < kSpanEntries; ++i) {
    if (h->spanStart[i] == 0) continue;
    const uint64_t s = h->spanStart[i] - 1;
    if (s <= window && window < s + h->spanWindows[i]) return static_cast<int64_t>(s);
  }
  return -1;
}

uint64_t HeaderWindowBase(ArenaRecord* record) { return record->windowTable[0]; }

// The oldest mapping goes first (the smallest generation; the lowest window
// among equals); window 0 and windows under a live pin are never released.
uint64_t ReleaseWindows(ArenaRecord* record) {
  if (record == nullptr || record->windowed == 0) return 0;
  uint64_t released = 0;
  ArenaSpinAcquire(&record->windowLock);
  while (record->mappedWindows > record->windowBudget) {
    uint64_t victim = 0;
    for (uint64_t w = 1; w < record->windowCount; ++w) {
      if (record->windowTable[w] == 0 || ArenaWindowHasPin(record, w) != 0) continue;
      if (victim == 0 || record->windowGenTable[w] < record->windowGenTable[victim]) victim = w;
    }
    if (victim == 0) break;
    uint64_t start = 0;
    uint64_t count = 0;
    MappingExtent(record, victim, &start, &count);
    (void)platform_page_unmap(record->windowTable[start], ExtentLength(record, start, count));
    for (uint64_t i = 0; i < count; ++i) {
      record->windowTable[start + i] = 0;
      record->windowGenTable[start + i] = 0;
    }
    record->mappedWindows -= count;
    released += count;
  }
  ArenaSpinRelease(&record->windowLock);
  return released;
}

uint64_t MappedWindowCount(ArenaRecord* record) {
  if (record == nullptr) return 0;
  return record->windowed == 0 ? record->windowCount : record->mappedWindows;
}

}  // namespace zav
