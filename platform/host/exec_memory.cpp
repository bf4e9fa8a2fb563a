// Executable memory for compiled code, page advice and the per-thread
// globals block.
//
// Code memory is never writable and executable at once: a region is mapped
// read-write, the code is copied in, and platform_jit_write_end switches the
// written pages to read-execute with mprotect. x86-64 keeps instruction
// fetch coherent with stores, so the cache flush has nothing to invalidate.
#include <errno.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/host.h"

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

}  // namespace

// The kernel takes the hint when the range is free; otherwise candidates
// step away from the hint on both sides, 64 MiB apart, until the window is
// left on both sides.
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
