// The library's process-wide services: trace, clocks, sleeps, page blocks,
// the bSpin release, generation tests and the validation of the socket
// handles that scripts pass in. None takes a lock.
#include <cstdarg>
#include <cstring>

#include "net/net.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/processes.h"
#include "platform/sync.h"
#include "platform/thread_context.h"
#include "platform/threads.h"
#include "platform/base/large_data.h"

namespace zav::net {

// VnTrace prints from level 1 upwards, so the initial 0 keeps the trace silent.
int64_t vn_trace_level = 0;
uint64_t vn_sock_refusals = 0;
char vn_msg_buf[1024] ZAV_LARGE_ZEROED;
// Borrowed, not owned: ApplyBackpressureToListen reads through it on each turn of the loop and
// pauses the listener while the value is non-zero, so the target must outlive its registration.
int64_t* backpressure_ptr = nullptr;

// 0 means the real clock; another value also freezes GetTickMs, and with it the accept window and
// pauses.
int64_t vn_clock_fixed_ms = 0;

int64_t GetMonotonicMs() {
  // A test that must not lean on the machine's pace holds the clock still.
  const int64_t fixed = __atomic_load_n(&vn_clock_fixed_ms, __ATOMIC_RELAXED);
  if (fixed != 0) return fixed;
  PlatformTimespec t{};
  platform_monotonic_now(&t);
  // Fractions of a millisecond are cut off: 5 s and 1999999 ns give 5001.
  return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

int64_t GetTickMs() { return GetMonotonicMs(); }

void SleepMs(int64_t milliseconds) {
  (void)platform_usleep(static_cast<uint32_t>(milliseconds * 1000));
}

int32_t VnTrace(const char* format, ...) {
  if (vn_trace_level < 1) return 0;
  va_list ap;
  va_start(ap, format);
  const int32_t n = platform_vfprintf(platform_stdout, format, ap);
  va_end(ap);
  return n;
}

uint64_t SocketGenMatches(const TN_SOCKET* record, uint64_t expected) {
  // An expected generation of 0 matches without reading the record.
  if (expected == 0) return 1;
  return __atomic_load_n(&record->gen, __ATOMIC_ACQUIRE) == expected ? 1 : 0;
}

// Pure arithmetic on the number, with no memory read: 0x10008 passes, 0x1000c fails the alignment.
bool HandleShaped(uint64_t handle) { return handle >= 0x10000 && handle < (uint64_t{1} << 48) && handle % 8 == 0; }

bool IsSocketRecord(uint64_t handle) {
  // The shape test must come first: it keeps null and small integers from being dereferenced for
  // the tag.
  return HandleShaped(handle) && reinterpret_cast<const TN_SOCKET*>(handle)->tag == kSocketTag;
}

uint64_t CheckSocketHandle(uint64_t handle, const char* caller, const void* thread_context) {
  const bool shaped = HandleShaped(handle);
  if (IsSocketRecord(handle)) return 0;
  const uint64_t n = __atomic_add_fetch(&vn_sock_refusals, 1, __ATOMIC_SEQ_CST);
  // Refusals 1 to 50 are printed, 51 to 999 only counted, then 1000, 2000 and so on are printed,
  // so a script that repeats a bad handle cannot flood the output.
  if (n <= 50 || n % 1000 == 0) {
    uint64_t w0 = 0, w1 = 0;
    // A misshapen handle is not read; its two words are printed as 0.
    if (shaped) {
      w0 = reinterpret_cast<const uint64_t*>(handle)[0];
      w1 = reinterpret_cast<const uint64_t*>(handle)[1];
    }
    uint64_t line = 0, file = 0;
    if (thread_context != nullptr) {
      const auto* tc = static_cast<const ThreadContext*>(thread_context);
      line = tc->SourceLine;
      file = tc->CurFI;
    }
    (void)platform_fprintf(platform_stdout,
                           "[VN-SOCK] %s: refused a non-socket handle 0x%lx (words 0x%lx 0x%lx) tid %d, ZAV "
                           "line marker %lu file index %lu (#%d)\n",
                           caller, handle, w0, w1, static_cast<int>(platform_thread_tid()), line, file,
                           static_cast<int>(n));
    (void)platform_fflush(platform_stdout);
  }
  return 1;
}

void* VnPgMemoryAlloc(int64_t pages) {
  // Three pages ask for 12288 bytes. VnPgMemoryFree picks its road by free_buf alone, so the host
  // must supply alloc_buf and free_buf together or neither.
  const uint64_t bytes = static_cast<uint64_t>(pages) * 4096;
  return g_VnHost.alloc_buf != nullptr ? g_VnHost.alloc_buf(bytes) : platform_malloc(bytes);
}

uint64_t VnPgMemoryFree(void* pointer) {
  if (pointer == nullptr) return 0;
  if (g_VnHost.free_buf != nullptr) {
    // The host's blocks are expected on page boundaries; another pointer is reported and left
    // unfreed, and the 1 tells the caller so.
    if (reinterpret_cast<uint64_t>(pointer) % 4096 != 0) {
      (void)platform_fprintf(platform_stdout, "PgMemoryFree: SKIP non-page-aligned ptr=%p\n", pointer);
      (void)platform_fflush(platform_stdout);
      return 1;
    }
    (void)g_VnHost.free_buf(pointer);
    return 0;
  }
  platform_free(pointer);
  return 0;
}

uint32_t VnThreadId() { return static_cast<uint32_t>(platform_thread_tid()); }

int32_t VnPrintMsgBuf(uint64_t) { return platform_fprintf(platform_stderr, "%s", vn_msg_buf); }

void* VnGetCurExec() {
  void* exec = nullptr;
  (void)g_VnHost.GetCurExec(&exec);
  return exec;
}

uint64_t VnStrLen(const char* text) { return std::strlen(text); }

void* VnMemCpy(void* destination, const void* source, uint64_t count) {
  return std::memcpy(destination, source, count);
}

int32_t V_Network_SetBackpressurePtr(int64_t* pointer) {
  backpressure_ptr = pointer;
  // The arguments are evaluated before VnTrace tests its level, so a non-null pointer must be
  // readable even with the trace off.
  return VnTrace("V_Network_SetBackpressurePtr: ptr=%p initial *ptr=%d\n", static_cast<void*>(pointer),
                 pointer != nullptr ? static_cast<int>(*pointer) : -1);
}

}  // namespace zav::net
