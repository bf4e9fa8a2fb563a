// Small shims that other modules call directly: byte, word and string
// primitives, marker searches at a text cursor, a decimal reader, calls of
// C function pointers with a fixed number of arguments, and stand-ins for
// desktop services. The routines of the second shim module carry an Alt
// suffix where each module has its own copy.
#include <atomic>
#include <cstring>

#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

std::atomic<void*> g_Scratch{nullptr};
std::atomic<void*> g_ScratchAlt{nullptr};

// The compared part of a marker: up to its first backslash or its end.
uint64_t MarkerLength(const char* marker) {
  uint64_t n = 0;
  while (marker[n] != 0 && marker[n] != '\\') ++n;
  return n;
}

bool MarkerAt(const char* p, const char* marker, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    if (p[i] != marker[i]) return false;  // stops at the text's NUL as well
  }
  return true;
}

// The module's scratch block, made on first use. Two threads that come
// first at the same time may both make one; one is kept, the other freed.
void* TakeScratch(std::atomic<void*>* word) {
  void* block = word->load(std::memory_order_acquire);
  if (block != nullptr) return block;
  void* fresh = AllocSFill(4096, 0);
  if (word->compare_exchange_strong(block, fresh, std::memory_order_acq_rel)) return fresh;
  FreeS(fresh);
  return block;
}

}  // namespace

extern "C" {

// A forward byte copy. Where the destination does not lie inside the
// source's bytes above their start, a block copy gives the same bytes; an
// overlapping copy with the destination above the source must repeat the
// first bytes, as a byte-by-byte copy does, so it keeps the plain loop
// (kept from being turned into a block copy).
__attribute__((optimize("no-tree-loop-distribute-patterns"))) uint64_t CopyBytes(
    void* dest, const void* source, uint64_t n) {
  if (dest == nullptr || source == nullptr) return 0;
  const auto d = reinterpret_cast<uintptr_t>(dest);
  const auto s = reinterpret_cast<uintptr_t>(source);
  if (d <= s || d - s >= n) {
    std::memmove(dest, source, n);
    return 0;
  }
  volatile uint8_t* to = static_cast<uint8_t*>(dest);
  const volatile uint8_t* from = static_cast<const uint8_t*>(source);
  for (uint64_t i = 0; i < n; ++i) to[i] = from[i];
  return 0;
}

uint64_t CopyWords(void* dest, const void* source, uint64_t n) {
  if (dest == nullptr || source == nullptr) return 0;
  uint8_t* d = static_cast<uint8_t*>(dest);
  const uint8_t* s = static_cast<const uint8_t*>(source);
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t w;
    std::memcpy(&w, s + 8 * i, 8);
    std::memcpy(d + 8 * i, &w, 8);
  }
  return 0;
}

uint64_t CopyWordsAlt(void* dest, const void* source, uint64_t n) {
  return CopyWords(dest, source, n);
}

uint64_t CopyWordsAlt2(void* dest, const void* source, uint64_t n) {
  return CopyWords(dest, source, n);
}

uint64_t MemFill(void* dest, uint64_t value, uint64_t n) {
  if (dest == nullptr) return 0;
  std::memset(dest, static_cast<int>(value & 0xFF), n);
  return 0;
}

uint64_t Fill32(void* dest, uint64_t value, uint64_t n) {
  if (dest == nullptr) return 0;
  uint32_t v = static_cast<uint32_t>(value);
  uint8_t* d = static_cast<uint8_t*>(dest);
  for (uint64_t i = 0; i < n; ++i) std::memcpy(d + 4 * i, &v, 4);
  return 0;
}

uint64_t Fill32Alt(void* dest, uint64_t value, uint64_t n) {
  return Fill32(dest, static_cast<uint32_t>(value), n);
}

uint64_t Fill32Alt2(void* dest, uint64_t value, uint64_t n) {
  return Fill32(dest, static_cast<uint32_t>(value), n);
}

uint64_t FillBytes(void* dest, uint64_t value, uint64_t n) { return MemFill(dest, value, n); }

uint64_t CStrLen(const char* text) { return text == nullptr ? 0 : std::strlen(text); }

uint64_t CStrLenOf(const char* text) { return CStrLen(text); }

uint64_t StrCopyZ(char* dest, const char* source) {
  if (dest == nullptr || source == nullptr) return 0;
  std::memcpy(dest, source, std::strlen(source) + 1);
  return 0;
}

uint64_t StrAppend(char* dest, const char* source) {
  if (dest == nullptr || source == nullptr) return 0;
  StrCopyZ(dest + CStrLen(dest), source);
  return 0;
}

int64_t SeekToMarker(const char** cursor, const char* marker) {
  if (cursor == nullptr || marker == nullptr) return 0;
  uint64_t n = MarkerLength(marker);
  if (n == 0) return 0;
  for (const char* p = *cursor; *p != 0; ++p) {
    if (MarkerAt(p, marker, n)) {
      *cursor = p;
      return 1;
    }
  }
  return 0;
}

int64_t FindMarker(const char** cursor, const char* marker, uint64_t) {
  return SeekToMarker(cursor, marker);
}

int64_t SeekToMarkerN(const char** cursor, const char* marker, uint64_t n) {
  if (cursor == nullptr || marker == nullptr) return 0;
  uint64_t m = MarkerLength(marker);
  const char* p = *cursor;
  for (uint64_t i = 0; i < n; ++i, ++p) {
    if (m != 0 && MarkerAt(p, marker, m)) {
      *cursor = p;
      return 1;
    }
  }
  *cursor = p;
  return 0;
}

int64_t SeekBackToChar(const char* limit, const char** cursor, const char* marker) {
  if (cursor == nullptr || marker == nullptr) return 0;
  for (const char* p = *cursor - 1; p > limit; --p) {
    if (*p == marker[0]) {
      *cursor = p;
      return 1;
    }
  }
  return 0;
}

int64_t MatchAtCursor(const char** cursor, const char* text, uint64_t n, uint64_t) {
  if (cursor == nullptr || text == nullptr) return 0;
  const char* p = *cursor;
  for (uint64_t i = 0; i < n; ++i) {
    if (p[i] != text[i]) return 0;
    if (text[i] == 0) return 1;  // the text ended, its NUL equal too
  }
  *cursor = p + n;
  return 1;
}

int64_t ReadDecimalAt(const char** cursor, uint64_t, int64_t* type, int64_t* value) {
  if (cursor == nullptr || value == nullptr) return 0;
  const char* p = *cursor;
  uint64_t v = 0;
  bool any = false;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    ++p;
    any = true;
  }
  *cursor = p;
  *value = static_cast<int64_t>(v);
  if (type != nullptr) *type = 6;  // the integer type code
  return any ? 1 : 0;
}

int64_t ReadDecimalValue(const char** cursor, uint64_t second, int64_t* value, uint64_t) {
  int64_t type = 0, v = 0;
  int64_t r = ReadDecimalAt(cursor, second, &type, &v);
  if (value != nullptr) *value = v;
  return r;
}

int64_t ReadDecimalPresent(const char** cursor) {
  int64_t type = 0, v = 0;
  return ReadDecimalAt(cursor, 0, &type, &v);
}

uint64_t CallFn0(const void* fn) {
  if (fn == nullptr) return 0;
  return reinterpret_cast<uint64_t (*)()>(const_cast<void*>(fn))();
}

uint64_t CallFn1(const void* fn, uint64_t a1) {
  if (fn == nullptr) return 0;
  return reinterpret_cast<uint64_t (*)(uint64_t)>(const_cast<void*>(fn))(a1);
}

uint64_t CallFn2(const void* fn, uint64_t a1, uint64_t a2) {
  if (fn == nullptr) return 0;
  return reinterpret_cast<uint64_t (*)(uint64_t, uint64_t)>(const_cast<void*>(fn))(a1, a2);
}

uint64_t CallFn3(const void* fn, uint64_t a1, uint64_t a2, uint64_t a3) {
  if (fn == nullptr) return 0;
  return reinterpret_cast<uint64_t (*)(uint64_t, uint64_t, uint64_t)>(const_cast<void*>(fn))(
      a1, a2, a3);
}

uint64_t CallFn4(const void* fn, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4) {
  if (fn == nullptr) return 0;
  return reinterpret_cast<uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t)>(
      const_cast<void*>(fn))(a1, a2, a3, a4);
}

uint64_t CallFn5(const void* fn, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5) {
  if (fn == nullptr) return 0;
  return reinterpret_cast<uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)>(
      const_cast<void*>(fn))(a1, a2, a3, a4, a5);
}

uint64_t CallFn6(const void* fn, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
                 uint64_t a6) {
  if (fn == nullptr) return 0;
  return reinterpret_cast<uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                       uint64_t)>(const_cast<void*>(fn))(a1, a2, a3, a4, a5, a6);
}

uint64_t MessageBox(uint64_t, const char* text, uint64_t, uint64_t) {
  PrintfStdout("MessageBox: %s\n", text);
  return 0;
}

uint64_t MessageBoxAlt(uint64_t owner, const char* text, uint64_t caption, uint64_t type) {
  return MessageBox(owner, text, caption, type);
}

void PrintDlError() {
  const char* text = dl_error();
  if (text != nullptr) PrintfStdout("dlerror: %s\n", text);
}

uint64_t TraceHexLine(uint64_t c1, uint64_t c2, uint64_t value) {
  static const char kHex[] = "0123456789abcdef";
  char line[20];
  line[0] = static_cast<char>(c1);
  line[1] = static_cast<char>(c2);
  line[2] = ':';
  for (int i = 0; i < 16; ++i) line[3 + i] = kHex[(value >> (60 - 4 * i)) & 0xF];
  line[19] = '\n';
  (void)platform_write(1, line, sizeof line);
  return 0;
}

uint64_t WriteStdoutRaw(const char* text, uint64_t n) {
  (void)platform_write(1, text, n);
  return 0;
}

void* ScratchPage() { return TakeScratch(&g_Scratch); }

void* ScratchPageAlt() { return TakeScratch(&g_ScratchAlt); }

uint64_t PageSizeConst(uint64_t) { return 4096; }

uint64_t ShimPlaceholder1(uint64_t) { return 0; }

uint64_t ShimPlaceholder2(uint64_t, uint64_t) { return 0; }

void ShimEmpty() {}

void ShimModuleStart() {}

void ShimModuleStartAlt() {}

}  // extern "C"
