// Executable memory for compiled code: one executable copy of a module's
// code area per (executive, module), recorded in a process-wide table of
// 512 entries under a spin lock.
//
// Code memory is never writable and executable at once: the copy is mapped
// read-write, written, and sealed read-execute before anything runs it. The
// mapping lies within 2 GB of every byte of the image (its data in
// particular), so that code reaches the data with 32-bit displacements.
#include "exec/detail/exec_internal.h"
#include "text/text.h"
#include "platform/base/large_data.h"

namespace zav {
namespace {

ExecCopyEntry g_copies[kExecCopyEntries] ZAV_LARGE_ZEROED;
volatile uint32_t g_copies_lock = 0;
// Every entry in use lies below it (under the lock): a walk reads no more of
// the 16 KB table than was ever taken, so a start touches one of its pages.
uint64_t g_copies_reached = 0;

constexpr uint64_t kReach = uint64_t{1} << 31;

// Ends the process when the host gives no executable memory. The text
// names the host call that refused, as this host makes it: format is one
// of the two below (the bytes, then errno).
constexpr const char* kNoMapping =
    "ZAV: no executable memory for the script code (mmap of %lu bytes within 2 GB of the image refused, "
    "errno %d)\n";
constexpr const char* kNoSeal =
    "ZAV: no executable memory for the script code (mprotect of %lu bytes to read-execute refused, "
    "errno %d)\n";

[[noreturn]] void RefuseExecutableMemory(const char* format, uint64_t bytes) {
  platform_fprintf(platform_stderr, format, static_cast<unsigned long>(bytes),
                   static_cast<int>(*platform_errno_location()));
  platform_fflush(platform_stderr);
  platform_exit(70);
}

// A read-write mapping of length bytes whose every byte lies less than 2 GB
// from every byte of [span_start, span_end).
void* MapNear(uint64_t span_start, uint64_t span_end, uint64_t length) {
  const uint64_t low = span_end > kReach ? span_end - kReach + 1 : 0;
  const uint64_t high = span_start + kReach;
  return platform_jit_alloc_within(length, low, high, span_end + (1 << 20));
}

}  // namespace
}  // namespace zav

using namespace zav;

extern "C" {

ExecCopyEntry* ExecCopyTable() { return g_copies; }

void ExecCopiesLock() {
  while (__atomic_exchange_n(&g_copies_lock, 1, __ATOMIC_ACQUIRE) != 0) {
  }
}

void ExecCopiesUnlock() { __atomic_exchange_n(&g_copies_lock, 0, __ATOMIC_RELEASE); }

// The code area is the image from byte 208 up to its initialised data, or
// the code-size word when the data offset says nothing.
uint64_t MakeExecutableCopy(TScriptExec* owner, uint64_t module, uint64_t image) {
  const uint64_t data_off = ImageWord(image, kImageDataAt);
  const uint64_t length =
      data_off > kImageHeaderBytes ? data_off - kImageHeaderBytes : ImageWord(image, kImageCodeSizeAt);
  if (length == 0) return image + kImageHeaderBytes;
  int64_t page = platform_sysconf(29);
  if (page <= 0) page = 16384;
  const uint64_t p = static_cast<uint64_t>(page);
  const uint64_t map_length = (length + p - 1) / p * p;

  ReleaseExecutableCopies(owner, module, 0);

  uint64_t span_end = image + kImageHeaderBytes + length;
  if (data_off > kImageHeaderBytes) {
    const uint64_t data_end = image + data_off + ImageWord(image, kImageDataSizeAt);
    if (data_end > span_end) span_end = data_end;
  }
  void* code = MapNear(image, span_end, map_length);
  if (code == nullptr) RefuseExecutableMemory(kNoMapping, map_length);
  platform_jit_write_begin();
  CopyBytes(code, reinterpret_cast<const void*>(image + kImageHeaderBytes), length);
  if (platform_jit_write_end(code, length) != 0) {
    const int64_t err = *platform_errno_location();
    platform_jit_free(code, map_length);
    platform_set_errno(static_cast<int>(err));
    RefuseExecutableMemory(kNoSeal, length);
  }

  ExecCopiesLock();
  for (uint64_t i = 0; i < kExecCopyEntries; ++i) {
    ExecCopyEntry& e = g_copies[i];
    if (e.code != 0) continue;
    e.owner = reinterpret_cast<uint64_t>(owner);
    e.module = module;
    e.code = reinterpret_cast<uint64_t>(code);
    e.length = map_length;
    if (i >= g_copies_reached) g_copies_reached = i + 1;
    break;
  }
  ExecCopiesUnlock();
  return reinterpret_cast<uint64_t>(code);
}

void ReleaseExecutableCopies(TScriptExec* owner, uint64_t module, uint64_t all) {
  const auto who = reinterpret_cast<uint64_t>(owner);
  ExecCopiesLock();
  for (uint64_t i = 0; i < g_copies_reached; ++i) {
    ExecCopyEntry& e = g_copies[i];
    if (e.code == 0 || e.owner != who || (all == 0 && e.module != module)) continue;
    platform_jit_free(reinterpret_cast<void*>(e.code), e.length);
    e.code = 0;
    e.length = 0;
    e.owner = 0;
  }
  ExecCopiesUnlock();
}

}  // extern "C"
