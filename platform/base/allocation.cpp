// The C allocation wrappers: the C library's allocator, with every block
// filled with 0xA5 when ZAV_MALLOC_POISON starts with '1'.
#include <stdlib.h>

#include "platform/base/base.h"
#include "platform/settings/settings.h"

namespace {

int g_poison = -1;  // -1 unread, then 0 off or 1 on

}  // namespace

extern "C" {

void* platform_malloc(uint64_t size) {
  void* p = malloc(size);
  // Read once by whichever thread comes first (every thread reads the same
  // setting): relaxed loads and stores of the word.
  int poison = __atomic_load_n(&g_poison, __ATOMIC_RELAXED);
  if (poison < 0) {
    poison = zav::platform_detail::EnvMallocPoison();
    __atomic_store_n(&g_poison, poison, __ATOMIC_RELAXED);
  }
  if (p != nullptr && poison == 1) platform_memset(p, 0xA5, size);
  return p;
}

void platform_free(void* pointer) { free(pointer); }

void* platform_calloc(uint64_t count, uint64_t size) { return calloc(count, size); }

void* platform_realloc(void* pointer, uint64_t size) { return realloc(pointer, size); }

}  // extern "C"
