// Small helpers of the memory manager: call chains read from the frame
// records, the stream of its dumps, and the bounds of its own code.
#include <cstdarg>

#include "memory/pages/page_internal.h"

// The linker defines these around the section that ZAV_MM_TEXT names.
extern "C" char __start_zav_mm_text[];
extern "C" char __stop_zav_mm_text[];

namespace zav::mm {

// Each x86-64 frame record is [saved rbp][return address]; the build keeps
// frame pointers everywhere, so the chain of records reaches the callers.
__attribute__((noinline)) uint64_t MmCallChain(uint64_t* out, uint64_t max) {
  const uint64_t* record = static_cast<const uint64_t*>(__builtin_frame_address(0));
  uint64_t stored = 0;
  // Skip this routine's own record: the chain starts with our caller's.
  record = reinterpret_cast<const uint64_t*>(record[0]);
  for (int visited = 0; visited < 16 && stored < max; ++visited) {
    uint64_t at = reinterpret_cast<uint64_t>(record);
    if (at == 0 || (at & 7) != 0) break;
    uint64_t ret = record[1];
    if (ret == 0) break;
    out[stored++] = ret;
    uint64_t next = record[0];
    if (next <= at || next - at > 0x100000) break;
    record = reinterpret_cast<const uint64_t*>(next);
  }
  return stored;
}

int MmErrPrintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = platform_vfprintf(platform_stderr, format, ap);
  va_end(ap);
  platform_fflush(platform_stderr);
  return n;
}

}  // namespace zav::mm

extern "C" void PgCodeRange(uint64_t* start, uint64_t* end) {
  *start = reinterpret_cast<uint64_t>(__start_zav_mm_text);
  *end = reinterpret_cast<uint64_t>(__stop_zav_mm_text);
}
