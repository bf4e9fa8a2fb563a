// The status segment of a process started with -shm: a 1024-byte block in
// the process segment "<name>-<pid>", its tick thread, and the notes of
// signals and of the exit. Every field that changes after the set-up is
// written whole with an atomic operation, so other processes that map or
// read the file see each field as of one moment.
#include <cstring>

#include "builtins/engine/engine_services.h"
#include "platform/platform.h"

using namespace zav;

namespace {

constexpr uint64_t kTickThreadStack = 1u << 20;

// The block (null until a set-up succeeds; never cleared), the stop
// request of the tick thread and the descriptor kept open for the life of
// the process.
ShmStatusBlock* volatile g_StatusBlock = nullptr;
volatile int g_TickStop = 0;
int g_StatusFd = -1;

void TickThread(void*) {
  ShmStatusBlock* block = g_StatusBlock;
  uint64_t interval = block != nullptr ? block->tickInterval : kShmTickMicros;
  if (interval == 0) interval = kShmTickMicros;
  (void)platform_pthread_setname_np(platform_pthread_self(), "zav_shm_tick");
  while (__atomic_load_n(&g_TickStop, __ATOMIC_ACQUIRE) == 0) {
    ShmTickOnce();
    (void)platform_usleep(static_cast<uint32_t>(interval));
  }
}

}  // namespace

extern "C" {

int ShmStatusSetup(const char* name) {
  if (name == nullptr || name[0] == 0) return -1;
  if (g_StatusBlock != nullptr) return 0;
  const int32_t pid = platform_getpid();
  char path[kShmPathBytes];
  if (ShmProcessPath(path, name, pid) != 0) return -1;
  // A directory that fails the directory test must not be written into.
  if (ShmMakeParentDirs(path) != 0) return -1;
  (void)ShmReapStaleSegments(kShmDirectory, name);
  const int fd = platform_open(path, PLATFORM_O_RDWR | PLATFORM_O_CREAT | PLATFORM_O_NOFOLLOW | PLATFORM_O_CLOEXEC,
                               0600);
  if (fd < 0) return -1;
  if (platform_ftruncate(fd, sizeof(ShmStatusBlock)) != 0) {
    (void)platform_close(fd);
    return -1;
  }
  const uint64_t address = platform_map_file_shared(fd, sizeof(ShmStatusBlock), 0);
  if (address == 0) {
    (void)platform_close(fd);
    return -1;
  }
  auto* block = reinterpret_cast<ShmStatusBlock*>(address);
  std::memset(block, 0, sizeof *block);
  block->magic = kShmStatusMagic;
  block->version = kShmStatusVersion;
  block->pid = static_cast<uint32_t>(pid);
  block->tickInterval = kShmTickMicros;
  block->lastTick = static_cast<uint64_t>(ShmMonotonicNs());
  block->reserved208 = 0xFFFFFFFFu;
  const uint64_t n = std::strlen(name);
  std::memcpy(block->name, name, n < sizeof block->name ? n : sizeof block->name - 1);
  __atomic_store_n(&block->flags, kShmFlagsReady, __ATOMIC_RELEASE);
  g_StatusFd = fd;
  g_StatusBlock = block;
  // A thread that cannot be started leaves a block that never ticks.
  (void)platform_thread_start_detached(TickThread, nullptr, kTickThreadStack);
  return 0;
}

int ShmStatusAtExit() {
  ShmStatusBlock* block = g_StatusBlock;
  if (block == nullptr) return 0;
  (void)__atomic_or_fetch(&block->flags, kShmFlagExited, __ATOMIC_RELEASE);
  __atomic_store_n(&g_TickStop, 1, __ATOMIC_RELEASE);
  return 1;
}

uint32_t ShmNoteSignalFlags(int64_t signal_number, const void* info) {
  ShmStatusBlock* block = g_StatusBlock;
  if (block == nullptr) return 0;
  __atomic_store_n(&block->signal, static_cast<uint32_t>(signal_number), __ATOMIC_RELEASE);
  if (info != nullptr) {
    int64_t code = 0;
    uint64_t address = 0, exception = 0;
    (void)platform_fault_info(info, &code, &address, &exception);
    __atomic_store_n(&block->faultAddress, address, __ATOMIC_RELAXED);
  }
  return __atomic_or_fetch(&block->flags, kShmFlagSignal, __ATOMIC_RELEASE);
}

// The hook of the fault handler and of the SIGTERM and SIGINT work.
void ShmNoteSignal(int64_t signal_number, const void* info, const void*) {
  (void)ShmNoteSignalFlags(signal_number, info);
}

ShmStatusBlock* ShmGetStatusBlock() { return g_StatusBlock; }

void ShmNoteFunction(const char* name) {
  ShmStatusBlock* block = g_StatusBlock;
  if (block == nullptr || name == nullptr) return;
  uint64_t i = 0;
  for (; i < sizeof block->currentFunction - 1 && name[i] != 0; ++i)
    reinterpret_cast<volatile char*>(block->currentFunction)[i] = name[i];
  reinterpret_cast<volatile char*>(block->currentFunction)[i] = 0;
}

uint32_t ShmSetFlags(uint32_t mask) {
  ShmStatusBlock* block = g_StatusBlock;
  return block == nullptr ? 0 : __atomic_or_fetch(&block->flags, mask, __ATOMIC_RELEASE);
}

uint32_t ShmClearFlags(uint32_t mask) {
  ShmStatusBlock* block = g_StatusBlock;
  return block == nullptr ? 0 : __atomic_and_fetch(&block->flags, ~mask, __ATOMIC_RELEASE);
}

void ShmTickOnce() {
  ShmStatusBlock* block = g_StatusBlock;
  if (block == nullptr) return;
  __atomic_store_n(&block->lastTick, static_cast<uint64_t>(ShmMonotonicNs()), __ATOMIC_RELAXED);
  (void)__atomic_add_fetch(&block->tickCount, 1, __ATOMIC_RELEASE);
}

}  // extern "C"
