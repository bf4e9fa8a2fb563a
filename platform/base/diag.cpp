// Formatted output to descriptors and buffers, errno, and the process end.
//
// The text itself comes from the C library's vsnprintf. Output to a
// descriptor is staged in 1024-byte pieces, so that a message of at most
// 1024 characters leaves in one write and nothing stays buffered between
// calls.
#include <errno.h>
#include <execinfo.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cmath>
#include <cstring>

#include "platform/base/base.h"
#include "platform/cpu.h"

using zav::platform_current_tc;

namespace {

constexpr size_t kStageBytes = 1024;

// Formats into a scratch area and writes it to fd. A text longer than the
// stage is formatted again into a mapping of its own size and written in
// stage-sized pieces.
int FormatToDescriptor(int fd, const char* format, va_list ap) {
  char stage[kStageBytes + 1];
  va_list again;
  va_copy(again, ap);
  int n = vsnprintf(stage, sizeof stage, format, ap);
  if (n < 0) {
    va_end(again);
    return -1;
  }
  const char* text = stage;
  void* big = nullptr;
  size_t big_size = 0;
  if (static_cast<size_t>(n) > kStageBytes) {
    big_size = static_cast<size_t>(n) + 1;
    big = mmap(nullptr, big_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (big == MAP_FAILED) {
      va_end(again);
      // Out of memory for the long form: the first stage still goes out.
      platform_write_all(fd, stage, kStageBytes);
      return -1;
    }
    vsnprintf(static_cast<char*>(big), big_size, format, again);
    text = static_cast<const char*>(big);
  }
  va_end(again);
  int result = n;
  for (size_t off = 0; off < static_cast<size_t>(n); off += kStageBytes) {
    size_t piece = static_cast<size_t>(n) - off;
    if (piece > kStageBytes) piece = kStageBytes;
    if (platform_write_all(fd, text + off, piece) != piece) {
      result = -1;
      break;
    }
  }
  if (big != nullptr) munmap(big, big_size);
  return result;
}

// Formats into buffer: at most limit characters are stored, then a NUL;
// limit ~0 means no bound. Returns the length of the whole output.
int FormatToBuffer(char* buffer, uint64_t limit, const char* format, va_list ap) {
  if (limit == ~uint64_t{0}) {
    // No bound: the caller guarantees the room.
    return vsprintf(buffer, format, ap);
  }
  // vsnprintf takes the room including the NUL.
  size_t room = limit >= SIZE_MAX ? SIZE_MAX : static_cast<size_t>(limit) + 1;
  return vsnprintf(buffer, room, format, ap);
}

// A va_list whose values all come from consecutive 8-byte slots: on x86-64
// System V, a list with its register areas used up reads every integer and
// double from the overflow area, one slot each; on AArch64 the same holds
// of a list whose register offsets are 0 (nothing left in registers), read
// from its stack pointer.
#if defined(__aarch64__)
void BlockVaList(va_list& out, const uint64_t* slots) {
  // The AAPCS64 layout of a va_list.
  struct VaList {
    void* stack;
    void* gr_top;
    void* vr_top;
    int gr_offs;
    int vr_offs;
  };
  static_assert(sizeof(VaList) == sizeof(va_list));
  VaList list = {const_cast<uint64_t*>(slots), nullptr, nullptr, 0, 0};
  std::memcpy(static_cast<void*>(&out), &list, sizeof list);
}
#else
void BlockVaList(va_list out, const uint64_t* slots) {
  // The System V layout of one va_list element.
  struct VaListTag {
    unsigned gp_offset;
    unsigned fp_offset;
    void* overflow_arg_area;
    void* reg_save_area;
  };
  static_assert(sizeof(VaListTag) == sizeof(out[0]));
  VaListTag tag = {48, 304, const_cast<uint64_t*>(slots), nullptr};
  std::memcpy(&out[0], &tag, sizeof tag);
}
#endif

}  // namespace

extern "C" {

void (*volatile platform_exit_hook)(int64_t code) = nullptr;

int platform_vdprintf(int fd, const char* format, va_list ap) {
  return FormatToDescriptor(fd, format, ap);
}

int platform_eprintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = FormatToDescriptor(1, format, ap);
  va_end(ap);
  return n;
}

int platform_sprintf(char* buffer, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = FormatToBuffer(buffer, ~uint64_t{0}, format, ap);
  va_end(ap);
  return n;
}

int platform_snprintf(char* buffer, uint64_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n;
  if (size == 0) {
    char scratch[1];
    n = FormatToBuffer(scratch, 0, format, ap);
  } else {
    n = FormatToBuffer(buffer, size - 1, format, ap);
  }
  va_end(ap);
  return n;
}

int64_t platform_nprint_args(int fd, char* buffer, uint64_t limit, const char* format,
                             const uint64_t* block, uint64_t named) {
  va_list ap;
  BlockVaList(ap, block + named);
  if (buffer == nullptr) return FormatToDescriptor(fd, format, ap);
  return FormatToBuffer(buffer, limit, format, ap);
}

int64_t platform_fdprint_args(int fd, char* buffer, const char* format, const uint64_t* block,
                              uint64_t named) {
  return platform_nprint_args(fd, buffer, ~uint64_t{0}, format, block, named);
}

int64_t platform_print_args(char* buffer, const char* format, const uint64_t* block,
                            uint64_t named) {
  return platform_fdprint_args(1, buffer, format, block, named);
}

const uint64_t* platform_va_start() {
  return reinterpret_cast<const uint64_t*>(platform_current_tc()->ArgBlock);
}

int64_t platform_va_arg_long(const uint64_t** cursor) {
  int64_t v;
  std::memcpy(&v, *cursor, 8);
  ++*cursor;
  return v;
}

double platform_va_arg_double(const uint64_t** cursor) {
  double v;
  std::memcpy(&v, *cursor, 8);
  ++*cursor;
  return v;
}

uint64_t platform_write_all(int fd, const void* buffer, uint64_t length) {
  uint64_t written = 0;
  const char* p = static_cast<const char*>(buffer);
  while (written < length) {
    ssize_t r = write(fd, p + written, length - written);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    written += static_cast<uint64_t>(r);
  }
  return written;
}

uint64_t platform_write_cstr(int fd, const char* text) {
  return platform_write_all(fd, text, strlen(text));
}

int64_t* platform_errno_location() {
  zav::ThreadContext* tc = platform_current_tc();
  tc->ErrnoCopy = static_cast<int64_t>(errno);
  return &tc->ErrnoCopy;
}

void platform_set_errno(int value) { errno = value; }

void platform_exit(int64_t code) {
  void (*hook)(int64_t) = platform_exit_hook;
  if (hook != nullptr) hook(code);
  exit(static_cast<int>(code));
}

void platform_unresolved_import(const char* name) {
  platform_eprintf("unresolved import %s\n", name);
  exit(127);
}

void platform_flush_before_exit() {}

void platform_buffer_overflow_abort() {
  platform_write_cstr(2, "*** buffer overflow detected ***: terminated\n");
  abort();
}

uint32_t platform_sleep(uint32_t seconds) { return sleep(seconds); }

}  // extern "C"

namespace {

// The zero fills from kWideZeroFrom to kWideZeroUpTo bytes go through
// 32-byte stores where the processor has them: the C library's fill turns
// to its string store there, which on some processors writes half as fast.
constexpr uint64_t kWideZeroFrom = 2048;
constexpr uint64_t kWideZeroUpTo = 65536;

#if defined(__x86_64__)
bool HasWideStores() {
  static const bool has = PLATFORM_CPU_HAS(kAvx2);
  return has;
}

// Zeroes count bytes at destination, count at least 64: unaligned stores
// at both ends, aligned ones between.
[[gnu::target("avx2")]] void ZeroWide(char* destination, uint64_t count) {
  const __m256i zero = _mm256_setzero_si256();
  char* const end = destination + count;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination), zero);
  char* a = reinterpret_cast<char*>((reinterpret_cast<uint64_t>(destination) + 32) & ~uint64_t{31});
  for (; a + 128 <= end; a += 128) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(a), zero);
    _mm256_store_si256(reinterpret_cast<__m256i*>(a + 32), zero);
    _mm256_store_si256(reinterpret_cast<__m256i*>(a + 64), zero);
    _mm256_store_si256(reinterpret_cast<__m256i*>(a + 96), zero);
  }
  for (; a + 32 <= end; a += 32) _mm256_store_si256(reinterpret_cast<__m256i*>(a), zero);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(end - 32), zero);
  _mm256_zeroupper();
}

// Zeroes count bytes at destination, count at least 64, writing only the
// aligned 128-byte stretches that hold a byte that is not zero (and the
// two unaligned ends): reading a stretch costs half of writing it, and a
// line that is only read is never written back. Two stretches are tested
// a turn, and the ends are written last, so that no load waits for a
// store it overlaps only in part.
[[gnu::target("avx2")]] void ClearDirtyWide(char* destination, uint64_t count) {
  const __m256i zero = _mm256_setzero_si256();
  char* const end = destination + count;
  char* a = reinterpret_cast<char*>((reinterpret_cast<uint64_t>(destination) + 32) & ~uint64_t{31});
  for (; a + 256 <= end; a += 256) {
    auto* const v = reinterpret_cast<__m256i*>(a);
    const __m256i low = _mm256_or_si256(_mm256_or_si256(_mm256_load_si256(v), _mm256_load_si256(v + 1)),
                                        _mm256_or_si256(_mm256_load_si256(v + 2), _mm256_load_si256(v + 3)));
    const __m256i high = _mm256_or_si256(_mm256_or_si256(_mm256_load_si256(v + 4), _mm256_load_si256(v + 5)),
                                         _mm256_or_si256(_mm256_load_si256(v + 6), _mm256_load_si256(v + 7)));
    const __m256i any = _mm256_or_si256(low, high);
    if (__builtin_expect(_mm256_testz_si256(any, any) != 0, 1)) continue;
    if (_mm256_testz_si256(low, low) == 0) {
      _mm256_store_si256(v, zero);
      _mm256_store_si256(v + 1, zero);
      _mm256_store_si256(v + 2, zero);
      _mm256_store_si256(v + 3, zero);
    }
    if (_mm256_testz_si256(high, high) == 0) {
      _mm256_store_si256(v + 4, zero);
      _mm256_store_si256(v + 5, zero);
      _mm256_store_si256(v + 6, zero);
      _mm256_store_si256(v + 7, zero);
    }
  }
  for (; a + 32 <= end; a += 32) {
    auto* const v = reinterpret_cast<__m256i*>(a);
    const __m256i w = _mm256_load_si256(v);
    if (_mm256_testz_si256(w, w) == 0) _mm256_store_si256(v, zero);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination), zero);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(end - 32), zero);
  _mm256_zeroupper();
}
#else
// Other hosts fill through the C library, whose fill is already wide there.
bool HasWideStores() { return false; }
void ZeroWide(char* destination, uint64_t count) { memset(destination, 0, count); }
void ClearDirtyWide(char* destination, uint64_t count) { memset(destination, 0, count); }
#endif

}  // namespace

extern "C" {

void platform_clear_dirty(void* destination, uint64_t count) {
  if (count >= 64 && HasWideStores()) {
    ClearDirtyWide(static_cast<char*>(destination), count);
    return;
  }
  memset(destination, 0, count);
}

void* platform_memset(void* destination, int64_t value, uint64_t count) {
  if ((value & 0xff) == 0 && count - kWideZeroFrom <= kWideZeroUpTo - kWideZeroFrom && HasWideStores()) {
    ZeroWide(static_cast<char*>(destination), count);
    return destination;
  }
  return memset(destination, static_cast<int>(value & 0xff), count);
}

double platform_fabs(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  bits &= ~(uint64_t{1} << 63);
  std::memcpy(&value, &bits, 8);
  return value;
}

uint64_t platform_emit_bytes(int fd, char* buffer, uint64_t limit, uint64_t position,
                             const void* bytes, uint64_t length) {
  if (buffer == nullptr) return platform_write_all(fd, bytes, length);
  if (position < limit) {
    uint64_t n = limit - position;
    if (n > length) n = length;
    memcpy(buffer + position, bytes, n);
  }
  return length;
}

int64_t platform_format_uint(char* out, uint64_t value, uint32_t base, int negative,
                             int32_t width, int zero_fill, int left_align) {
  // The digits of a 64-bit value in base 7 or more fit a 24-character area.
  char digits[24];
  int nd = 0;
  do {
    uint32_t d = static_cast<uint32_t>(value % base);
    digits[nd++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    value /= base;
  } while (value != 0 && nd < 24);
  int body = nd + (negative ? 1 : 0);
  int pad = width > body ? width - body : 0;
  char* p = out;
  if (!left_align && !zero_fill)
    for (int i = 0; i < pad; ++i) *p++ = ' ';
  if (negative) *p++ = '-';
  if (!left_align && zero_fill)
    for (int i = 0; i < pad; ++i) *p++ = '0';
  while (nd > 0) *p++ = digits[--nd];
  if (left_align)
    for (int i = 0; i < pad; ++i) *p++ = ' ';
  return p - out;
}

int platform_nan_from_text(const char* text, const char** end, int terminator, void* result16) {
  const char* p = text;
  while ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
         *p == '_')
    ++p;
  if (end != nullptr) *end = p;
  uint64_t number = 0;
  bool ok = *p == terminator;
  const char* q = text;
  uint32_t base = 10;
  if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) {
    base = 16;
    q += 2;
    if (q == p) ok = false;
  } else if (q[0] == '0') {
    base = 8;
  }
  for (; ok && q < p; ++q) {
    uint32_t d;
    if (*q >= '0' && *q <= '9') d = static_cast<uint32_t>(*q - '0');
    else if (*q >= 'a' && *q <= 'z') d = static_cast<uint32_t>(*q - 'a' + 10);
    else if (*q >= 'A' && *q <= 'Z') d = static_cast<uint32_t>(*q - 'A' + 10);
    else d = 99;
    if (d >= base) ok = false;
    else number = number * base + d;
  }
  if (!ok) number = 0;
  uint64_t nan = 0x7ff8000000000000ull | (number & 0x7ffffffffffffull);
  uint64_t zero = 0;
  std::memcpy(result16, &nan, 8);
  std::memcpy(static_cast<char*>(result16) + 8, &zero, 8);
  return 0;
}

}  // extern "C"

void platform_write_backtrace(int max_frames, int fd) {
  void* frames[64];
  if (max_frames > 64) max_frames = 64;
  if (max_frames <= 0) return;
  const int n = backtrace(frames, max_frames);
  backtrace_symbols_fd(frames, n, fd);
}
