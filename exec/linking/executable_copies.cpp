// Executable memory for compiled code: one executable copy of a module's
// code area per (executive, module), recorded in a process-wide table of
// 512 entries under a spin lock, and past them in chunks of 512 more, so
// that every copy is recorded and unmapped with its module or executive.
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

// The entries past the first 512: each chunk is made when every entry
// before it is taken, linked under the lock and never freed.
struct CopyChunk {
  ExecCopyEntry entries[kExecCopyEntries];
  CopyChunk* next;
};
CopyChunk* g_more_copies = nullptr;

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
constexpr const char* kNoRecord =
    "ZAV: no executable memory for the script code (no memory to record a copy of %lu bytes, errno %d)\n";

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

// Takes the first free entry for the copy (under the lock); false when
// every entry, of the chunks as well, is taken.
bool RecordCopy(uint64_t owner, uint64_t module, uint64_t code, uint64_t length) {
  ExecCopyEntry* entry = nullptr;
  for (uint64_t i = 0; i < kExecCopyEntries && entry == nullptr; ++i) {
    if (g_copies[i].code != 0) continue;
    entry = &g_copies[i];
    if (i >= g_copies_reached) g_copies_reached = i + 1;
  }
  for (CopyChunk* chunk = g_more_copies; chunk != nullptr && entry == nullptr; chunk = chunk->next) {
    for (ExecCopyEntry& e : chunk->entries) {
      if (e.code != 0) continue;
      entry = &e;
      break;
    }
  }
  if (entry == nullptr) return false;
  entry->owner = owner;
  entry->module = module;
  entry->code = code;
  entry->length = length;
  return true;
}

// Unmaps and frees an entry that belongs to owner (and module, unless all).
void ReleaseEntry(ExecCopyEntry& e, uint64_t who, uint64_t module, uint64_t all) {
  if (e.code == 0 || e.owner != who || (all == 0 && e.module != module)) return;
  platform_jit_free(reinterpret_cast<void*>(e.code), e.length);
  e.code = 0;
  e.length = 0;
  e.owner = 0;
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

  const auto who = reinterpret_cast<uint64_t>(owner);
  const auto at = reinterpret_cast<uint64_t>(code);
  ExecCopiesLock();
  bool recorded = RecordCopy(who, module, at, map_length);
  ExecCopiesUnlock();
  while (!recorded) {
    // Every entry is taken: a chunk of more, made outside the lock.
    auto* chunk = static_cast<CopyChunk*>(AllocSFill(sizeof(CopyChunk), 0));
    if (chunk == nullptr) {
      platform_jit_free(code, map_length);
      RefuseExecutableMemory(kNoRecord, map_length);
    }
    g_StrUtil.ZeroMem(chunk, sizeof(CopyChunk));
    ExecCopiesLock();
    chunk->next = g_more_copies;
    g_more_copies = chunk;
    recorded = RecordCopy(who, module, at, map_length);
    ExecCopiesUnlock();
  }
  return reinterpret_cast<uint64_t>(code);
}

void ReleaseExecutableCopies(TScriptExec* owner, uint64_t module, uint64_t all) {
  const auto who = reinterpret_cast<uint64_t>(owner);
  ExecCopiesLock();
  for (uint64_t i = 0; i < g_copies_reached; ++i) ReleaseEntry(g_copies[i], who, module, all);
  for (CopyChunk* chunk = g_more_copies; chunk != nullptr; chunk = chunk->next) {
    for (ExecCopyEntry& e : chunk->entries) ReleaseEntry(e, who, module, all);
  }
  ExecCopiesUnlock();
}

}  // extern "C"
