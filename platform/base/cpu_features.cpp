// The processor's features, asked for by their names in platform/cpu.h.
//
// Each cpuid leaf is read on the first question that needs it and kept:
// under a hypervisor every cpuid traps, so a process that only asks
// whether it has AVX reads leaf 1 and the enabled register state once,
// and one that never asks reads nothing. Two threads that ask first at
// once both read the same answer; the word that keeps it is written whole.
#include "platform/cpu.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

#if defined(__x86_64__)
// Bit 63 of a kept answer marks it read; the low bits are the leaf's words.
constexpr uint64_t kRead = uint64_t{1} << 63;

uint64_t g_Leaf1 = 0;  // ecx, and bit 32 set when the system keeps the ymm registers
uint64_t g_Leaf7 = 0;  // ebx of sub-leaf 0, 0 where the processor has no leaf 7

uint64_t Leaf1() {
  uint64_t kept = __atomic_load_n(&g_Leaf1, __ATOMIC_RELAXED);
  if (kept & kRead) return kept;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(1, eax, ebx, ecx, edx);
  kept = kRead | ecx;
  // The ymm registers are usable where the system has enabled the xmm and
  // ymm state in XCR0 (OSXSAVE, then xgetbv).
  if ((ecx & bit_OSXSAVE) != 0) {
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6) == 6) kept |= uint64_t{1} << 32;
  }
  __atomic_store_n(&g_Leaf1, kept, __ATOMIC_RELAXED);
  return kept;
}

uint64_t Leaf7() {
  uint64_t kept = __atomic_load_n(&g_Leaf7, __ATOMIC_RELAXED);
  if (kept & kRead) return kept;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  kept = kRead;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) kept |= ebx;
  __atomic_store_n(&g_Leaf7, kept, __ATOMIC_RELAXED);
  return kept;
}

bool YmmUsable() { return (Leaf1() >> 32 & 1) != 0; }
#endif

}  // namespace

bool platform_cpu_has(PlatformCpuFeature feature) {
#if defined(__x86_64__)
  switch (feature) {
    case PlatformCpuFeature::kSsse3:
      return (Leaf1() & bit_SSSE3) != 0;
    case PlatformCpuFeature::kSse41:
      return (Leaf1() & bit_SSE4_1) != 0;
    case PlatformCpuFeature::kAvx:
      return (Leaf1() & bit_AVX) != 0 && YmmUsable();
    case PlatformCpuFeature::kAvx2:
      return (Leaf7() & bit_AVX2) != 0 && (Leaf1() & bit_AVX) != 0 && YmmUsable();
    case PlatformCpuFeature::kBmi2:
      return (Leaf7() & bit_BMI2) != 0;
    case PlatformCpuFeature::kSha:
      return (Leaf7() & bit_SHA) != 0;
  }
  return false;
#else
  (void)feature;
  return false;
#endif
}
