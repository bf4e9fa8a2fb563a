// The socket stream of the engine's TLS connections. The library's own
// socket stream writes with write(2), which raises SIGPIPE when the peer
// has gone; the engine's handler survives that but reports every one, and
// a process without the handler would end. This stream is the library's
// socket stream method with one change: its writes go out through send
// with MSG_NOSIGNAL, so a write to a peer that has gone fails with EPIPE
// and the connection's error path takes over, as for plain sockets.
//
// Reading, the descriptor's control calls, creation and release stay the
// library's own, so the connection behaves as one set up with SSL_set_fd
// (the descriptor is not closed with the connection).
#include <atomic>

#include "crypto/crypto.h"
#include "crypto/detail/ssl_internal.h"
#include "platform/net.h"
#include "platform/platform.h"

using namespace zav::crypto_detail;

ZAV_SSL_BIO_FUNCTIONS(ZAV_SSL_WRAPPER)

namespace {

constexpr int64_t kTypeSocket = 5 | 0x0400 | 0x0100;  // BIO_TYPE_SOCKET
constexpr int64_t kCtrlSetFd = 104;                   // BIO_C_SET_FD
constexpr int64_t kCtrlGetFd = 105;                   // BIO_C_GET_FD
constexpr int64_t kNoClose = 0;                       // BIO_NOCLOSE
constexpr int64_t kFlagWrite = 0x02;                  // BIO_FLAGS_WRITE
constexpr int64_t kFlagsReadWriteSpecial = 0x07;      // BIO_FLAGS_RWS
constexpr int64_t kFlagShouldRetry = 0x08;            // BIO_FLAGS_SHOULD_RETRY

// The library calls this as its stream write: (stream, bytes, count).
// Like the library's socket write: the retry flags cleared, then set for
// a write that would block or was interrupted.
int QuietSocketWrite(void* bio, const char* bytes, int count) {
  int fd = -1;
  (void)Ssl_BIO_ctrl(bio, kCtrlGetFd, 0, &fd);
  *platform_errno_location() = 0;
  const int64_t n = count <= 0 ? 0 : platform_send(fd, bytes, static_cast<uint64_t>(count), PLATFORM_MSG_NOSIGNAL);
  Ssl_BIO_clear_flags(bio, kFlagsReadWriteSpecial | kFlagShouldRetry);
  if (n <= 0 && Ssl_BIO_sock_should_retry(n) != 0) Ssl_BIO_set_flags(bio, kFlagWrite | kFlagShouldRetry);
  return static_cast<int>(n);
}

// The method, made at the first connection and kept for the process (the
// library keeps a stream's method for as long as the stream lives). Two
// threads that make it at once each make one; one of them is kept and the
// other is never used (a few bytes, once).
std::atomic<void*> g_QuietSocketMethod{nullptr};

void* MakeQuietSocketMethod() {
  void* const library = Ssl_BIO_s_socket();
  if (library == nullptr) return nullptr;
  void* const method = Ssl_BIO_meth_new(kTypeSocket, "socket (no SIGPIPE)");
  if (method == nullptr) return nullptr;
  const bool made = Ssl_BIO_meth_set_write(method, QuietSocketWrite) == 1 &&
                    Ssl_BIO_meth_set_read(method, Ssl_BIO_meth_get_read(library)) == 1 &&
                    Ssl_BIO_meth_set_puts(method, Ssl_BIO_meth_get_puts(library)) == 1 &&
                    Ssl_BIO_meth_set_ctrl(method, Ssl_BIO_meth_get_ctrl(library)) == 1 &&
                    Ssl_BIO_meth_set_create(method, Ssl_BIO_meth_get_create(library)) == 1 &&
                    Ssl_BIO_meth_set_destroy(method, Ssl_BIO_meth_get_destroy(library)) == 1;
  // A method whose set-up failed half way is dropped, never used (and not
  // freed: BIO_meth_free is not bound).
  return made ? method : nullptr;
}

void* QuietSocketMethod() {
  void* method = g_QuietSocketMethod.load(std::memory_order_acquire);
  if (method != nullptr) return method;
  method = MakeQuietSocketMethod();
  if (method == nullptr) return nullptr;
  void* expected = nullptr;
  if (!g_QuietSocketMethod.compare_exchange_strong(expected, method, std::memory_order_acq_rel))
    return expected;
  return method;
}

}  // namespace

extern "C" {

int64_t SslSetSocket(BindingWord ssl, int64_t fd) {
  void* const method = QuietSocketMethod();
  if (method == nullptr) return 0;
  void* const bio = Ssl_BIO_new(method);
  if (bio == nullptr) return 0;
  int descriptor = static_cast<int>(fd);
  (void)Ssl_BIO_ctrl(bio, kCtrlSetFd, kNoClose, &descriptor);
  Ssl_SSL_set_bio(ssl, bio, bio);
  return 1;
}

}  // extern "C"
