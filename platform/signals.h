// Jump contexts, signal contexts and dispositions, the alternate signal
// stack, the working directory and the crash-report helpers.
//
// Jump contexts are the engine's own 200-byte records (platform/signals/jump.S),
// readable by generated code; the crash helpers allocate nothing, so they
// may run inside a fault handler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/sync.h"
#include "platform/threads.h"

extern "C" {

// ---------------------------------------------------------------------------
// Jump contexts and signal contexts
// ---------------------------------------------------------------------------

// A saved machine context (platform/signals/jump.S draws the word layout). Generated
// code reads it by word, so the layout is fixed.
struct JumpContext {
  uint64_t rbx;             // word 0
  uint64_t r12;             // word 1
  uint64_t r13;             // word 2: the ThreadContext of generated code
  uint64_t r14;             // word 3
  uint64_t r15;             // word 4
  uint64_t reserved5[3];    // words 5-7
  uint64_t mask_saved;      // word 8: low 32 bits 1 when signal_mask is valid
  uint64_t reserved9[2];    // words 9-10
  uint64_t rbp;             // word 11
  uint64_t resume;          // word 12: where execution continues
  uint64_t rsp;             // word 13
  uint64_t mxcsr;           // word 14 (low 32 bits)
  uint64_t x87_cw;          // word 15 (low 16 bits)
  uint64_t reserved16[6];   // words 16-21
  uint64_t signal_mask[3];  // words 22-24: the kernel's 64-bit signal set, then 0
};
static_assert(sizeof(JumpContext) == 200);
static_assert(offsetof(JumpContext, r13) == 16);
static_assert(offsetof(JumpContext, mask_saved) == 64);
static_assert(offsetof(JumpContext, rbp) == 88);
static_assert(offsetof(JumpContext, resume) == 96);
static_assert(offsetof(JumpContext, rsp) == 104);
static_assert(offsetof(JumpContext, mxcsr) == 112);
static_assert(offsetof(JumpContext, x87_cw) == 120);
static_assert(offsetof(JumpContext, signal_mask) == 176);

// 0 on the saving call; a later platform_siglongjmp makes it return again
// with the resume value. A non-zero save_mask also records the signal mask,
// which the resume then restores.
int platform_sigsetjmp(JumpContext* context, int save_mask) __attribute__((returns_twice));
int platform_setjmp(JumpContext* context) __attribute__((returns_twice));
// platform_setjmp for a caller that the enter routine did not call directly:
// the same context, saved without the C++ part (no frame of the enter
// routine to look for, no mask).
int platform_setjmp_local(JumpContext* context) __attribute__((returns_twice));
// Resumes the context on the thread that saved it, from ordinary code or
// from a signal handler. The saving call returns the low 32 bits of value,
// 0 becoming 1; the value is also left in ThreadContext::Result of the
// restored r13 when that is the thread's installed context.
[[noreturn]] void platform_siglongjmp(JumpContext* context, uint64_t value);
// The frame size N of the enter routine when the return address lies just
// after its call of its target (call *%r11 before it, movq %rax, %xmm0 at
// it, and within the 511 bytes before the call the prologue
// sub $N-8, %rsp with a positive immediate); 0 otherwise. A context saved
// through the enter routine is rebuilt from the routine's frame record and
// resumes in the routine's caller, as if the routine had returned.
uint64_t platform_enter_frame_size(uint64_t return_address);

#if defined(__aarch64__)
// Register numbers of the signal-context readers: x0 to x30 by their own
// numbers, then the stack pointer, the pc and pstate.
enum : int32_t {
  PLATFORM_REG_X0 = 0, PLATFORM_REG_X1 = 1, PLATFORM_REG_X2 = 2, PLATFORM_REG_X3 = 3,
  PLATFORM_REG_X21 = 21, PLATFORM_REG_X29 = 29, PLATFORM_REG_X30 = 30,
  PLATFORM_REG_SP = 31, PLATFORM_REG_PC = 32, PLATFORM_REG_PSTATE = 33,
  PLATFORM_REG_COUNT = 34,
  // The general registers of a fault record (x0 to x28: x29 and x30 have
  // the record's fp and lr words).
  PLATFORM_FAULT_GENERAL_REGS = 29,
  // The roles the fault readers ask for: the first four arguments, the
  // thread context of generated code and the flags.
  PLATFORM_REG_ARG0 = PLATFORM_REG_X0, PLATFORM_REG_ARG1 = PLATFORM_REG_X1,
  PLATFORM_REG_ARG2 = PLATFORM_REG_X2, PLATFORM_REG_ARG3 = PLATFORM_REG_X3,
  PLATFORM_REG_CONTEXT = PLATFORM_REG_X21, PLATFORM_REG_FLAGS = PLATFORM_REG_PSTATE,
};
#else
// Register numbers of the signal-context readers: the x86-64 encoding
// numbers, then the instruction pointer and the flags.
enum : int32_t {
  PLATFORM_REG_RAX = 0, PLATFORM_REG_RCX = 1, PLATFORM_REG_RDX = 2, PLATFORM_REG_RBX = 3,
  PLATFORM_REG_RSP = 4, PLATFORM_REG_RBP = 5, PLATFORM_REG_RSI = 6, PLATFORM_REG_RDI = 7,
  PLATFORM_REG_R8 = 8, PLATFORM_REG_R9 = 9, PLATFORM_REG_R10 = 10, PLATFORM_REG_R11 = 11,
  PLATFORM_REG_R12 = 12, PLATFORM_REG_R13 = 13, PLATFORM_REG_R14 = 14, PLATFORM_REG_R15 = 15,
  PLATFORM_REG_RIP = 16, PLATFORM_REG_RFLAGS = 17,
  PLATFORM_REG_COUNT = 18,
  // The general registers of a fault record (rax to r15).
  PLATFORM_FAULT_GENERAL_REGS = 16,
  // The roles the fault readers ask for: the first four arguments, the
  // thread context of generated code and the flags.
  PLATFORM_REG_ARG0 = PLATFORM_REG_RDI, PLATFORM_REG_ARG1 = PLATFORM_REG_RSI,
  PLATFORM_REG_ARG2 = PLATFORM_REG_RDX, PLATFORM_REG_ARG3 = PLATFORM_REG_RCX,
  PLATFORM_REG_CONTEXT = PLATFORM_REG_R13, PLATFORM_REG_FLAGS = PLATFORM_REG_RFLAGS,
};
#endif

// Readers and writers of the interrupted thread's registers in the third
// argument of an SA_SIGINFO handler (the host's ucontext_t). Numbers
// outside the table read 0. x86-64 has no link register: platform_uc_lr
// reads 0 there (the return address lives on the stack).
uint64_t platform_uc_reg(const void* context, int32_t number);
uint64_t platform_uc_fp(const void* context);
uint64_t platform_uc_lr(const void* context);
uint64_t platform_uc_sp(const void* context);
uint64_t platform_uc_pc(const void* context);
void platform_uc_set_pc(void* context, uint64_t address);
// Moves the interrupted thread past the breakpoint it stopped at, so that
// returning from a SIGTRAP handler goes on after it on every host: x86-64
// reports int3 with the pc already past it (nothing to do), AArch64 reports
// brk with the pc on it. 1 when the pc moved, else 0.
int platform_uc_step_over_break(void* context);

// ---------------------------------------------------------------------------
// Signal dispositions, the alternate signal stack and the working directory
// ---------------------------------------------------------------------------

// Signal numbers and action flags in the Linux numbering.
enum : int32_t {
  PLATFORM_SIGNAL_HUP = 1,
  PLATFORM_SIGNAL_INT = 2,
  PLATFORM_SIGNAL_ILL = 4,
  PLATFORM_SIGNAL_TRAP = 5,
  PLATFORM_SIGNAL_ABRT = 6,
  PLATFORM_SIGNAL_BUS = 7,
  PLATFORM_SIGNAL_FPE = 8,
  PLATFORM_SIGNAL_SEGV = 11,
  PLATFORM_SIGNAL_PIPE = 13,
  PLATFORM_SIGNAL_ALRM = 14,
  PLATFORM_SIGNAL_TERM = 15,
  PLATFORM_SA_SIGINFO = 0x4,
  PLATFORM_SA_ONSTACK = 0x08000000,
  PLATFORM_SA_RESTART = 0x10000000,
  PLATFORM_SA_NODEFER = 0x40000000,
  PLATFORM_SS_DISABLE = 2,
};

// A handler that receives the signal number, the siginfo_t and the
// ucontext_t of the interrupted thread.
typedef void (*PlatformSigInfoHandler)(int32_t signal_number, void* info, void* context);
// Installs handler with the flags (SA_SIGINFO always) and an empty mask; 0 or -1.
int platform_sigaction_info(int32_t signal_number, PlatformSigInfoHandler handler, int32_t flags);
// A plain disposition without flags (interrupted calls are not restarted).
int platform_signal_plain(int32_t signal_number, void (*handler)(int32_t));
int platform_signal_ignore(int32_t signal_number);
// Ignores the signal only while its disposition is the default one, so that
// a handler installed earlier stays; 1 ignored now, 0 left as it was, -1.
int platform_signal_ignore_if_default(int32_t signal_number);
int platform_signal_default(int32_t signal_number);
int platform_raise(int32_t signal_number);
// Makes the synchronous fault signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) deliverable again on the calling thread; the rest of its mask is
// kept. For code resumed by a long jump out of a fault handler that ran
// with its signal blocked, when the jump context holds no mask; 0 or -1.
int platform_unblock_fault_signals();
// Waits until a signal handler has run; -1 with EINTR.
int platform_pause();
// Installs [base, base + size) as the calling thread's alternate signal stack.
int platform_sigaltstack(void* base, uint64_t size, int32_t flags);
// The calling thread's alternate signal stack (flags as the host gives them,
// PLATFORM_SS_DISABLE when there is none); 0 or -1.
int platform_sigaltstack_get(void** base, uint64_t* size, int32_t* flags);
// Allocates size bytes with platform_malloc and installs them as the calling
// thread's alternate signal stack, which the thread then owns: when it ends,
// the stack is switched off and the block freed. 0; 1 when no block could be
// had; -1 with errno when the host refused it or the thread owns one already
// (EEXIST). Nothing is kept but on 0.
int platform_sigaltstack_owned(uint64_t size);
// How many owned alternate stacks threads hold now (one per live thread that
// took one).
uint64_t platform_sigaltstack_owned_count();
int platform_chdir(const char* path);
// The working directory into buffer (at most size - 1 bytes and a NUL); its
// length, or -1 with an empty buffer when it does not fit or is unknown.
int64_t platform_getcwd(char* buffer, uint64_t size);

// ---------------------------------------------------------------------------
// Crash directory and crash-report helpers
// ---------------------------------------------------------------------------

// The register record of a fault, 38 words. Word 5 tells the report writer
// which register lines to print: 2 arm64, 1 x86-64 (the host's own).
struct FaultRegs {
  uint64_t pc;            // word 0
  uint64_t sp;            // word 1
  uint64_t fp;            // word 2
  uint64_t lr;            // word 3: 0 on x86-64, which has no link register
  uint64_t flags;         // word 4: rflags, pstate
  uint64_t arch;          // word 5
  uint64_t count;         // word 6: general registers that follow (16 x86-64, 29 arm64)
  uint64_t regs[31];      // words 7-37: x86-64 by PLATFORM_REG_RAX..R15 numbers,
                          // arm64 x0 to x28; the rest 0
};
static_assert(sizeof(FaultRegs) == 38 * 8);

enum : uint64_t {
  PLATFORM_FAULT_ARCH_X86_64 = 1,
  PLATFORM_FAULT_ARCH_ARM64 = 2,
#if defined(__aarch64__)
  PLATFORM_FAULT_ARCH_HOST = PLATFORM_FAULT_ARCH_ARM64,
#else
  PLATFORM_FAULT_ARCH_HOST = PLATFORM_FAULT_ARCH_X86_64,
#endif
};

// ZAV_STATE_ROOT/crash, else XDG_STATE_HOME/zav/<app>/crash, else
// HOME/.local/state/zav/<app>/crash, created with mode 0755, each variable
// taken only when it holds an absolute path; 1 with the path in the buffer
// (cut to size - 1 characters), 0 without any base.
int platform_crash_dir(const char* app, char* buffer, int64_t size);
// The same path without making anything: for a caller that makes the
// folders only once it has something to put there.
int platform_crash_dir_path(const char* app, char* buffer, int64_t size);
// Appends text at position, cut silently before size - 1; the new position.
int64_t platform_path_append(char* buffer, int64_t size, int64_t position, const char* text);
// Creates every directory along the path (mode 0755), ignoring failures.
int platform_mkdir_p(const char* path);
// The signal code and fault address of a siginfo_t; 0 for a null record.
// The address is 0 unless the kernel raised a signal that has one.
int platform_fault_info(const void* siginfo, int64_t* code, uint64_t* address,
                        uint64_t* exception);
// 1 for the signals whose record carries a fault address (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGTRAP), else 0.
int platform_signal_has_address(int64_t signal_number);
// -1: the host does not tell read, write or execute apart.
int64_t platform_fault_access();
const char* platform_os_name();
// The host's architecture as the crash report names it: "x86_64", "arm64".
const char* platform_arch_name();
// Fills the record from a signal handler's context; 0 for a null context.
int platform_fault_regs(const void* context, FaultRegs* out);
// Ends the process at once with code: no exit handlers, no stream flush.
[[noreturn]] void platform_exit_now(int64_t code);
// alarm: a SIGALRM after seconds (0 cancels); the seconds left of the last.
uint32_t platform_alarm(uint32_t seconds);
// The named symbol that holds address: 1 with its name and start address,
// 0 when the loader knows none (both out words then untouched).
int platform_symbol_of(uint64_t address, const char** name, uint64_t* start);
// Copies up to count bytes from address into buffer without faulting: the
// number of bytes copied before the first unreadable one.
uint64_t platform_read_memory(uint64_t address, void* buffer, uint64_t count);

}  // extern "C"
