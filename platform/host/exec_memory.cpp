// Executable memory for compiled code, page advice and the per-thread
// globals block.
//
// Code memory is never writable and executable at once: a region is mapped
// read-write, the code is copied in, and platform_jit_write_end switches the
// written pages to read-execute with mprotect. x86-64 keeps instruction
// fetch coherent with stores, so the cache flush has nothing to invalidate.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/host.h"
#include "platform/host/jit_placement.h"

namespace {

uint64_t PageSize() {
  long p = sysconf(_SC_PAGESIZE);
  return p > 0 ? static_cast<uint64_t>(p) : 4096;
}

}  // namespace

extern "C" {

void* platform_jit_alloc(uint64_t length) {
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

namespace {

bool Inside(uint64_t start, uint64_t length, uint64_t low, uint64_t high) {
  return start >= low && start < high && length <= high - start;
}

// One try at exactly address; the mapping, or null when the range is taken.
void* MapAt(uint64_t address, uint64_t length) {
  void* p = mmap(reinterpret_cast<void*>(address), length, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (reinterpret_cast<uint64_t>(p) != address) {  // a kernel without NOREPLACE
    munmap(p, length);
    return nullptr;
  }
  return p;
}

constexpr uint64_t kLowestPlace = 64 << 10;     // below: the kernel's mmap_min_addr

// A hex number at p (which moves past it); false when there is none.
bool Hex(const char*& p, const char* end, uint64_t* value) {
  const char* start = p;
  uint64_t v = 0;
  for (; p < end; ++p) {
    const char c = *p;
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) break;
    if (v >> 60 != 0) return false;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  *value = v;
  return p != start;
}

// Whether the line [p, end) names the main thread's stack.
bool IsStack(const char* p, const char* end) {
  static constexpr char kStack[] = "[stack]";
  constexpr uint64_t n = sizeof kStack - 1;
  while (end > p && (end[-1] == ' ' || end[-1] == '\r')) --end;
  if (static_cast<uint64_t>(end - p) < n) return false;
  for (uint64_t i = 0; i < n; ++i)
    if (end[-static_cast<int64_t>(n) + static_cast<int64_t>(i)] != kStack[i]) return false;
  return true;
}

// Keeps the places sorted by their distance from the hint, the nearest
// capacity of them; a place already held is not held twice.
void Offer(uint64_t place, uint64_t hint, uint64_t* places, uint64_t* count, uint64_t capacity) {
  auto distance = [hint](uint64_t a) { return a > hint ? a - hint : hint - a; };
  uint64_t at = *count;
  for (uint64_t i = 0; i < *count; ++i) {
    if (places[i] == place) return;
    if (distance(place) < distance(places[i])) {
      at = i;
      break;
    }
  }
  if (at >= capacity) return;
  const uint64_t last = *count < capacity ? *count : capacity - 1;
  for (uint64_t i = last; i > at; --i) places[i] = places[i - 1];
  places[at] = place;
  if (*count < capacity) ++*count;
}

// The places of one free gap [start, end) for the mapping.
void OfferGap(uint64_t start, uint64_t end, uint64_t length, uint64_t low, uint64_t high, uint64_t hint, uint64_t page,
              uint64_t* places, uint64_t* count, uint64_t capacity) {
  if (start < low) start = low;
  if (end > high) end = high;
  if (end <= start) return;
  start = (start + page - 1) & ~(page - 1);
  end &= ~(page - 1);
  if (end <= start || end - start < length) return;
  const uint64_t last = end - length;
  const uint64_t nearest = hint < start ? start : hint > last ? last : hint & ~(page - 1);
  Offer(nearest, hint, places, count, capacity);
  Offer(start, hint, places, count, capacity);
  Offer(last, hint, places, count, capacity);
}

// The whole of /proc/self/maps in a buffer of the C allocator (null when
// it cannot be read); its size in *size.
char* ReadMaps(uint64_t* size) {
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  constexpr uint64_t kMost = uint64_t{64} << 20;
  uint64_t capacity = 64 << 10, used = 0;
  char* text = static_cast<char*>(malloc(capacity));
  while (text != nullptr) {
    if (used == capacity) {
      char* more = capacity < kMost ? static_cast<char*>(realloc(text, 2 * capacity)) : nullptr;
      if (more == nullptr) break;  // what was read is still a map, short of its highest lines
      text = more;
      capacity *= 2;
    }
    const ssize_t n = read(fd, text + used, capacity - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<uint64_t>(n);
  }
  close(fd);
  *size = used;
  return text;
}

// How far below its mapping the main stack may grow: its limit (at most
// 4 GiB, an unlimited one taken as that), and the guard gap the kernel
// keeps below it.
uint64_t StackRoom() {
  constexpr uint64_t kMost = uint64_t{4} << 30;
  uint64_t limit = uint64_t{8} << 20;
  struct rlimit r;
  if (getrlimit(RLIMIT_STACK, &r) == 0)
    limit = r.rlim_cur == RLIM_INFINITY || r.rlim_cur > kMost ? kMost : static_cast<uint64_t>(r.rlim_cur);
  return limit + (uint64_t{1} << 20);
}

}  // namespace

}  // extern "C"

namespace zav {

uint64_t JitPlacesInMaps(const char* text, uint64_t size, uint64_t length, uint64_t low, uint64_t high,
                         uint64_t hint, uint64_t page, uint64_t stackRoom, uint64_t* places, uint64_t capacity) {
  if (text == nullptr || length == 0 || capacity == 0 || page == 0 || (page & (page - 1)) != 0) return 0;
  if (low < kLowestPlace) low = kLowestPlace;
  if (high <= low) return 0;
  uint64_t count = 0, free_from = 0;
  const char* p = text;
  const char* const end = text + size;
  while (p < end) {
    const char* line_end = p;
    while (line_end < end && *line_end != '\n') ++line_end;
    uint64_t start = 0, stop = 0;
    const char* q = p;
    if (!Hex(q, line_end, &start) || q >= line_end || *q++ != '-' || !Hex(q, line_end, &stop) || stop < start ||
        start < free_from)
      return 0;
    uint64_t taken_from = start;
    if (IsStack(q, line_end)) taken_from = start > free_from + stackRoom ? start - stackRoom : free_from;
    OfferGap(free_from, taken_from, length, low, high, hint, page, places, &count, capacity);
    free_from = stop;
    p = line_end < end ? line_end + 1 : end;
  }
  OfferGap(free_from, ~uint64_t{0}, length, low, high, hint, page, places, &count, capacity);
  return count;
}

}  // namespace zav

extern "C" {

// The kernel takes the hint when the range is free. Otherwise the mapping
// goes into the free gap of the window nearest the hint, read from the map
// of the address space (another thread may map there first: then the next
// nearest); where that map cannot be read, or none of its places can be
// had, candidates step away from the hint on both sides, 64 MiB apart,
// until the window is left on both sides.
void* platform_jit_alloc_within(uint64_t length, uint64_t low, uint64_t high, uint64_t hint) {
  const uint64_t page = PageSize();
  length = (length + page - 1) & ~(page - 1);
  if (length == 0 || high <= low || length > high - low) {
    errno = ENOMEM;
    return nullptr;
  }
  low = (low + page - 1) & ~(page - 1);
  hint &= ~(page - 1);
  if (hint < low) hint = low;
  if (hint > high - length) hint = (high - length) & ~(page - 1);
  void* p = mmap(reinterpret_cast<void*>(hint), length, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED) {
    if (Inside(reinterpret_cast<uint64_t>(p), length, low, high)) return p;
    munmap(p, length);
  }
  uint64_t size = 0;
  if (char* maps = ReadMaps(&size)) {
    uint64_t places[zav::kJitPlacesMost];
    const uint64_t n = zav::JitPlacesInMaps(maps, size, length, low, high, hint, page, StackRoom(), places,
                                              zav::kJitPlacesMost);
    free(maps);
    for (uint64_t i = 0; i < n; ++i) {
      if (void* q = MapAt(places[i], length)) return q;
    }
  }
  constexpr uint64_t kStep = 64ull << 20;
  for (uint64_t d = kStep;; d += kStep) {
    bool any = false;
    if (hint <= high - length && d <= high - length - hint) {
      any = true;
      if (void* q = MapAt(hint + d, length)) return q;
    }
    if (hint >= low && d <= hint - low) {
      any = true;
      if (void* q = MapAt(hint - d, length)) return q;
    }
    if (!any) break;
  }
  errno = ENOMEM;
  return nullptr;
}

// Regions come from platform_jit_alloc writable; there is no per-thread
// protection to lift.
void platform_jit_write_begin() {}

// Seals the pages that hold [address, address + length) read-execute. Other
// threads may run the code as soon as this returns.
int platform_jit_write_end(void* address, uint64_t length) {
  if (length == 0) return 0;
  uint64_t page = PageSize();
  uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(address) + length + page - 1) & ~(page - 1);
  if (mprotect(reinterpret_cast<void*>(start), end - start, PROT_READ | PROT_EXEC) != 0) return -1;
  platform_icache_flush(address, length);
  return 0;
}

void platform_icache_flush(void* address, uint64_t length) {
  if (length == 0) return;
  char* p = static_cast<char*>(address);
  __builtin___clear_cache(p, p + length);
}

int64_t platform_jit_free(void* address, uint64_t length) {
  if (address == nullptr || length == 0) return 0;
  return munmap(address, length);
}

int64_t platform_madvise(void* address, uint64_t length, int64_t advice) {
  int host;
  switch (advice) {
    case 0: host = MADV_NORMAL; break;
    case 1: host = MADV_RANDOM; break;
    case 2: host = MADV_SEQUENTIAL; break;
    case 3: host = MADV_WILLNEED; break;
    case 4: host = MADV_DONTNEED; break;
    case 8: host = MADV_FREE; break;
    case 21: host = MADV_PAGEOUT; break;
    default:
      errno = EINVAL;
      return -1;
  }
  return madvise(address, length, host);
}

void platform_advise_large_pages(void* address, uint64_t length, int large) {
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
  constexpr uint64_t kPiece = uint64_t{2} << 20;
  const auto at = reinterpret_cast<uint64_t>(address);
  const uint64_t start = (at + kPiece - 1) & ~(kPiece - 1);
  const uint64_t end = (at + length) & ~(kPiece - 1);
  if (address == nullptr || end <= start) return;
  (void)madvise(reinterpret_cast<void*>(start), end - start, large != 0 ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#else
  (void)address;
  (void)length;
  (void)large;
#endif
}

void platform_prefault_write(void* address, uint64_t length) {
#ifdef MADV_POPULATE_WRITE
  constexpr uint64_t kPage = 4096;
  const auto at = reinterpret_cast<uint64_t>(address);
  const uint64_t start = at & ~(kPage - 1);
  const uint64_t end = (at + length + kPage - 1) & ~(kPage - 1);
  if (address == nullptr || length == 0) return;
  (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)address;
  (void)length;
#endif
}

uint64_t platform_thread_globals() { return zav::platform_current_tc()->ExecTable; }

}  // extern "C"
