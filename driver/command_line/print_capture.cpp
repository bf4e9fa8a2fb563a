// The output capture of -out, -out_size and -out_tm, with the flusher
// thread that writes the gathered output once a second and the final flush
// at exit. The executive's print path gathers the output in the buffer of
// its log record; this file only sets the record up and keeps it flowing.
#include "driver/driver.h"
#include "memory/memory.h"
#include "text/text.h"

using namespace zav;

namespace {

constexpr uint64_t kTimeLogBytes = 4096;
constexpr uint64_t kFlushIntervalMs = 1000;

}  // namespace

extern "C" {

char* g_CaptureOutName = nullptr;

// An open failure is not reported: standard output then stays as it was
// and the flushes find no file. A failed redirection is reported, because
// the output would otherwise silently not reach the file.
int64_t SetupPrintCapture(const char* path, uint64_t bufferSize, uint64_t timeLog) {
  const int64_t handle = FileOpen(path, "wn");
  g_ExecLog.OutHandle = handle;
  if (handle == -1) return 0;
  if (platform_dup2(static_cast<int>(handle), 1) == -1) {
    platform_fprintf(platform_stderr, "-out: standard output cannot be redirected (errno %d)\n",
                     static_cast<int>(*platform_errno_location()));
  }
  if (bufferSize == 0) return 1;
  const uint64_t n = g_StrUtil.StrLen(path);
  g_CaptureOutName = static_cast<char*>(AllocSFill(static_cast<int64_t>(n + 1), 0));
  CopyBytes(g_CaptureOutName, path, n + 1);
  if (timeLog != 0) {
    auto* name = static_cast<char*>(AllocSFill(static_cast<int64_t>(n + 8), 0));
    CopyBytes(name, path, n);
    CopyBytes(name + n, ".tm_log", 8);
    g_ExecLog.IndexHandle = FileOpen(name, "wn");
    FreeS(name);
    g_ExecLog.Index = static_cast<uint32_t*>(AllocSFill(kTimeLogBytes, 0));
    g_ExecLog.IndexCapacity = kTimeLogBytes;
    g_ExecLog.IndexWords = 0;
  }
  PrintfStdout("allocating of %d kb for simple print buffer\n", static_cast<int64_t>(bufferSize / 1024));
  if (FileSeek(handle, 0, 2) == 0) g_ExecLog.SeekWord = FileTell(handle);
  g_ExecLog.Buffer = static_cast<uint8_t*>(AllocSFill(static_cast<int64_t>(bufferSize), 0));
  g_ExecLog.Capacity = bufferSize;
  g_ExecLog.WritePos = 0;
  g_ExecLog.FlushedMark = 0;
  g_ExecLog.LastFlushMs = MonotonicMs();
  if (g_ExecLog.Buffer != nullptr) {
    // Without the flusher thread the capture is still written when full and
    // at exit; atexit only fails past 32 handlers.
    (void)StartScriptThread(PrintFlusherThread, nullptr);
    (void)platform_atexit(PrintFlushAtExit);
  }
  return 1;
}

void PrintFlusherThread(void*) {
  for (;;) {
    SleepMsec(kFlushIntervalMs);
    FlushExecLog(0);
  }
}

// FlushExecLog writes even when its 4,000 tries for the lock fail: at exit
// the output is worth more than the order against a printer that may still
// be appending.
void PrintFlushAtExit() { FlushExecLog(1); }

}  // extern "C"
