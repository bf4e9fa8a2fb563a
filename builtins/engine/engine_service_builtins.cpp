// The built-ins over the engine services: named segments, the readers and
// the probe of status segments, the thread's integer slots, the liveness
// and uptime facts, secret random bytes, GUIDs and the hardware
// fingerprint. None raises a script error: a failure is the result value
// each names.
#include <cstring>

#include "builtins/string_args.h"
#include "builtins/engine/engine_services.h"
#include "builtins/text/text_builtins.h"
#include "exec/exec.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

using namespace zav;
using namespace zav::strings;

namespace {

constexpr uint64_t kThreadIntSlots = 16;
constexpr int64_t kSecretRandMost = 4096;
constexpr uint64_t kGuidBytes = 20;
constexpr uint64_t kIdentityPageBytes = 16384;  // the page allocator's unit

// A NUL-terminated copy of a string argument (the empty text for an unset
// or empty string); S heap, freed with FreeS. Null only when the copy
// cannot be had.
char* NameCopy(const StringSlot* s) {
  const uint64_t n = StrEmpty(s) ? 0 : SlotLength(s);
  auto* copy = static_cast<char*>(AllocSFill(static_cast<int64_t>(n + 1), 0));
  if (copy != nullptr && n != 0) CopyBytes(copy, StrText(s), n);
  return copy;
}

void StoreWord(uint64_t* const* args, int i, uint64_t value) {
  if (args[i] != nullptr) *args[i] = value;
}

// A status segment mapped read-only (magic and version checked), or null.
const ShmStatusBlock* MapStatus(const char* name, int32_t pid) {
  char path[kShmPathBytes];
  if (ShmProcessPath(path, name, pid) != 0 || ShmSegmentDirsTrusted(path) == 0) return nullptr;
  const int fd = platform_open(path, PLATFORM_O_RDONLY | PLATFORM_O_NOFOLLOW | PLATFORM_O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  PlatformStatInfo info{};
  // A file shorter than the block cannot be mapped whole.
  const bool whole = platform_fstat(fd, &info) == 0 && info.size >= static_cast<int64_t>(sizeof(ShmStatusBlock));
  const uint64_t address = whole ? platform_map_file_shared_ro(fd, sizeof(ShmStatusBlock), 0) : 0;
  (void)platform_close(fd);
  if (address == 0) return nullptr;
  const auto* block = reinterpret_cast<const ShmStatusBlock*>(address);
  if (block->magic != kShmStatusMagic || block->version != kShmStatusVersion) {
    (void)platform_page_unmap(address, sizeof(ShmStatusBlock));
    return nullptr;
  }
  return block;
}

void UnmapStatus(const ShmStatusBlock* block) {
  (void)platform_page_unmap(reinterpret_cast<uint64_t>(block), sizeof(ShmStatusBlock));
}

// The status reader's name and process id, or null for an empty name.
char* StatusArgs(uint64_t* const* args, int32_t* pid) {
  *pid = static_cast<int32_t>(static_cast<uint32_t>(WordArg(args, 1)));
  if (StrEmpty(StrArg(args, 0))) return nullptr;
  return NameCopy(StrArg(args, 0));
}

ExecTableBlock* Globals() { return reinterpret_cast<ExecTableBlock*>(platform_thread_globals()); }

}  // namespace

extern "C" {

int64_t (*volatile g_SecretRandomSource)(void* buffer, uint64_t length, uint32_t flags) = platform_getrandom;

ZAV_ENTRY int64_t Bi_shm_create(uint64_t* const* args, int64_t, uint64_t* result) {
  StoreWord(args, 2, 0);
  SetResultInt(result, 0);
  if (StrEmpty(StrArg(args, 0))) return 0;
  char* name = NameCopy(StrArg(args, 0));
  if (name == nullptr) return 0;
  const uint64_t address = ShmCreateSegment(name, IntArg(args, 1));
  FreeS(name);
  if (address == 0) return 0;
  StoreWord(args, 2, address);
  SetResultInt(result, 1);
  return 0;
}

ZAV_ENTRY int64_t Bi_shm_open_ro(uint64_t* const* args, int64_t, uint64_t* result) {
  StoreWord(args, 1, 0);
  StoreWord(args, 2, 0);
  SetResultInt(result, 0);
  if (StrEmpty(StrArg(args, 0))) return 0;
  char* name = NameCopy(StrArg(args, 0));
  if (name == nullptr) return 0;
  int64_t size = 0;
  const uint64_t address = ShmOpenSegmentRO(name, &size);
  FreeS(name);
  if (address == 0) return 0;
  StoreWord(args, 1, static_cast<uint64_t>(size));
  StoreWord(args, 2, address);
  SetResultInt(result, 1);
  return 0;
}

ZAV_ENTRY int64_t Bi_shm_unmap(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, ShmUnmapSegment(WordArg(args, 0), WordArg(args, 1)));
  return 0;
}

ZAV_ENTRY int64_t Bi_shm_unlink(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, 0);
  if (StrEmpty(StrArg(args, 0))) return 0;
  char* name = NameCopy(StrArg(args, 0));
  if (name == nullptr) return 0;
  SetResultInt(result, ShmUnlinkSegment(name));
  FreeS(name);
  return 0;
}

ZAV_ENTRY int64_t Bi_ShmProbe(uint64_t* const* args, int64_t, uint64_t* result) {
  char* name = NameCopy(StrArg(args, 0));
  int64_t pid = static_cast<int32_t>(static_cast<uint32_t>(WordArg(args, 1)));
  const int code = name != nullptr ? ShmProbeSegment(name, &pid) : 1;
  if (name != nullptr) FreeS(name);
  StoreWord(args, 1, static_cast<uint64_t>(pid));
  SetResultInt(result, code);
  return 0;
}

ZAV_ENTRY int64_t Bi_ShmReadFlags(uint64_t* const* args, int64_t, uint64_t* result) {
  int32_t pid = 0;
  SetResultInt(result, 0);
  char* name = StatusArgs(args, &pid);
  if (name == nullptr) return 0;
  char path[kShmPathBytes];
  const bool ok = ShmProcessPath(path, name, pid) == 0 && ShmSegmentDirsTrusted(path) != 0;
  FreeS(name);
  if (!ok) return 0;
  const int fd = platform_open(path, PLATFORM_O_RDONLY | PLATFORM_O_NOFOLLOW | PLATFORM_O_CLOEXEC, 0);
  if (fd < 0) return 0;
  ShmStatusBlock block;
  const int64_t got = platform_read(fd, &block, sizeof block);
  (void)platform_close(fd);
  if (got == static_cast<int64_t>(sizeof block) && block.magic == kShmStatusMagic) SetResultInt(result, block.flags);
  return 0;
}

// A word of a process's mapped status block, read by `read` into the
// result; -1 when the name, the process or its block is not there.
extern "C++" {
template <typename Read>
int64_t ReadStatusWord(uint64_t* const* args, uint64_t* result, Read read) {
  int32_t pid = 0;
  SetResultInt(result, -1);
  char* name = StatusArgs(args, &pid);
  if (name == nullptr) return 0;
  const ShmStatusBlock* block = MapStatus(name, pid);
  FreeS(name);
  if (block == nullptr) return 0;
  SetResultInt(result, read(block));
  UnmapStatus(block);
  return 0;
}
}  // extern "C++"

ZAV_ENTRY int64_t Bi_ShmReadTick(uint64_t* const* args, int64_t, uint64_t* result) {
  return ReadStatusWord(args, result, [](const ShmStatusBlock* block) {
    return static_cast<int64_t>(__atomic_load_n(&block->tickCount, __ATOMIC_ACQUIRE));
  });
}

ZAV_ENTRY int64_t Bi_ShmReadSignal(uint64_t* const* args, int64_t, uint64_t* result) {
  return ReadStatusWord(args, result, [](const ShmStatusBlock* block) {
    return static_cast<int64_t>(__atomic_load_n(&block->signal, __ATOMIC_ACQUIRE));
  });
}

ZAV_ENTRY int64_t Bi_ShmReadFunc(uint64_t* const* args, int64_t, uint64_t* result) {
  int32_t pid = 0;
  char text[64] = {};
  char* name = StatusArgs(args, &pid);
  if (name != nullptr) {
    if (const ShmStatusBlock* block = MapStatus(name, pid); block != nullptr) {
      CopyBytes(text, block->currentFunction, 63);
      text[63] = 0;
      UnmapStatus(block);
    }
    FreeS(name);
  }
  StoreResult(result, text, std::strlen(text));
  return 0;
}

ZAV_ENTRY int64_t Bi_ThreadIntSet(uint64_t* const* args, int64_t, uint64_t*) {
  const uint64_t index = WordArg(args, 0);
  if (index < kThreadIntSlots) Globals()->ThreadIntSlots[index] = IntArg(args, 1);
  return 0;
}

ZAV_ENTRY int64_t Bi_ThreadIntGet(uint64_t* const* args, int64_t, uint64_t* result) {
  const uint64_t index = WordArg(args, 0);
  SetResultInt(result, index < kThreadIntSlots ? Globals()->ThreadIntSlots[index] : 0);
  return 0;
}

ZAV_ENTRY int64_t Bi_CheckIfProcessExists(uint64_t* const* args, int64_t, uint64_t* result) {
  const auto pid = static_cast<int32_t>(static_cast<uint32_t>(WordArg(args, 0)));
  char path[64];
  (void)platform_snprintf(path, sizeof path, "/proc/%d/", pid);
  PlatformStatInfo info{};
  const bool exists = platform_stat(path, &info) == 0;
  platform_eprintf(exists ? "++ Pid: %d\n" : "-- Pid: %d\n", pid);
  SetResultInt(result, exists ? 1 : 0);
  return 0;
}

ZAV_ENTRY int64_t Bi_GetUptime(uint64_t* const*, int64_t, uint64_t* result) {
  PlatformSysinfo info{};
  const int code = platform_sysinfo(&info);
  if (code != 0) {
    info.uptime = 0;
    (void)PrintfStdout("can't get Uptime, code error = %d\n", code);
  }
  SetResultInt(result, info.uptime);
  return 0;
}

ZAV_ENTRY int64_t Bi_SecretRandHex(uint64_t* const* args, int64_t, uint64_t* result) {
  const int64_t n = IntArg(args, 0);
  StoreResult(result, "", 0);
  if (n < 1 || n > kSecretRandMost) {
    // The script's file and line follow the refusal where a script called.
    const uint64_t line = exec::ScriptCallerLine();
    if (line != 0) {
      platform_eprintf("[SecretRandHex] bad byte count %d (1..4096): empty result (%s), string %lu\n",
                       static_cast<int>(n), exec::ScriptSiteName(), static_cast<unsigned long>(line));
    } else {
      platform_eprintf("[SecretRandHex] bad byte count %d (1..4096): empty result\n", static_cast<int>(n));
    }
    return 0;
  }
  auto* bytes = static_cast<uint8_t*>(PgAllocSized(n));
  if (bytes == nullptr) return 0;
  int64_t got = 0;
  while (got < n) {
    const int64_t piece = g_SecretRandomSource(bytes + got, static_cast<uint64_t>(n - got), 0);
    if (piece < 1) break;
    got += piece;
  }
  if (got < n) {
    (void)PgFreeSized(bytes);
    platform_eprintf("[SecretRandHex] the platform CSPRNG failed: empty result (fail closed)\n");
    return 0;
  }
  char* hex = result != nullptr ? StoreRoom(ResultString(result), static_cast<uint64_t>(2 * n)) : nullptr;
  if (hex != nullptr) BytesToHex(bytes, static_cast<uint64_t>(n), hex);
  g_StrUtil.ZeroMem(bytes, static_cast<uint64_t>(n));
  (void)PgFreeSized(bytes);
  return 0;
}

ZAV_ENTRY int64_t Bi_GenerateGuid(uint64_t* const* args, int64_t, uint64_t* result) {
  const int64_t form = IntArg(args, 1);
  if (form != 0 && form != 1) return 0;  // the result is not written
  char* name = NameCopy(StrArg(args, 0));
  uint8_t digest[kGuidBytes];
  (void)GuidDigest(digest, name != nullptr ? name : "");
  if (name != nullptr) FreeS(name);
  if (form == 0) {
    StoreResult(result, reinterpret_cast<const char*>(digest), kGuidBytes);
  } else if (char* hex = result != nullptr ? StoreRoom(ResultString(result), 2 * kGuidBytes) : nullptr) {
    BytesToHex(digest, kGuidBytes, hex);
  }
  return 0;
}

ZAV_ENTRY int64_t Bi_GenerateGuid192(uint64_t* const* args, int64_t, uint64_t*) {
  auto* out = reinterpret_cast<uint8_t*>(WordArg(args, 1));
  if (out == nullptr) return 0;
  char* name = NameCopy(StrArg(args, 0));
  (void)GuidDigest(out, name != nullptr ? name : "");
  if (name != nullptr) FreeS(name);
  const auto r = static_cast<uint32_t>(platform_c_rand());
  std::memcpy(out + kGuidBytes, &r, 4);
  return 0;
}

ZAV_ENTRY int64_t Bi_hw_finger(uint64_t* const*, int64_t, uint64_t* result) {
  auto* text = static_cast<char*>(PgMemoryAlloc(static_cast<int64_t>(kIdentityBytes / kIdentityPageBytes)));
  if (text == nullptr) {
    StoreResult(result, "", 0);
    return 0;
  }
  IdentityText id{text, kIdentityBytes, 0};
  if (CollectHwIdentity(&kHostHwSources, platform_geteuid(), &id) == 0) {
    (void)PrintfStdout("Warning: no root access to get the correct fingerprint\n");
    id.length = 0;
  }
  uint64_t kept = 0;
  for (uint64_t i = 0; i < id.length; ++i)
    if (text[i] != ' ') text[kept++] = text[i];
  StoreResult(result, text, kept);
  (void)PgMemoryFree(text);
  return 0;
}

}  // extern "C"
