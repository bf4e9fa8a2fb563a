// Host services of the memory manager: address reservations, page access
// changes, fork handlers, signal handlers and symbol names.
//
// The page allocator works in 16 KB pages while this host's pages are 4 KB;
// platform_page_reserve therefore maps a little more than it is asked for and
// trims both ends, so that the range it returns starts on the requested
// alignment and ends exactly after the requested length.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/host.h"

extern "C" {

const int32_t PLATFORM_SIGTRAP = SIGTRAP;
const int32_t PLATFORM_SIGUSR2 = SIGUSR2;

namespace {

int HostAccess(int32_t access) {
  int prot = PROT_NONE;
  if (access & PLATFORM_PAGE_READ) prot |= PROT_READ;
  if (access & PLATFORM_PAGE_WRITE) prot |= PROT_WRITE;
  return prot;
}

uint64_t HostPageSize() {
  static const uint64_t size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

uint64_t platform_page_reserve(uint64_t length, uint64_t alignment) {
  uint64_t host = HostPageSize();
  if (alignment < host) alignment = host;
  if (length == 0 || (alignment & (alignment - 1)) != 0) {
    errno = EINVAL;
    return 0;
  }
  uint64_t spare = alignment - host;
  if (length > UINT64_MAX - spare) {
    errno = ENOMEM;
    return 0;
  }
  void* raw = mmap(nullptr, length + spare, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return 0;
  uint64_t start = reinterpret_cast<uint64_t>(raw);
  uint64_t aligned = (start + alignment - 1) & ~(alignment - 1);
  uint64_t head = aligned - start;
  uint64_t tail = spare - head;
  if (head != 0) munmap(raw, head);
  if (tail != 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  return aligned;
}

int platform_page_protect(uint64_t address, uint64_t length, int32_t access) {
  return mprotect(reinterpret_cast<void*>(address), length, HostAccess(access));
}

uint64_t platform_page_map(uint64_t length) {
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? 0 : reinterpret_cast<uint64_t>(p);
}

int platform_page_unmap(uint64_t address, uint64_t length) {
  return munmap(reinterpret_cast<void*>(address), length);
}

int platform_move_pages(uint64_t from, uint64_t to, uint64_t length) {
  const uint64_t host = HostPageSize();
  if (length == 0 || ((from | to | length) & (host - 1)) != 0 || (from < to ? to - from : from - to) < length) {
    errno = EINVAL;
    return -1;
  }
  void* const source = reinterpret_cast<void*>(from);
  void* const target = reinterpret_cast<void*>(to);
  constexpr int kFresh = MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED;
  if (mremap(source, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, target) == MAP_FAILED) {
    const int error = errno;
    // A refused move may already have taken the target's pages away: it
    // gets fresh zero ones back, which is all its owner expects there.
    (void)mmap(target, length, PROT_READ | PROT_WRITE, kFresh, -1, 0);
    errno = error;
    return -1;
  }
  if (mmap(source, length, PROT_READ | PROT_WRITE, kFresh, -1, 0) != MAP_FAILED) return 0;
  // The source cannot be mapped again: its pages go back where they were.
  const int error = errno;
  if (mremap(target, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, source) != MAP_FAILED)
    (void)mmap(target, length, PROT_READ | PROT_WRITE, kFresh, -1, 0);
  errno = error;
  return -1;
}

int platform_pthread_atfork(void (*prepare)(), void (*parent)(), void (*child)()) {
  return pthread_atfork(prepare, parent, child);
}

int platform_signal_handler(int32_t signal_number, void (*handler)(int32_t)) {
  struct sigaction action = {};
  action.sa_handler = reinterpret_cast<void (*)(int)>(handler);
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(signal_number, &action, nullptr);
}

const char* platform_symbol_name(const void* address) {
  Dl_info info = {};
  if (address == nullptr || dladdr(address, &info) == 0) return nullptr;
  return info.dli_sname;
}

}  // extern "C"
