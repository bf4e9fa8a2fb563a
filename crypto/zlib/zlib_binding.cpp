// The zlib run-time binding: the eight functions of deflate and inflate
// streams and CRC-32, and the two Init2 header macros.
//
// The library is opened on the first call of a wrapper, by the bare name
// "libz.so.1" through the host's loader (the engine's lib folder is not
// tried), and never closed. A missing library or function aborts the
// process after one line on descriptor 2: unlike the OpenSSL binding, there
// is no exit status of the engine's own.
#include <cstdlib>

#include "crypto/crypto.h"
#include "crypto/detail/zlib_internal.h"
#include "platform/platform.h"

namespace zav::crypto_detail {

ZlibFunctionCells g_ZlibCells;
std::atomic<void*> g_ZlibLibraryHandle{nullptr};
constinit BindingHostOps g_ZlibHost = {dl_open, dl_sym, dl_error};

void ZlibBindingResetForTest() {
#define ZAV_ZLIB_CLEAR(kind, name, count) g_ZlibCells.name.store(nullptr);
  ZAV_ZLIB_FUNCTIONS(ZAV_ZLIB_CLEAR)
#undef ZAV_ZLIB_CLEAR
  g_ZlibLibraryHandle.store(nullptr);
  g_ZlibHost = BindingDefaultHost();
}

}  // namespace zav::crypto_detail

using namespace zav::crypto_detail;

#define ZAV_ZLIB_WRAPPER(kind, name, count) \
  ZAV_BIND_DEFINE(Zlib_, CellAddress<ZlibResolveSymbol>, g_ZlibCells, kind, name, count)
ZAV_ZLIB_FUNCTIONS(ZAV_ZLIB_WRAPPER)
#undef ZAV_ZLIB_WRAPPER

extern "C" {

void ZlibFatal(const char* message, const char* detail) {
  WriteBindingFatalLine("zlib: ", message, detail);
  std::abort();
}

void* ZlibLoadLibrary() {
  void* handle = g_ZlibLibraryHandle.load(std::memory_order_acquire);
  if (handle != nullptr) return handle;
  handle = g_ZlibHost.open("libz.so.1", kDlOpenNow | kDlOpenGlobal);
  if (handle == nullptr) ZlibFatal("cannot load libz.so.1: ", g_ZlibHost.error());
  g_ZlibLibraryHandle.store(handle, std::memory_order_release);
  return handle;
}

const void* ZlibResolveSymbol(const char* name) {
  return ResolveOrFail(g_ZlibHost.symbol, ZlibLoadLibrary(), name, ZlibFatal);
}

int64_t ZlibIntResult(uint64_t value) { return IntOfWord(value); }

int64_t Zlib_inflateInit2(BindingWord stream, BindingWord windowBits) {
  return Zlib_inflateInit2_(stream, windowBits, Zlib_zlibVersion(), kZlibStreamSize);
}

int64_t Zlib_deflateInit2(BindingWord stream, BindingWord level, BindingWord method,
                          BindingWord windowBits, BindingWord memoryLevel, BindingWord strategy) {
  return Zlib_deflateInit2_(stream, level, method, windowBits, memoryLevel, strategy,
                            Zlib_zlibVersion(), kZlibStreamSize);
}

}  // extern "C"
