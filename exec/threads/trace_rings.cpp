// The trace rings of the modules' own function tables and their dump files,
// the trace flusher, the shared attributes of long-lived engine threads and
// the release of the executive log lock on the fault path.
//
// Dump file trace_fi<i>.bin, little-endian u32 words:
//
//   0 position (word 301)   4 mask (word 300)   8 TraceTimestamps   12 0
//   16 the ring: mask + 1 slots, slot 0 first
#include "exec/detail/exec_internal.h"
#include "text/text.h"

namespace zav {

volatile int64_t TraceTimestamps = 0;
volatile int64_t TraceFlusherRunning = 0;
volatile int64_t g_ScriptThreadAttrState = 0;

namespace exec {
volatile int64_t TraceFlushersLive = 0;
}

namespace {

ScriptThreadAttr g_script_thread_attr = {0};

constexpr int kFlusherSleeps = 50;
constexpr int64_t kFlusherSleepUs = 100000;

// The flag is only a request to stop: nothing is handed over with it, so
// relaxed loads and stores of the word do (the flusher and the thread that
// stops it touch it at once).
bool FlusherWanted() { return __atomic_load_n(&TraceFlusherRunning, __ATOMIC_RELAXED) == 1; }

}  // namespace
}  // namespace zav

using namespace zav;

extern "C" {

void DumpTraceRing() {
  TScriptExec* exec = g_ProcessExec;
  if (TraceOn != 1 || exec == nullptr) return;
  for (uint64_t i = 0; i < exec->ModuleCount; ++i) {
    const ExecFuncTable* t = exec->ModuleTable[i].funcTable;
    if (t == nullptr || t->TraceBuf == 0 || t->TraceMask == 0) continue;
    char name[24];
    platform_snprintf(name, sizeof name, "trace_fi%d.bin", static_cast<int>(i));
    PlatformFile* file = platform_fopen(name, "wbe");
    if (file == nullptr) continue;
    const uint32_t header[4] = {static_cast<uint32_t>(t->TracePos), static_cast<uint32_t>(t->TraceMask),
                                static_cast<uint32_t>(TraceTimestamps), 0};
    platform_fwrite(header, sizeof header, 1, file);
    platform_fwrite(reinterpret_cast<const void*>(t->TraceBuf), 4, t->TraceMask + 1, file);
    platform_fclose(file);
  }
}

void ZAV_DumpTrace() {
  DumpTraceRing();
  platform_fprintf(platform_stderr, "[Trace] flushed to trace_fi*.bin\n");
  platform_fflush(platform_stdout);
}

void StartTraceFlusher() {
  if (TraceOn != 1) return;
  __atomic_store_n(&TraceFlusherRunning, 1, __ATOMIC_RELAXED);
  // Without the flusher thread the rings are still dumped at the end of the run.
  (void)StartScriptThread(TraceFlusherThread, nullptr);
}

void StopTraceFlusher() { __atomic_store_n(&TraceFlusherRunning, 0, __ATOMIC_RELAXED); }

// About every five seconds a dump, in sleeps of 100 ms that end as soon as
// the flag is cleared.
void TraceFlusherThread(void*) {
  __atomic_add_fetch(&exec::TraceFlushersLive, 1, __ATOMIC_ACQ_REL);
  while (FlusherWanted()) {
    for (int i = 0; i < kFlusherSleeps && FlusherWanted(); ++i) platform_usleep(kFlusherSleepUs);
    if (FlusherWanted()) DumpTraceRing();
  }
  __atomic_sub_fetch(&exec::TraceFlushersLive, 1, __ATOMIC_ACQ_REL);
}

// The attributes of the calling thread are not to be had on this host (and
// the driver's big stack must not be handed on), so threads get 8 MB.
void InitScriptThreadAttr() {
  if (g_ScriptThreadAttrState != 0) return;
  uint64_t size = 0;  // the platform layer reports no stack size of the calling thread
  (void)platform_pthread_getattr_np(nullptr);
  const int64_t minimum = platform_sysconf_ex(75);
  if (size == 0 || (minimum > 0 && size < static_cast<uint64_t>(minimum))) size = kScriptThreadStack;
  g_script_thread_attr.StackSize = size;
  g_ScriptThreadAttrState = 1;
}

const ScriptThreadAttr* GetScriptThreadAttr() {
  if (g_ScriptThreadAttrState == 0) InitScriptThreadAttr();
  return g_ScriptThreadAttrState == 1 ? &g_script_thread_attr : nullptr;
}

int StartScriptThread(void (*fn)(void*), void* arg) {
  const ScriptThreadAttr* attr = GetScriptThreadAttr();
  return platform_thread_start_detached(fn, arg, attr != nullptr ? attr->StackSize : kScriptThreadStack);
}

void ReleaseExecLogLockIfOwner() {
  // Read while another thread may take the lock and write its own id.
  if (__atomic_load_n(&g_ExecLog.LockOwner, __ATOMIC_RELAXED) != CurThreadId()) return;
  __atomic_store_n(&g_ExecLog.LockOwner, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&g_ExecLog.Lock, 0, __ATOMIC_RELEASE);
}

}  // extern "C"
