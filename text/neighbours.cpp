// The words of the driver's settings that this layer reads (the quiet flag,
// the executable folder, the platform memory hooks), which the driver fills
// at start-up; and least forms of services that later subsystems own: the
// print hooks and the DisablePrint and header built-ins. Each keeps the
// results its callers here rely on; the owning subsystem replaces it.
#include <cstring>

#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

constexpr uint64_t kExeDirSize = 4096;

struct ExeDirState {
  char text[kExeDirSize] = {};
  PlatformOnce once = 0;
  volatile int64_t set = 0;
};
ExeDirState g_exe_dir;

// The executable's path cut after its last separator.
void FillExeDir() {
  if (g_exe_dir.set != 0) return;
  char path[kExeDirSize];
  if (ExePathName(nullptr, path, sizeof path) <= 0) {
    std::memcpy(g_exe_dir.text, "./", 3);
    return;
  }
  path[sizeof path - 1] = 0;
  char* cut = nullptr;
  for (char* p = path; *p != 0; ++p) {
    if (*p == '/' || *p == '\\') cut = p;
  }
  if (cut == nullptr) {
    std::memcpy(g_exe_dir.text, "./", 3);
    return;
  }
  cut[1] = 0;
  std::memcpy(g_exe_dir.text, path, static_cast<size_t>(cut - path) + 2);
}

}  // namespace

extern "C" {

volatile int64_t EngineQuietFlag = 0;
void* (*volatile MemAllocHook)(uint64_t size, uint64_t page_flag) = nullptr;
void (*volatile MemFreeHook)(void* address, uint64_t page_flag) = nullptr;

const char* ExeDirText() {
  platform_pthread_once(&g_exe_dir.once, FillExeDir);
  return g_exe_dir.text;
}

void SetExeDir(const char* folder) {
  size_t n = std::strlen(folder);
  if (n >= kExeDirSize) n = kExeDirSize - 1;
  std::memcpy(g_exe_dir.text, folder, n);
  g_exe_dir.text[n] = 0;
  g_exe_dir.set = 1;
}

void PrintHook() {}

int64_t PrintLineEnd(int64_t) { return PrintfStdout("\n"); }

int64_t DisablePrint(int64_t flag) {
  PrintDisabledFlag = flag;
  return flag;
}

int64_t ScriptHeader(const char* text) {
  CgiHeaderSent = 1;
  return PrintfStdout("%s", text);
}

}  // extern "C"
