// The few processor services that differ by host architecture, each behind
// one name with a form for x86-64 and one for AArch64 (or a portable one).
#pragma once

#include <cstdint>

// Entry attribute of the routines that generated code calls: x86-64 code
// may arrive with the stack aligned to 8 only, so those routines realign
// it; AArch64 keeps sp 16-aligned in hardware and needs nothing.
#if defined(__x86_64__)
#define PLATFORM_REALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define PLATFORM_REALIGN_STACK
#endif

// The spin-wait hint of a busy loop (pause, yield).
inline void platform_spin_hint() {
#if defined(__x86_64__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ volatile("yield" ::: "memory");
#endif
}

// The x86-64 features the engine asks about (each use has a portable path
// beside it).
enum class PlatformCpuFeature : uint32_t { kSsse3, kSse41, kAvx, kAvx2, kBmi2, kSha };

// True when the processor has the feature and, for the wide vector ones,
// the system keeps their registers; elsewhere than x86-64 false. The
// processor is asked on the first question that needs each of its answers
// (one probe can cost a trap to the hypervisor), never before main.
bool platform_cpu_has(PlatformCpuFeature feature);
#define PLATFORM_CPU_HAS(feature) platform_cpu_has(PlatformCpuFeature::feature)

// Stops in the debugger (int3, brk).
inline void platform_debug_break() {
#if defined(__x86_64__)
  __asm__ volatile("int3");
#elif defined(__aarch64__)
  __asm__ volatile("brk #0");
#else
  __builtin_trap();
#endif
}
