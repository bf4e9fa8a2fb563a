// The compare-and-swap cores under every atomic operation of the engine.
//
// Aligned fields use the processor's locked compare-exchange (acquire and
// release when it stores, acquire when it fails). A 4- or 8-byte field that
// is not naturally aligned is emulated under one process-wide spin lock, or,
// with ZAV_ARM_CAS_STRICT starting with '1', stopped with a report that names
// the calling code as image offsets so the field can be found. The setting
// keeps its historic name: it is the same switch on every target.
#include <stdlib.h>
#include <string.h>

#include "platform/base/base.h"
#include "platform/settings/settings.h"
#include "platform/sync.h"
#include "platform/threads.h"

namespace {

int g_strict = -1;             // -1 unread, then 0 or 1
uint32_t g_emulation_lock = 0; // 0 free, 1 taken

inline uint32_t Cas32Aligned(volatile void* address, uint32_t expected, uint32_t desired) {
  __atomic_compare_exchange_n(static_cast<uint32_t*>(const_cast<void*>(address)), &expected,
                              desired, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  return expected;
}

inline uint64_t Cas64Aligned(volatile void* address, uint64_t expected, uint64_t desired) {
  __atomic_compare_exchange_n(static_cast<uint64_t*>(const_cast<void*>(address)), &expected,
                              desired, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  return expected;
}

template <typename T>
T CasEmulated(volatile void* address, T expected, T desired, const void* caller) {
  platform_cas_misaligned_enter(address, sizeof(T), caller);
  T v;
  memcpy(&v, const_cast<void*>(address), sizeof v);
  if (v == expected) memcpy(const_cast<void*>(address), &desired, sizeof desired);
  platform_cas_misaligned_leave();
  return v;
}

// The current bytes of a misaligned word, read by copy (a typed load of it
// is undefined); the compare-and-swap that follows checks the guess.
inline uint32_t MisalignedGuess(volatile void* address) {
  uint32_t v;
  memcpy(&v, const_cast<void*>(address), sizeof v);
  return v;
}

// True when the bytes before a return address x hold a call instruction:
// call rel32, call through a register, or call through memory with a
// RIP-relative, 8-bit or 32-bit displacement.
bool FollowsCall(const uint8_t* x) {
  if (x[-5] == 0xE8) return true;                          // call rel32
  if (x[-2] == 0xFF && (x[-1] & 0xF8) == 0xD0) return true; // call r64
  if (x[-6] == 0xFF && x[-5] == 0x15) return true;          // call [rip+disp32]
  if (x[-3] == 0xFF && (x[-2] & 0xF8) == 0x50) return true; // call [r64+disp8]
  if (x[-6] == 0xFF && (x[-5] & 0xF8) == 0x90) return true; // call [r64+disp32]
  return false;
}

// The strict mode's report goes to the standard error descriptor, as the
// standard error stream would write it.
__attribute__((format(printf, 1, 2))) void Report(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  platform_vdprintf(2, format, ap);
  va_end(ap);
}

}  // namespace

extern "C" {

__attribute__((noinline)) uint32_t platform_cas32_core(volatile void* address, uint32_t expected,
                                                       uint32_t desired) {
  if ((reinterpret_cast<uintptr_t>(address) & 3) == 0)
    return Cas32Aligned(address, expected, desired);
  return CasEmulated<uint32_t>(address, expected, desired, __builtin_return_address(0));
}

__attribute__((noinline)) uint64_t platform_cas64_core(volatile void* address, uint64_t expected,
                                                       uint64_t desired) {
  if ((reinterpret_cast<uintptr_t>(address) & 7) == 0)
    return Cas64Aligned(address, expected, desired);
  return CasEmulated<uint64_t>(address, expected, desired, __builtin_return_address(0));
}

__attribute__((noinline)) uint32_t platform_cas_subword(volatile void* address, uint32_t expected,
                                                        uint32_t desired, uint32_t mask) {
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  if (mask == 0xFFFF && (a & 3) == 3) {
    // A 2-byte field that crosses into the next word cannot be handled inside
    // one 32-bit word: it is a misaligned field.
    return CasEmulated<uint16_t>(address, static_cast<uint16_t>(expected),
                                 static_cast<uint16_t>(desired), __builtin_return_address(0));
  }
  volatile uint32_t* w = reinterpret_cast<volatile uint32_t*>(a & ~uintptr_t{3});
  uint32_t s = static_cast<uint32_t>(8 * (a & 3));
  uint32_t wm = mask << s;
  for (;;) {
    // Acquire, as the aligned swap has when it fails: a caller may act on o.
    uint32_t c = __atomic_load_n(w, __ATOMIC_ACQUIRE);
    uint32_t o = (c >> s) & mask;
    if (o != (expected & mask)) return o;
    uint32_t n = (c & ~wm) | ((desired & mask) << s);
    if (Cas32Aligned(w, c, n) == c) return expected & mask;
  }
}

uint32_t platform_cas32(volatile void* address, uint32_t expected, uint32_t desired) {
  return platform_cas32_core(address, expected, desired);
}

// An aligned word is exchanged and added to by the processor's own locked
// instructions (xchg, lock xadd), which give the same results as the retry
// loop over the core in one step; a misaligned word takes that loop, so it
// meets the emulation lock and the strict mode's report like every other
// misaligned atomic.
uint32_t platform_xchg32(volatile void* address, uint32_t value) {
  if ((reinterpret_cast<uintptr_t>(address) & 3) == 0)
    return __atomic_exchange_n(static_cast<volatile uint32_t*>(address), value, __ATOMIC_ACQ_REL);
  for (;;) {
    const uint32_t o = MisalignedGuess(address);
    if (platform_cas32_core(address, o, value) == o) return o;
  }
}

uint32_t platform_xadd32(volatile void* address, uint32_t addend) {
  if ((reinterpret_cast<uintptr_t>(address) & 3) == 0)
    return __atomic_fetch_add(static_cast<volatile uint32_t*>(address), addend, __ATOMIC_ACQ_REL);
  for (;;) {
    const uint32_t o = MisalignedGuess(address);
    if (platform_cas32_core(address, o, o + addend) == o) return o;
  }
}

void platform_cas_misaligned_enter(volatile void* address, uint64_t width, const void* caller) {
  // Any thread may be first to read the setting: relaxed loads and stores.
  int strict = __atomic_load_n(&g_strict, __ATOMIC_RELAXED);
  if (strict == -1) {
    strict = static_cast<int>(zav::platform_detail::EnvArmCasStrict());
    __atomic_store_n(&g_strict, strict, __ATOMIC_RELAXED);
  }
  if (strict == 1) platform_cas_misaligned_fatal(address, width, caller);
  while (Cas32Aligned(&g_emulation_lock, 0, 1) != 0) {
  }
}

void platform_cas_misaligned_leave() { Cas32Aligned(&g_emulation_lock, 1, 0); }

void platform_cas_misaligned_fatal(volatile void* address, uint64_t width, const void* caller) {
  uint64_t base = platform_image_header();
  uint64_t text_start = 0, text_end = 0;
  if (platform_text_bounds(&text_start, &text_end) == 0) text_start = text_end = 0;
  uint64_t c = reinterpret_cast<uint64_t>(caller);
  Report("[ARM-CAS] FATAL: misaligned %lu-byte atomic at 0x%lx (caller 0x%lx; "
         "image base 0x%lx, text 0x%lx..0x%lx, offset 0x%lx): the field must be "
         "naturally aligned\n",
         static_cast<unsigned long>(width), reinterpret_cast<unsigned long>(address),
         static_cast<unsigned long>(c), static_cast<unsigned long>(base),
         static_cast<unsigned long>(text_start), static_cast<unsigned long>(text_end),
         static_cast<unsigned long>(c - base));
  if (text_start != 0) {
    Report("[ARM-CAS] return addresses on the stack (image offsets):");
    // From the slot of this routine's own return address towards older
    // frames, never past the top of the stack in use: the big stack and a
    // shallow main stack end within the 2048 slots.
    const uint64_t* slot =
        reinterpret_cast<const uint64_t*>(static_cast<const char*>(__builtin_frame_address(0)) + 8);
    const uint64_t start = reinterpret_cast<uint64_t>(slot);
    uint64_t low = 0, high = 0;
    uint64_t slots = 0;
    if (platform_thread_stack_bounds(&low, &high) == 1 && start >= low && start < high)
      slots = (high - start) / 8;
    if (slots > 2048) slots = 2048;
    int hits = 0;
    for (uint64_t i = 0; i < slots && hits < 24; ++i) {
      uint64_t x = slot[i];
      if (x >= text_start + 6 && x < text_end && FollowsCall(reinterpret_cast<const uint8_t*>(x))) {
        Report(" 0x%lx", static_cast<unsigned long>(x - base));
        ++hits;
      }
    }
    Report("\n");
  }
  abort();
}

}  // extern "C"
