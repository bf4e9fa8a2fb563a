// Process basics: exit, sleeping, process ids and the liveness probe, the
// environment, millisecond clocks, random numbers and free disk space.
#include <cstring>

#include "builtins/string_args.h"
#include "builtins/math/math_builtins.h"
#include "builtins/system/system_builtins.h"
#include "exec/exec.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"
#include "platform/base/large_data.h"

using namespace zav;
using namespace zav::strings;

namespace {

// The longest sleep a count may ask for: a negative count, taken as an
// unsigned number, would otherwise sleep without end.
constexpr int64_t kLongestSleepSeconds = 0x7FFFFFFF;

// The generator of rand and the lock that serialises its draws with the C
// library's generator.
RandGen g_ModuleRand ZAV_LARGE_ZEROED;
bool g_ModuleRandReady = false;
PlatformMutex g_RandLock = {};

// A NUL-terminated copy of a string argument's text in an S-heap block
// (freed with FreeS); null for an empty string.
char* TextCopy(const StringSlot* s) {
  if (StrEmpty(s)) return nullptr;
  auto* copy = static_cast<char*>(AllocSFill(static_cast<int64_t>(SlotLength(s) + 1), 0));
  if (copy != nullptr) CopyBytes(copy, StrText(s), SlotLength(s));
  return copy;
}

}  // namespace

extern "C" {

ZAV_ENTRY int64_t Bi_exit(uint64_t* const* args, int64_t count, uint64_t*) {
  const int64_t code = count >= 1 && args != nullptr && args[0] != nullptr
                           ? static_cast<int32_t>(static_cast<uint32_t>(WordArg(args, 0)))
                           : 0;
  ExecExitBuiltin(code);
}

// A negative count sleeps nothing. Before it sleeps, the thread gives back
// the array cell it may still hold from its last access (the before-block
// hook, as a futex wait runs it): another thread may need the cell before
// the one this thread waits for can go on.
ZAV_ENTRY int64_t Bi_sleep(uint64_t* const* args, int64_t, uint64_t*) {
  const int64_t seconds = IntArg(args, 0);
  (void)platform_run_block_hook();
  if (seconds > 0) (void)platform_sleep(static_cast<uint32_t>(seconds > kLongestSleepSeconds ? kLongestSleepSeconds : seconds));
  return 0;
}

// A negative count sleeps nothing; the held cell goes back first, as above.
ZAV_ENTRY int64_t Bi_Sleep(uint64_t* const* args, int64_t, uint64_t*) {
  const int64_t milliseconds = IntArg(args, 0);
  (void)platform_run_block_hook();
  if (milliseconds > 0) (void)SleepMsec(static_cast<uint64_t>(milliseconds));
  return 0;
}

ZAV_ENTRY int64_t Bi_GetPid(uint64_t* const*, int64_t, uint64_t* result) {
  SetResultInt(result, platform_getpid());
  return 0;
}

ZAV_ENTRY int64_t Bi_GetPPid(uint64_t* const*, int64_t, uint64_t* result) {
  SetResultInt(result, platform_getppid());
  return 0;
}

ZAV_ENTRY int64_t Bi_PidAlive(uint64_t* const* args, int64_t, uint64_t* result) {
  const auto pid = static_cast<int32_t>(static_cast<uint32_t>(WordArg(args, 0)));
  SetResultInt(result, platform_process_exists(pid));
  return 0;
}

ZAV_ENTRY int64_t Bi_GetEnv(uint64_t* const* args, int64_t, uint64_t* result) {
  char* name = TextCopy(StrArg(args, 0));
  const char* value = name != nullptr ? platform_env_value(name) : nullptr;
  if (value == nullptr) value = "";
  StoreResult(result, value, std::strlen(value));
  if (name != nullptr) FreeS(name);
  return 0;
}

ZAV_ENTRY int64_t Bi_SetEnv(uint64_t* const* args, int64_t, uint64_t* result) {
  char* name = TextCopy(StrArg(args, 0));
  char* value = TextCopy(StrArg(args, 1));
  int64_t ok = 0;
  if (name != nullptr && std::strchr(name, '=') == nullptr)
    ok = platform_setenv(name, value != nullptr ? value : "", 1) == 0 ? 1 : 0;
  if (name != nullptr) FreeS(name);
  if (value != nullptr) FreeS(value);
  SetResultInt(result, ok);
  return 0;
}

ZAV_ENTRY int64_t Bi_MonoTimeMs(uint64_t* const*, int64_t, uint64_t* result) {
  SetResultInt(result, MonotonicMs());
  return 0;
}

ZAV_ENTRY int64_t Bi_UnixTimeStampMs(uint64_t* const*, int64_t, uint64_t* result) {
  SetResultInt(result, platform_realtime_ms());
  return 0;
}

ZAV_ENTRY int64_t Bi_rand(uint64_t* const* args, int64_t, uint64_t* result) {
  const int64_t a = IntArg(args, 0);
  const int64_t b = IntArg(args, 1);
  (void)platform_pthread_mutex_lock(&g_RandLock);
  platform_c_srand(static_cast<uint32_t>(WallSeconds()));
  const auto r1 = static_cast<uint32_t>(platform_c_rand());
  if (!g_ModuleRandReady) {
    MtRandInit(&g_ModuleRand);
    g_ModuleRandReady = true;
  }
  const auto r2 = static_cast<uint32_t>(MtRandNext(&g_ModuleRand));
  (void)platform_pthread_mutex_unlock(&g_RandLock);
  const uint32_t s = r1 + r2;
  const int64_t d = static_cast<int64_t>(static_cast<uint64_t>(b) - static_cast<uint64_t>(a));
  const uint64_t ud = static_cast<uint64_t>(d);
  const uint64_t m = ud < 255 ? 255 : ud < 65535 ? 65535 : ud < 16777215 ? 16777215 : 4294967295u;
  const double value = static_cast<double>(s & m) * (static_cast<double>(d) / static_cast<double>(m));
  SetResultInt(result, static_cast<int64_t>(value));
  return 0;
}

ZAV_ENTRY int64_t Bi_dwrand(uint64_t* const*, int64_t, uint64_t* result) {
  (void)platform_pthread_mutex_lock(&g_RandLock);
  const int32_t r = platform_c_rand();
  (void)platform_pthread_mutex_unlock(&g_RandLock);
  SetResultInt(result, r);
  return 0;
}

ZAV_ENTRY int64_t Bi_disk_free_space(uint64_t* const* args, int64_t, uint64_t* result) {
  char* path = TextCopy(StrArg(args, 0));
  uint64_t bytes = 0;
  if (path == nullptr || platform_fs_free_bytes(path, &bytes) != 0) bytes = 0;
  if (path != nullptr) FreeS(path);
  SetResultInt(result, static_cast<int64_t>(bytes));
  return 0;
}

}  // extern "C"
