// The calling thread's context, thread keys, the big-stack runner and
// calls of C function pointers.
//
// Every thread has a context (platform_current_tc), installed by the enter
// routine or a zeroed stand-in; native calls load the System V argument
// registers and leave the integer result in the context as well.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/thread_context.h"

namespace zav {

// ---------------------------------------------------------------------------
// Thread context of the calling thread
// ---------------------------------------------------------------------------

// The context that compiled code on this thread runs with. Threads that were
// never entered through the enter routine get a zeroed per-thread stand-in of
// executive-context size, so the errno word and the C-call result field always
// have a home.
ThreadContext* platform_current_tc();
// Installs the context of the calling thread (the enter routine does this).
void platform_set_current_tc(ThreadContext* tc);
// Whether a context was installed for the calling thread (false while
// platform_current_tc hands out the stand-in).
bool platform_tc_installed();
// The installed context of the calling thread, or null while the thread
// runs on the stand-in; read in line by the hottest paths.
extern constinit thread_local ThreadContext* platform_tls_context;
[[gnu::always_inline]] inline ThreadContext* platform_installed_tc() { return platform_tls_context; }
// A word that names the calling thread while it lives: its thread pointer,
// the word at %fs:0 on x86-64. No two live threads share it; a thread
// started after another ended may be given that one's.
[[gnu::always_inline]] inline uint64_t platform_thread_key() {
  return reinterpret_cast<uint64_t>(__builtin_thread_pointer());
}

// The x86-64 enter routine's frame, as platform_sigsetjmp rebuilds the
// context of the enter routine's caller from it. The routine opens its
// frame with sub $N-8, %rsp (48 81 EC imm32), calls its target with
// call *%r11 (41 FF D3) with rsp at the frame's low end, and follows the
// call with movq %rax, %xmm0 (66 48 0F 6E C0). The record of the caller's
// registers lies at the frame's top: B = that rsp + N - kEnterRecordFromTop.
constexpr uint64_t kEnterRecordFromTop = 0x200;
constexpr uint64_t kEnterSavedRbpAt = 0x28;     // the caller's rbp
constexpr uint64_t kEnterReturnAt = 0x08;       // the return address into the caller
constexpr uint64_t kEnterSavedR14At = 0x10;
constexpr uint64_t kEnterSavedR12At = 0x18;
constexpr uint64_t kEnterSavedR13At = 0x20;
constexpr uint64_t kEnterSavedRbxAt = 0x30;
constexpr uint64_t kEnterSavedR15At = 0x38;
constexpr uint64_t kEnterSavedMxcsrAt = 0x40;   // low 32 bits
constexpr uint64_t kEnterSavedX87At = 0x48;     // low 16 bits

}  // namespace zav

extern "C" {

// ---------------------------------------------------------------------------
// Thread keys, the big-stack runner and the two hooks
// ---------------------------------------------------------------------------

// Entry points of compiled functions (or any C function of no arguments);
// null while nothing is installed.
extern uint64_t (*volatile BeforeBlockHook)();
extern uint64_t (*volatile ThreadExitHook)();

uint64_t platform_run_block_hook();
int platform_thread_exit_arm();
void platform_thread_exit_dtor(void* value);
int platform_pthread_key_create(uint32_t* key, void (*destructor)(void*));
int platform_pthread_setspecific(uint32_t key, const void* value);
void* platform_pthread_getspecific(uint32_t key);
// Runs fn(a, b) on a fresh 256 MB stack (or on the caller's stack when the
// mapping fails) and returns its result.
uint64_t platform_big_stack_run(uint64_t (*fn)(uint64_t, uint64_t), uint64_t a, uint64_t b);
uint64_t platform_big_stack_map(uint64_t size);
int platform_usleep(int64_t microseconds);
// Starts a detached thread running fn(arg) on a stack of stack_size bytes
// (the host's minimum when smaller). 0, or the host's error number.
int platform_thread_start_detached(void (*fn)(void*), void* arg, uint64_t stack_size);

// The process-wide barrier (process_barrier.cpp): after platform_process_barrier
// returns 0, every other thread of the process has passed a full memory
// barrier since the call began, so each store it made before that point is
// visible to the caller and each of its later loads sees the caller's
// earlier stores. The registration, once per process (and again in a child
// after fork), is 0 when the fast form of the barrier can be used; -1 means
// locks must not rely on it.
int64_t platform_process_barrier_register();
int64_t platform_process_barrier();

// ---------------------------------------------------------------------------
// Native calls of C function pointers (System V x86-64)
// ---------------------------------------------------------------------------

// Each call routine returns the callee's integer result and also stores it in
// the calling thread's ThreadContext::Result.
uint64_t dl_native_call6(const void* fn, uint64_t count, uint64_t a1, uint64_t a2, uint64_t a3,
                         uint64_t a4, uint64_t a5, uint64_t a6);
uint64_t dl_native_call8(const void* fn, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                         uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8);
uint64_t dl_native_call12(const void* fn, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                          uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8, uint64_t a9,
                          uint64_t a10, uint64_t a11, uint64_t a12);
// Bit i of mask set: argument i is a double (its bit pattern) for the next
// floating-point register; otherwise it goes to the next integer register.
uint64_t dl_native_call_fmask(const void* fn, uint64_t mask, uint64_t a1, uint64_t a2,
                              uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6);
// Calls a variadic callee with nfixed named arguments among a1..a8.
uint64_t dl_native_call_variadic(const void* fn, uint64_t nfixed, uint64_t a1, uint64_t a2,
                                 uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6,
                                 uint64_t a7, uint64_t a8);
const void* dl_native_thunk_m(const void* fn, uint64_t mask);
int dl_native_is_foreign(const void* address);
const void* dl_native_callback(const void* fn);
// dl_open flags, the host loader's values: bind every symbol at once, and
// make the library's symbols global.
constexpr int64_t kDlOpenNow = 2;
constexpr int64_t kDlOpenGlobal = 0x100;
void* dl_open(const char* path, int64_t flags);
void* dl_sym(void* handle, const char* name);
int64_t dl_close(void* handle);
const char* dl_error();

// The general call: integer arguments to rdi..r9, doubles to xmm0..xmm7, the
// rest on the stack in order, AL = the number of vector registers used.
struct NativeCallFrame {
  uint64_t gp[6];
  uint64_t fp[8];
  const uint64_t* stack;  // stack arguments, lowest address first
  uint64_t nstack;
  uint64_t nfp;           // value for AL (variadic callees)
};
uint64_t platform_native_invoke(const void* fn, const NativeCallFrame* frame);

}  // extern "C"
