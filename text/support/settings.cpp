// The words of the driver's settings that this layer reads: the quiet flag,
// the executable folder and the platform memory hooks. The driver fills
// them at start-up; the folder is made from the executable's path on first
// use unless the driver set it before.
#include <cstring>

#include "platform/platform.h"
#include "text/text.h"
#include "platform/base/large_data.h"

namespace {

constexpr uint64_t kExeDirSize = 4096;

struct ExeDirState {
  char text[kExeDirSize] = {};
  PlatformOnce once = 0;
  volatile int64_t set = 0;
};
ExeDirState g_exe_dir ZAV_LARGE_ZEROED;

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

}  // extern "C"
