// The layer's ground: the words and records every topic reads, and the
// output every topic reports through. The calling thread's context and its
// errno word, the frame record of the enter routine, the calls of C
// function pointers, formatted output to descriptors, the C allocation
// wrappers, the environment vector and the running image's facts.
//
// Nothing here includes another topic of the layer: every topic header
// includes this one, so a caller that includes a topic sees these names.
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
// Makes count bytes at destination read zero, as a zero fill does, but
// writes only where a byte is not zero already: for memory that is mostly
// zero (a block handed out again whose user wrote a little of it).
void platform_clear_dirty(void* destination, uint64_t count);
double platform_fabs(double value);
uint64_t platform_emit_bytes(int fd, char* buffer, uint64_t limit, uint64_t position,
                             const void* bytes, uint64_t length);
int64_t platform_format_uint(char* out, uint64_t value, uint32_t base, int negative,
                             int32_t width, int zero_fill, int left_align);
int platform_nan_from_text(const char* text, const char** end, int terminator, void* result16);

// ---------------------------------------------------------------------------
// The C allocation wrappers and the environment vector
// ---------------------------------------------------------------------------

// The C allocator; with ZAV_MALLOC_POISON starting with '1' (read on the
// first call) every platform_malloc block is filled with 0xA5.
void* platform_malloc(uint64_t size);
void platform_free(void* pointer);
void* platform_calloc(uint64_t count, uint64_t size);
void* platform_realloc(void* pointer, uint64_t size);
// The environment vector as last refreshed (null before the first refresh).
extern char** platform_environ_cache;
void platform_environ_refresh();
char** platform_environ();

// ---------------------------------------------------------------------------
// The running image
// ---------------------------------------------------------------------------

// Load address of the running executable's ELF header.
uint64_t platform_image_header();
// The address the executable is linked at (the header's link-time address);
// the slide of the running image is platform_image_header() minus it.
uint64_t platform_link_base();
// 1 with the executable code segment's bounds written; 0 when it is not
// found, with neither out word written.
int platform_text_bounds(uint64_t* start, uint64_t* end);
// The image's identity (the first 16 bytes of its build-id) as 32 lowercase
// hexadecimal digits and a NUL: 1, or 0 when it is all zero or missing.
int platform_image_id(char* out);

}  // extern "C"
