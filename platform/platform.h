// The platform layer: the engine's one interface to the operating system.
//
// Every other folder reaches the host through this header; only platform/
// includes operating-system headers. The interface is Linux-style C: futex
// words, pthread-style locks of the layer's own, descriptor I/O, formatted
// output to descriptors, calls of C function pointers and the atomic cores.
//
// Failure styles follow their C counterparts: futex operations return 0 or a
// negated errno; system-call style operations return -1 and set errno (read
// back through platform_errno_location); pthread-style operations return the
// error number itself. Error numbers are the host's <errno.h> values.
#pragma once

#include <cstdarg>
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
// Futex words and the system-call shim
// ---------------------------------------------------------------------------

int platform_futex_wait(volatile uint32_t* word, uint64_t expected);
int platform_futex_wait_ns(volatile uint32_t* word, uint64_t expected, uint64_t timeout_ns);
int platform_futex_wait_ms(volatile uint32_t* word, uint64_t expected, int64_t timeout_ms);
// 1 when the host reports that it woke someone, 0 otherwise.
int platform_futex_wake(volatile uint32_t* word, uint64_t count);
uint64_t platform_thread_tid();
int32_t platform_gettid();
// 1 alive, 0 gone, -1 no answer (an unsure answer never frees a lock).
int platform_thread_alive(uint64_t tid);
int64_t platform_syscall_ret(int64_t raw);
// Accepts 186 gettid, 202 futex and 234 tgkill (as a liveness probe) of the
// x86-64 Linux table; every other number is refused with ENOSYS.
int64_t platform_syscall(int64_t number, ...);

// System-call numbers and futex operations that callers pass to platform_syscall.
enum : int64_t {
  PLATFORM_SYS_gettid = 186,
  PLATFORM_SYS_futex = 202,
  PLATFORM_SYS_tgkill = 234,
  PLATFORM_FUTEX_WAIT = 0,
  PLATFORM_FUTEX_WAKE = 1,
  PLATFORM_FUTEX_PRIVATE_FLAG = 128,
};

// ---------------------------------------------------------------------------
// Mutexes, condition variables, once, semaphores, barriers, read-write locks
// ---------------------------------------------------------------------------

enum : int32_t {
  PLATFORM_MUTEX_NORMAL = 0,
  PLATFORM_MUTEX_RECURSIVE = 2,
};

struct PlatformMutex {
  uint32_t state;      // futex word: 0 free, 1 locked, 2 locked and waiters may sleep
  uint32_t count;      // recursion count
  uint32_t owner;      // platform_thread_tid of the holder, 0 when free
  uint32_t reserved0;
  int32_t type;        // PLATFORM_MUTEX_NORMAL or PLATFORM_MUTEX_RECURSIVE
  uint32_t reserved[5];
};
static_assert(sizeof(PlatformMutex) == 40);

struct PlatformMutexAttr {
  int32_t type;
};

struct PlatformCond {
  uint32_t flags;      // bit 0 process-shared, bit 1 monotonic clock
  uint32_t seq;        // futex word, bumped by every signal and broadcast
  uint32_t reserved[10];
};
static_assert(sizeof(PlatformCond) == 48);

struct PlatformCondAttr {
  uint32_t flags;      // bit 0 process-shared, bit 1 monotonic clock
};

typedef uint32_t PlatformOnce;  // 0 not run, 1 running, 2 done

struct PlatformSem {
  uint32_t value;      // futex word, at most 2147483647
  uint32_t waiters;    // threads inside a sleeping wait
  int32_t flags;       // 128 private to the process, 0 shared (recorded only)
};

struct PlatformBarrier {
  uint32_t count;
  uint32_t arrived;
  uint32_t generation; // futex word
  uint32_t lock;       // inner spin lock
};
static_assert(sizeof(PlatformBarrier) == 16);

struct PlatformRwlock {
  PlatformMutex mutex; // readers and writers exclude one another alike
  uint32_t reserved[4];
};
static_assert(sizeof(PlatformRwlock) == 56);

// A deadline for the timed waits: two signed 64-bit fields.
struct PlatformTimespec {
  int64_t tv_sec;
  int64_t tv_nsec;
};

// Clock ids of the condition attribute (the host's numbers).
extern const int32_t PLATFORM_CLOCK_REALTIME;
extern const int32_t PLATFORM_CLOCK_MONOTONIC;

int platform_pthread_mutex_init(PlatformMutex* m, const PlatformMutexAttr* attr);
int platform_pthread_mutex_lock(PlatformMutex* m);
int platform_pthread_mutex_unlock(PlatformMutex* m);
int platform_pthread_mutex_trylock(PlatformMutex* m);
int platform_pthread_mutex_destroy(PlatformMutex* m);
int platform_pthread_mutex_owned(PlatformMutex* m);
int platform_pthread_mutex_clocklock(PlatformMutex* m, int32_t clock, const PlatformTimespec* deadline);
int platform_pthread_mutexattr_init(PlatformMutexAttr* a);
int platform_pthread_mutexattr_settype(PlatformMutexAttr* a, int32_t type);
int platform_pthread_mutexattr_destroy(PlatformMutexAttr* a);

int platform_pthread_cond_init(PlatformCond* c, const PlatformCondAttr* attr);
int platform_pthread_cond_signal(PlatformCond* c);
int platform_pthread_cond_broadcast(PlatformCond* c);
int platform_pthread_cond_wait(PlatformCond* c, PlatformMutex* m);
int platform_pthread_cond_timedwait(PlatformCond* c, PlatformMutex* m, const PlatformTimespec* deadline);
int platform_pthread_cond_destroy(PlatformCond* c);
int platform_pthread_condattr_init(PlatformCondAttr* a);
int platform_pthread_condattr_setclock(PlatformCondAttr* a, int32_t clock);
int platform_pthread_condattr_destroy(PlatformCondAttr* a);

int platform_pthread_once(PlatformOnce* once, void (*routine)());

int platform_sem_init(PlatformSem* s, int32_t shared, uint32_t value);
int platform_sem_post(PlatformSem* s);
int platform_sem_wait(PlatformSem* s);
int platform_sem_destroy(PlatformSem* s);

int platform_pthread_barrier_init(PlatformBarrier* b, const void* attr, uint32_t count);
int platform_pthread_barrier_wait(PlatformBarrier* b);
int platform_pthread_barrier_destroy(PlatformBarrier* b);

int platform_pthread_rwlock_init(PlatformRwlock* l, const void* attr);
int platform_pthread_rwlock_rdlock(PlatformRwlock* l);
int platform_pthread_rwlock_wrlock(PlatformRwlock* l);
int platform_pthread_rwlock_tryrdlock(PlatformRwlock* l);
int platform_pthread_rwlock_trywrlock(PlatformRwlock* l);
int platform_pthread_rwlock_unlock(PlatformRwlock* l);
int platform_pthread_rwlock_destroy(PlatformRwlock* l);

// Thread handles are the host's thread handles, carried as 64-bit words.
uint64_t platform_pthread_self();
int platform_pthread_equal(uint64_t a, uint64_t b);
int platform_pthread_setname_np(uint64_t thread, const char* name);
// policy: 0 SCHED_OTHER, 1 SCHED_FIFO, 2 SCHED_RR (Linux numbers);
// param points at a record whose first 32-bit word is the priority.
int platform_pthread_setschedparam(uint64_t thread, int32_t policy, const void* param);
int platform_pthread_getattr_np(void* attr);
uint64_t platform_cpu_relax(uint64_t value);

// ---------------------------------------------------------------------------
// Jump contexts and signal contexts
// ---------------------------------------------------------------------------

// A saved machine context (platform/jump.S draws the word layout). Generated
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

// Register numbers of the signal-context readers: the x86-64 encoding
// numbers, then the instruction pointer and the flags.
enum : int32_t {
  PLATFORM_REG_RAX = 0, PLATFORM_REG_RCX = 1, PLATFORM_REG_RDX = 2, PLATFORM_REG_RBX = 3,
  PLATFORM_REG_RSP = 4, PLATFORM_REG_RBP = 5, PLATFORM_REG_RSI = 6, PLATFORM_REG_RDI = 7,
  PLATFORM_REG_R8 = 8, PLATFORM_REG_R9 = 9, PLATFORM_REG_R10 = 10, PLATFORM_REG_R11 = 11,
  PLATFORM_REG_R12 = 12, PLATFORM_REG_R13 = 13, PLATFORM_REG_R14 = 14, PLATFORM_REG_R15 = 15,
  PLATFORM_REG_RIP = 16, PLATFORM_REG_RFLAGS = 17,
  PLATFORM_REG_COUNT = 18,
};

// Readers and writers of the interrupted thread's registers in the third
// argument of an SA_SIGINFO handler (the host's ucontext_t). Numbers
// outside the table read 0. x86-64 has no link register: platform_uc_lr
// reads 0 (the return address lives on the stack).
uint64_t platform_uc_reg(const void* context, int32_t number);
uint64_t platform_uc_fp(const void* context);
uint64_t platform_uc_lr(const void* context);
uint64_t platform_uc_sp(const void* context);
uint64_t platform_uc_pc(const void* context);
void platform_uc_set_pc(void* context, uint64_t address);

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

// ---------------------------------------------------------------------------
// Diagnostics and formatted output to descriptors
// ---------------------------------------------------------------------------

// Standard output (descriptor 1), as nearly every run-time diagnostic.
int platform_eprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int platform_sprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int platform_snprintf(char* buffer, uint64_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int platform_vdprintf(int fd, const char* format, va_list ap);

// The argument-block forms that generated code calls: every argument of the
// call (the named ones first) sits in consecutive 8-byte slots.
int64_t platform_nprint_args(int fd, char* buffer, uint64_t limit, const char* format,
                             const uint64_t* block, uint64_t named);
int64_t platform_fdprint_args(int fd, char* buffer, const char* format, const uint64_t* block,
                              uint64_t named);
int64_t platform_print_args(char* buffer, const char* format, const uint64_t* block,
                            uint64_t named);
const uint64_t* platform_va_start();
int64_t platform_va_arg_long(const uint64_t** cursor);
double platform_va_arg_double(const uint64_t** cursor);

uint64_t platform_write_all(int fd, const void* buffer, uint64_t length);
uint64_t platform_write_cstr(int fd, const char* text);
int64_t* platform_errno_location();
// Sets the calling thread's C-library errno (the layer's own failures).
void platform_set_errno(int value);

extern void (*volatile platform_exit_hook)(int64_t code);
[[noreturn]] void platform_exit(int64_t code);
// Writes a back-trace of at most max_frames frames of the calling thread to
// descriptor fd (the C library's backtrace facility).
void platform_write_backtrace(int max_frames, int fd);
[[noreturn]] void platform_unresolved_import(const char* name);
void platform_flush_before_exit();
[[noreturn]] void platform_buffer_overflow_abort();

uint32_t platform_sleep(uint32_t seconds);
void* platform_memset(void* destination, int64_t value, uint64_t count);
double platform_fabs(double value);
uint64_t platform_emit_bytes(int fd, char* buffer, uint64_t limit, uint64_t position,
                             const void* bytes, uint64_t length);
int64_t platform_format_uint(char* out, uint64_t value, uint32_t base, int negative,
                             int32_t width, int zero_fill, int left_align);
int platform_nan_from_text(const char* text, const char** end, int terminator, void* result16);

// ---------------------------------------------------------------------------
// Compare-and-swap cores
// ---------------------------------------------------------------------------

// Strong compare-and-swap: returns the previous value; the new value is
// stored when it equals the expected one. Misaligned fields are emulated
// under one process-wide spin lock, or stopped with a fatal report when
// ZAV_ARM_CAS_STRICT starts with '1'.
uint32_t platform_cas32_core(volatile void* address, uint32_t expected, uint32_t desired);
uint64_t platform_cas64_core(volatile void* address, uint64_t expected, uint64_t desired);
// 1- and 2-byte fields inside their enclosing aligned 32-bit word; a 2-byte
// field that crosses into the next word takes the misaligned path.
uint32_t platform_cas_subword(volatile void* address, uint32_t expected, uint32_t desired,
                              uint32_t mask);
uint32_t platform_cas32(volatile void* address, uint32_t expected, uint32_t desired);
uint32_t platform_xchg32(volatile void* address, uint32_t value);
uint32_t platform_xadd32(volatile void* address, uint32_t addend);
void platform_cas_misaligned_enter(volatile void* address, uint64_t width, const void* caller);
void platform_cas_misaligned_leave();
[[noreturn]] void platform_cas_misaligned_fatal(volatile void* address, uint64_t width,
                                                const void* caller);

// ---------------------------------------------------------------------------
// Descriptor operations
// ---------------------------------------------------------------------------

// Closes a descriptor after dropping whatever the event loop still remembers
// about it, so that a later descriptor with the same number starts clean.
int platform_close(int fd);
// dup2: to becomes a duplicate of from; to, or -1 with errno.
int platform_dup2(int from, int to);
// Registers fn to run when the process ends through exit; 0 or -1.
int platform_atexit(void (*fn)());
int64_t platform_lseek(int fd, int64_t offset, int whence);
int platform_ftruncate(int fd, int64_t length);
int platform_fsync(int fd);
int platform_s_isdir(uint32_t mode);
int platform_s_isreg(uint32_t mode);
// The Linux-style 64-bit device number of a major and minor pair.
uint64_t platform_makedev(uint32_t major, uint32_t minor);

// ---------------------------------------------------------------------------
// File operations by descriptor and by path
// ---------------------------------------------------------------------------

// Open flags in the Linux numbering.
enum : int32_t {
  PLATFORM_O_RDONLY = 0,
  PLATFORM_O_WRONLY = 1,
  PLATFORM_O_RDWR = 2,
  PLATFORM_O_CREAT = 0x40,
  PLATFORM_O_EXCL = 0x80,
  PLATFORM_O_TRUNC = 0x200,
  PLATFORM_O_APPEND = 0x400,
  PLATFORM_O_CLOEXEC = 0x80000,
};

// What the status calls report: the mode word (file-type bits 0xF000) and
// the size in bytes.
struct PlatformStatInfo {
  uint64_t mode;
  int64_t size;
};

// One host call each; -1 with errno on failure (EFAULT for a null path).
int platform_open(const char* path, int32_t flags, uint32_t mode);
int64_t platform_read(int fd, void* buffer, uint64_t count);
int64_t platform_write(int fd, const void* buffer, uint64_t count);
int platform_fdatasync(int fd);
int platform_fstat(int fd, PlatformStatInfo* out);
int platform_stat(const char* path, PlatformStatInfo* out);
int platform_mkdir(const char* path, uint32_t mode);
// Renames from over to (replacing a file there in one step); 0 or -1.
int platform_rename(const char* from, const char* to);
// The device and inode of the file a path names (symbolic links followed).
int platform_stat_id(const char* path, uint64_t* device, uint64_t* inode);
// The modification time in seconds of the file a path names; 0 or -1.
int platform_stat_mtime(const char* path, int64_t* seconds);
// A folder listing: null when the folder cannot be opened. Each next call
// gives the next entry's name (valid until the following call), null at the
// end. The names "." and ".." come as the host lists them.
void* platform_dir_open(const char* path);
const char* platform_dir_next(void* listing);
void platform_dir_close(void* listing);
// Sets an environment variable; an existing one is kept unless overwrite
// is 1. 0 or -1.
int platform_setenv(const char* name, const char* value, int overwrite);

// ---------------------------------------------------------------------------
// Event loop: epoll instances, eventfd and accept4 (Linux numbers)
// ---------------------------------------------------------------------------

enum : uint32_t {
  PLATFORM_EPOLLIN = 0x1,
  PLATFORM_EPOLLPRI = 0x2,          // counts as read interest; never reported
  PLATFORM_EPOLLOUT = 0x4,
  PLATFORM_EPOLLERR = 0x8,          // always reported
  PLATFORM_EPOLLHUP = 0x10,         // always reported
  PLATFORM_EPOLLRDHUP = 0x2000,
  PLATFORM_EPOLLONESHOT = 0x40000000,
  PLATFORM_EPOLLET = 0x80000000,
  PLATFORM_EPOLL_CLOEXEC = 0x80000, // also EFD_CLOEXEC and SOCK_CLOEXEC
  PLATFORM_EFD_NONBLOCK = 0x800,    // also SOCK_NONBLOCK
  PLATFORM_EFD_SEMAPHORE = 0x1,     // refused
};
enum : int32_t {
  PLATFORM_EPOLL_CTL_ADD = 1,
  PLATFORM_EPOLL_CTL_DEL = 2,
  PLATFORM_EPOLL_CTL_MOD = 3,
};

// What platform_epoll_wait fills and platform_epoll_ctl reads.
struct EpollEventRecord {
  uint32_t events;
  uint32_t pad;      // not written by the wait
  uint64_t data;     // the registration's user data
};
static_assert(sizeof(EpollEventRecord) == 16);

// An instance remembers one registration per descriptor; a wait gives at
// most one record per registration, and a one-shot registration reports
// once per arming. Closing a descriptor with platform_close drops its
// registrations; closing an instance drops all of the instance's.
int platform_epoll_create1(uint32_t flags);
int platform_epoll_create(int32_t size);
int platform_epoll_ctl(int instance, int operation, int fd, const EpollEventRecord* event);
// Negative timeout: no limit. Results that the registered mask drops do not
// end the wait early: it waits again for the time that remains.
int platform_epoll_wait(int instance, EpollEventRecord* events, int capacity, int timeout_ms);
// A wake-up counter: every write adds, a read gives the sum and resets it.
int platform_eventfd(uint64_t initial, uint32_t flags);
int platform_eventfd_write(int fd, uint64_t value);
int platform_eventfd_read(int fd, uint64_t* value);
int platform_accept4(int listener, void* address, uint32_t* address_length, uint32_t flags);

// ---------------------------------------------------------------------------
// Unbuffered streams
// ---------------------------------------------------------------------------

// A stream is a descriptor and two flags; every operation goes straight to
// the descriptor, so flushing and buffering requests have nothing to do.
struct PlatformFile {
  int64_t fd;       // the descriptor
  int64_t pending;  // 0 empty, else a byte value + 1 delivered before the next read
  int64_t eof;      // 1 once a read found the end
  int64_t error;    // 1 once a read or write failed or came up short
};
static_assert(sizeof(PlatformFile) == 32);

// The three standard streams (descriptors 0, 1 and 2), valid from process
// start; platform_stdio_init fills them again at start-up.
extern PlatformFile* platform_stdin;
extern PlatformFile* platform_stdout;
extern PlatformFile* platform_stderr;

void platform_stdio_init();
// Mode: first character r, w or a; then any of + (read-write), x (exclusive
// creation with w or a), e (close-on-exec); other characters are ignored.
PlatformFile* platform_fopen(const char* path, const char* mode);
PlatformFile* platform_fdopen(int fd, const char* mode);
int platform_fclose(PlatformFile* file);
char* platform_fgets(char* buffer, int size, PlatformFile* file);
uint64_t platform_fread(void* destination, uint64_t size, uint64_t count, PlatformFile* file);
uint64_t platform_fwrite(const void* source, uint64_t size, uint64_t count, PlatformFile* file);
int platform_fputs(const char* text, PlatformFile* file);
int platform_fputc(int byte, PlatformFile* file);
// Whole messages of at most 1024 characters leave in one write.
int32_t platform_fprintf(PlatformFile* file, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int32_t platform_vfprintf(PlatformFile* file, const char* format, va_list ap);
int platform_fseek(PlatformFile* file, int64_t offset, int whence);
int64_t platform_ftell(PlatformFile* file);
int platform_fileno(PlatformFile* file);
int platform_fflush(PlatformFile* file);
// Mode 0 full, 1 line, 2 none: accepted (0) and ignored; others -1.
int platform_setvbuf(PlatformFile* file, char* buffer, int mode, uint64_t size);
int platform_setlinebuf(PlatformFile* file);
void platform_clearerr(PlatformFile* file);
int platform_ferror(PlatformFile* file);
int platform_feof(PlatformFile* file);

// ---------------------------------------------------------------------------
// Process and system information
// ---------------------------------------------------------------------------

// The environment vector as last refreshed (null before the first refresh).
extern char** platform_environ_cache;
void platform_environ_refresh();
char** platform_environ();
// Null for a process running with changed user or group identity.
char* platform_secure_getenv(const char* name);
// posix_spawn; an envp that is null or equals the cached environment is
// replaced by the current one. Returns 0 or an error number.
int64_t platform_posix_spawn(int32_t* pid, const char* path, const void* file_actions,
                             const void* attributes, char* const* argv, char* const* envp);
int64_t platform_personality(uint64_t persona);
// The process id.
int32_t platform_getpid();

// Wait-status decoding of the Linux encoding.
int64_t platform_wifexited(int32_t status);
int64_t platform_wexitstatus(int32_t status);
int64_t platform_wexitstatus_alt(int32_t status);
int64_t platform_wifsignaled(int32_t status);
int64_t platform_wtermsig(int32_t status);
int64_t platform_wifstopped(int32_t status);

// Writes the argument count and vector of the calling thread's context;
// 0 when the count is non-zero, else -1.
int platform_main_args(uint64_t* count, uint64_t* vector);
// The running executable's path, NUL-terminated; its length, or -1 when the
// buffer cannot hold the path and its NUL. The first argument is ignored.
int64_t platform_exe_path(const char* link, char* buffer, uint64_t size);

// Names: 29 page size, 83 processors configured, 84 processors online;
// platform_sysconf_ex adds 75, the minimum thread stack (16384).
int64_t platform_sysconf(int64_t name);
int64_t platform_sysconf_ex(int64_t name);

// The Linux sysinfo record, sizes in bytes (mem_unit 1).
struct PlatformSysinfo {
  int64_t uptime;
  uint64_t loads[3];   // load averages x 65536
  uint64_t totalram;
  uint64_t freeram;
  uint64_t sharedram;  // 0
  uint64_t bufferram;  // 0
  uint64_t totalswap;
  uint64_t freeswap;
  uint16_t procs;      // processes, at most 0xFFFF
  uint8_t pad0[6];
  uint64_t totalhigh;  // 0
  uint64_t freehigh;   // 0
  uint32_t mem_unit;   // 1
  uint8_t pad1[4];
};
static_assert(sizeof(PlatformSysinfo) == 112);
int platform_sysinfo(PlatformSysinfo* info);
// Fills the buffer from the host's entropy source; length, or -1.
int64_t platform_getrandom(void* buffer, uint64_t length, uint32_t flags);

// ---------------------------------------------------------------------------
// Executable memory, page advice, image bounds and allocation
// ---------------------------------------------------------------------------

// Code memory is never writable and executable at once. A region from
// platform_jit_alloc starts read-write; platform_jit_write_end switches the
// written pages to read-execute, and they stay so until platform_jit_free.
// The protocol: alloc, write_begin, copy, write_end, (run), free.
void* platform_jit_alloc(uint64_t length);
void platform_jit_write_begin();
// 0, or -1 with errno when the pages could not be made executable.
int platform_jit_write_end(void* address, uint64_t length);
void platform_icache_flush(void* address, uint64_t length);
int64_t platform_jit_free(void* address, uint64_t length);
// platform_jit_alloc whose mapping lies wholly inside [low, high) (so that
// code reaches data there with 32-bit displacements), tried first at hint
// and then at addresses stepping away from it; null with errno ENOMEM when
// no such range is free.
void* platform_jit_alloc_within(uint64_t length, uint64_t low, uint64_t high, uint64_t hint);

// Linux advice numbers 0-4, 8 (free) and 21 (page out); others EINVAL.
int64_t platform_madvise(void* address, uint64_t length, int64_t advice);

// Load address of the running executable's ELF header.
uint64_t platform_image_header();
// The address the executable is linked at (the header's link-time address);
// the slide of the running image is platform_image_header() minus it.
uint64_t platform_link_base();
// 1 with the executable code segment's bounds written; 0 when it is not
// found, with neither out word written.
int platform_text_bounds(uint64_t* start, uint64_t* end);

// The calling thread's per-thread globals block (ThreadContext::ExecTable).
uint64_t platform_thread_globals();

// The C allocator; with ZAV_MALLOC_POISON starting with '1' (read on the
// first call) every platform_malloc block is filled with 0xA5.
void* platform_malloc(uint64_t size);
void platform_free(void* pointer);
void* platform_calloc(uint64_t count, uint64_t size);
void* platform_realloc(void* pointer, uint64_t size);

// ---------------------------------------------------------------------------
// Host services of the memory manager (page reservations and access)
// ---------------------------------------------------------------------------

// Access bits of platform_page_protect; 0 is no access.
enum : int32_t {
  PLATFORM_PAGE_READ = 1,
  PLATFORM_PAGE_WRITE = 2,
};

// Reserves length bytes of address space without access (private and
// anonymous), starting on a multiple of alignment (a power of two; smaller
// values mean the host page). 0 when the host refuses, with errno set.
uint64_t platform_page_reserve(uint64_t length, uint64_t alignment);
// mprotect: 0, or -1 with errno.
int platform_page_protect(uint64_t address, uint64_t length, int32_t access);
// A fresh read-write private anonymous mapping; 0 when the host refuses.
uint64_t platform_page_map(uint64_t length);
int platform_page_unmap(uint64_t address, uint64_t length);
int platform_pthread_atfork(void (*prepare)(), void (*parent)(), void (*child)());
// Installs a plain handler (restarting interrupted calls); 0 or -1.
int platform_signal_handler(int32_t signal_number, void (*handler)(int32_t));
extern const int32_t PLATFORM_SIGTRAP;
extern const int32_t PLATFORM_SIGUSR2;
// The name of the symbol that holds an address, or null.
const char* platform_symbol_name(const void* address);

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
int platform_chdir(const char* path);
// The working directory into buffer (at most size - 1 bytes and a NUL); its
// length, or -1 with an empty buffer when it does not fit or is unknown.
int64_t platform_getcwd(char* buffer, uint64_t size);

// ---------------------------------------------------------------------------
// Crash directory and crash-report helpers
// ---------------------------------------------------------------------------

// The register record of a fault, 38 words. Word 5 tells the report writer
// which register lines to print: 2 arm64, 1 x86-64 (this host).
struct FaultRegs {
  uint64_t pc;            // word 0
  uint64_t sp;            // word 1
  uint64_t fp;            // word 2
  uint64_t lr;            // word 3: 0 on x86-64, which has no link register
  uint64_t flags;         // word 4: rflags
  uint64_t arch;          // word 5
  uint64_t count;         // word 6: general registers that follow (16 here)
  uint64_t regs[31];      // words 7-37: by PLATFORM_REG_RAX..R15 numbers, rest 0
};
static_assert(sizeof(FaultRegs) == 38 * 8);

enum : uint64_t {
  PLATFORM_FAULT_ARCH_X86_64 = 1,
  PLATFORM_FAULT_ARCH_ARM64 = 2,
};

// ZAV_STATE_ROOT/crash, else XDG_STATE_HOME/zav/<app>/crash, else
// HOME/.local/state/zav/<app>/crash, created with mode 0755; 1 with the
// path in the buffer (cut to size - 1 characters), 0 without any base.
int platform_crash_dir(const char* app, char* buffer, int64_t size);
// Appends text at position, cut silently before size - 1; the new position.
int64_t platform_path_append(char* buffer, int64_t size, int64_t position, const char* text);
// Creates every directory along the path (mode 0755), ignoring failures.
int platform_mkdir_p(const char* path);
// The signal code and fault address of a siginfo_t; 0 for a null record.
int platform_fault_info(const void* siginfo, int64_t* code, uint64_t* address,
                        uint64_t* exception);
// -1: the host does not tell read, write or execute apart.
int64_t platform_fault_access();
const char* platform_os_name();
// Fills the record from a signal handler's context; 0 for a null context.
int platform_fault_regs(const void* context, FaultRegs* out);
// The calling thread's stack as [low, high); 0 when it cannot be told.
int platform_thread_stack_bounds(uint64_t* low, uint64_t* high);
// The image's identity (the first 16 bytes of its build-id) as 32 lowercase
// hexadecimal digits and a NUL: 1, or 0 when it is all zero or missing.
int platform_image_id(char* out);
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

// ---------------------------------------------------------------------------
// System framework bindings: certificate trust and the resolver
// ---------------------------------------------------------------------------

// This host has no platform trust service: trust is never available and an
// evaluation always answers -1 (not evaluated), so callers verify with
// OpenSSL's default store. Never "trust all".
int platform_trust_load();
int platform_trust_available();
int64_t platform_trust_call(int32_t entry, int32_t count, uint64_t a1, uint64_t a2, uint64_t a3,
                            uint64_t a4);
// 1 trusted, 0 not trusted, -1 not evaluated; reason: an OpenSSL
// verification result code (1 unspecified).
int platform_trust_evaluate(const uint8_t* const* certificates, const uint32_t* lengths,
                            int32_t count, const char* host, int64_t* reason, char* message,
                            int64_t message_size);

// The resolver (libresolv.so.2), bound on first use. Every wrapper gives -1
// when it cannot be bound (platform_res_nclose then does nothing).
int platform_resolv_load();
// Calls slot 0..5 (ninit, nclose, nsearch, ns_initparse, ns_parserr,
// ns_sprintrr) with the six words; the result is cut to a signed 32-bit int.
int64_t platform_resolv_call(int32_t slot, uint64_t count, uint64_t a1, uint64_t a2, uint64_t a3,
                             uint64_t a4, uint64_t a5, uint64_t a6);
int64_t platform_res_ninit(void* state);
void platform_res_nclose(void* state);
int64_t platform_res_nsearch(void* state, const char* name, int32_t klass, int32_t type,
                             uint8_t* answer, int32_t answer_size);
int64_t platform_ns_initparse(const uint8_t* message, int32_t length, void* handle);
int64_t platform_ns_parserr(void* handle, int32_t section, int32_t index, void* record);
int64_t platform_ns_sprintrr(const void* handle, const void* record, const char* name_context,
                             const char* origin, char* buffer, uint64_t size);

// ---------------------------------------------------------------------------
// Host hooks: NFC scanning, the key store, opening URLs
// ---------------------------------------------------------------------------

// An embedding application registers its functions here; a null pointer
// clears a slot. Without a hook an operation reports "not available" (-1,
// -2 for opening a URL); bad arguments give -3 (-1 for a URL) first.
typedef int64_t (*PlatformNfcStartHook)();
typedef int64_t (*PlatformNfcPollHook)(char* buffer, int64_t size);
typedef int64_t (*PlatformNfcStopHook)();
typedef int64_t (*PlatformKeyStoreGetHook)(const char* name, int64_t size, void* output);
typedef int64_t (*PlatformKeyStoreDeleteHook)(const char* name);
typedef int64_t (*PlatformOpenUrlHook)(const char* url);

int platform_set_nfc_hooks(PlatformNfcStartHook start, PlatformNfcPollHook poll,
                           PlatformNfcStopHook stop);
int platform_set_keystore_hooks(PlatformKeyStoreGetHook get_or_create,
                                PlatformKeyStoreDeleteHook remove);
int platform_set_open_url_hook(PlatformOpenUrlHook open);
int64_t platform_nfc_scan_start();
int64_t platform_nfc_scan_poll(char* buffer, int64_t size);
int64_t platform_nfc_scan_stop();
int64_t platform_keystore_get_or_create(const char* name, int64_t size, void* output);
int64_t platform_keystore_delete(const char* name);
int64_t platform_open_url(const char* url);

// ---------------------------------------------------------------------------
// Basic operating-system services (Win32-flavoured names of the engine)
// ---------------------------------------------------------------------------

// Broken-down time: years since 1900, month 0-11, weekday 0-6 (0 Sunday),
// day 1-31, hour, minute, second 0-60, milliseconds (always 0).
struct TimeParts {
  uint16_t year;
  uint16_t month;
  uint16_t weekday;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t millisecond;
};
static_assert(sizeof(TimeParts) == 16);

// Whole seconds since 1970-01-01 00:00 UTC, low half first.
struct FileTimePair {
  uint32_t low;
  uint32_t high;
};
static_assert(sizeof(FileTimePair) == 8);

// The host thread handle of the calling thread (pthread_self), which
// objects and arrays store as their owner.
uint64_t CurThreadId();
// Gives the processor to another ready thread (sched_yield), as spin locks
// do between attempts; 0, or -1 with errno.
int platform_sched_yield();
// 0 sets errno EINVAL and returns at once; interruptions sleep on.
int64_t SleepMsec(uint64_t milliseconds);
void SleepMsecPrecise(uint64_t milliseconds);
// Milliseconds of the monotonic clock; only differences mean anything.
int64_t MonotonicMs();
// The same clock as it stood at the system's last timer tick: a few times
// cheaper to read, never ahead of MonotonicMs, and behind it by at most
// MonotonicCoarseLagMs (the tick, rounded up to whole milliseconds).
int64_t MonotonicCoarseMs();
int64_t MonotonicCoarseLagMs();
// Seconds of the wall clock since 1970-01-01 00:00 UTC (time).
int64_t WallSeconds();
void LocalTimeParts(TimeParts* out);
void UtcTimeParts(TimeParts* out);
// The size of an open file: its low 32 bits with the high half stored
// through high, or the whole size when high is null; 0 on failure. The
// handle's position is kept.
uint64_t FileSizeParts(int64_t handle, uint32_t* high);
// 1, or 0 when a creation time is asked for (the host keeps none).
int FileTimes(int64_t handle, FileTimePair* creation, FileTimePair* last_access,
              FileTimePair* last_write);
int UnlinkFile(const char* path);
// 1 when the close did not fail, else 0.
int CloseFileHandle(int64_t handle);
int64_t LastErrno();
int64_t ExePathName(void* module, char* buffer, uint64_t size);
// Null with "dlopen failed: <reason>" on the standard-error stream.
void* DlOpen(const char* path);
void* DlSymbol(void* library, const char* name);
int DlClose(void* library);
int ConsoleMessageBox(void* owner, const char* text, const char* caption, uint32_t type);
// The code point at *index, advancing the index past it; 0 (index kept) at
// the end of the text or for a broken sequence.
uint32_t Utf8DecodeAt(const char* text, int64_t* index);
// 0 when it advanced past one character, non-zero otherwise.
int Utf8SkipChar(const char* text, int64_t* index);

// Windowing stubs: there is no window system here.
uint64_t CreateFontCursor(uint64_t display, uint64_t shape);
uint64_t DefineCursor(uint64_t display, uint64_t cursor);
uint64_t DisplayNoop(uint64_t value);
uint32_t SysColor(int64_t index);
uint64_t PassValue(uint64_t value);

}  // extern "C"
