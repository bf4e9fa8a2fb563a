// The code target of the run's compilations: the driver's switch words
// (nativeAbi, arm64Code) become the compiler's target words before each
// compilation, and tell whether the code made is code this machine runs.
#include "codegen/codegen.h"
#include "driver/driver.h"

using namespace zav;

namespace {

constexpr int64_t kWindowsX64 = 1;
constexpr int64_t kLinuxX64 = 2;
constexpr int64_t kArm64 = 3;

}  // namespace

extern "C" {

int64_t HostCodeTarget() {
#if defined(__aarch64__)
  return kArm64;
#elif defined(__x86_64__)
  return kLinuxX64;
#else
#error "the host's code target names its architecture"
#endif
}

int64_t CodeTarget() {
  const EngineSettings& s = g_EngineSettings;
  if (s.nativeAbi == 0) return HostCodeTarget();
  if (s.arm64Code != 0 || s.nativeAbi == kArm64) return kArm64;
  return s.nativeAbi == kWindowsX64 ? kWindowsX64 : kLinuxX64;
}

void HandTargetToCompiler() {
  const int64_t code = CodeTarget();
  g_CompilerState.TargetArch = code;
  g_CompilerState.TargetArm64 = code == kArm64 ? 1 : 0;
}

const char* CodeTargetName(int64_t code) {
  switch (code) {
    case kWindowsX64: return "Windows x86-64";
    case kArm64: return "ARM64";
    default: return "Linux x86-64";
  }
}

}  // extern "C"
