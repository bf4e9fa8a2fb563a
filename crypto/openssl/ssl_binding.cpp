// The OpenSSL run-time binding: loading libcrypto and libssl, looking C
// functions up by name, the binding's fatal exit and the shaping of int
// results.
//
// Nothing is prepared at start-up. The first lookup of any wrapper loads
// libcrypto and then libssl, each from the lib folder beside the executable
// and, when it is not there, through the system's loader path; the libraries
// are never closed and no version is checked. Only libssl's handle is kept:
// every lookup goes through it, since it also reaches libcrypto, on which
// libssl depends. A failure ends the process from whatever thread met it,
// with one line on descriptor 2 and exit status 69; nothing is retried.
//
// The load's first call into the library tells it not to clean itself up
// at the process's exit. The library's exit handler frees its global and
// per-thread state while other threads may still be inside it (a
// connection thread finishing its session and ending, its own thread-exit
// handler freeing the same records): the engine's threads are detached and
// can outlive the script, so that cleanup is never safe here, and the
// system takes the memory back at the end anyway.
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/detail/ssl_internal.h"
#include "platform/platform.h"
#include "text/text.h"
#include "platform/base/large_data.h"

namespace zav::crypto_detail {

SslFunctionCells g_SslCells ZAV_LARGE_ZEROED;
std::atomic<void*> SslLibraryHandle{nullptr};

constinit BindingHostOps g_SslHost = {dl_open, dl_sym, dl_error};

namespace {

constexpr char kCryptoFile[] = "libcrypto.so.3";
constexpr char kSslFile[] = "libssl.so.3";
constexpr uint64_t kPathCapacity = 4096;  // the host's longest path, with its NUL
constexpr uint64_t kInitNoAtExit = 0x00080000;  // OPENSSL_INIT_NO_ATEXIT

// Opens a library file of the engine's lib folder, else by its bare name
// through the system's loader path. A folder too long for a path is not
// tried.
void* OpenBesideExecutable(const char* file) {
  const int64_t flags = kDlOpenNow | kDlOpenGlobal;
  const char* folder = ExeDirText();
  const uint64_t folderLength = folder != nullptr ? std::strlen(folder) : 0;
  const uint64_t fileLength = std::strlen(file);
  char path[kPathCapacity];
  if (folderLength != 0 && folderLength + 4 + fileLength < kPathCapacity) {
    std::memcpy(path, folder, folderLength);
    std::memcpy(path + folderLength, "lib/", 4);
    std::memcpy(path + folderLength + 4, file, fileLength + 1);
    if (void* handle = g_SslHost.open(path, flags)) return handle;
  }
  return g_SslHost.open(file, flags);
}

}  // namespace

void SslBindingResetForTest() {
#define ZAV_SSL_CLEAR(kind, name, count) g_SslCells.name.store(nullptr);
  ZAV_SSL_CORE_FUNCTIONS(ZAV_SSL_CLEAR)
  ZAV_SSL_KDF_FUNCTIONS(ZAV_SSL_CLEAR)
  ZAV_SSL_TLS_FUNCTIONS(ZAV_SSL_CLEAR)
  ZAV_SSL_PKEY_FUNCTIONS(ZAV_SSL_CLEAR)
  ZAV_SSL_BIO_FUNCTIONS(ZAV_SSL_CLEAR)
#undef ZAV_SSL_CLEAR
  SslLibraryHandle.store(nullptr);
  g_SslHost = BindingDefaultHost();
}

}  // namespace zav::crypto_detail

using namespace zav::crypto_detail;

extern "C" {

void SslFatal(const char* message, const char* detail) {
  WriteBindingFatalLine("openssl: ", message, detail);
  platform_exit(zav::kSslBindingExitStatus);
}

void* SslLoadLibraries() {
  void* handle = SslLibraryHandle.load(std::memory_order_acquire);
  if (handle != nullptr) return handle;
  // libcrypto first, so that its absence is reported as such; its handle
  // is only a test of the load (the library stays loaded).
  if (OpenBesideExecutable(kCryptoFile) == nullptr)
    SslFatal("libcrypto not found: <executable dir>/lib/libcrypto.so.3: ", g_SslHost.error());
  handle = OpenBesideExecutable(kSslFile);
  if (handle == nullptr)
    SslFatal("cannot load <executable dir>/lib/libssl.so.3: ", g_SslHost.error());
  // Before any other call can initialise the library (and register its
  // exit handler), and before the handle is published to other threads.
  const void* init = ResolveOrFail(g_SslHost.symbol, handle, "OPENSSL_init_crypto", SslFatal);
  (void)reinterpret_cast<int (*)(uint64_t, const void*)>(init)(kInitNoAtExit, nullptr);
  SslLibraryHandle.store(handle, std::memory_order_release);
  return handle;
}

const void* SslResolveSymbol(const char* name) {
  return ResolveOrFail(g_SslHost.symbol, SslLoadLibraries(), name, SslFatal);
}

int64_t SslIntResult(uint64_t value) { return IntOfWord(value); }

}  // extern "C"
