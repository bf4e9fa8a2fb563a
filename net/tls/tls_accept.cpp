// The server side of the handshake on an accepted connection: the record's
// TLS object is made once from its owner's context, then SSL_accept is
// retried every 10 ms on the non-blocking socket until it completes, fails
// or the time limit passes; the listener thread's handshake is bounded the
// same way. Also SSL_Accept for a script that starts TLS
// on a connection itself, and the report of a peer's certificate.
#include "crypto/crypto.h"
#include "net/detail/net_internal.h"
#include "net/detail/server_internal.h"
#include "net/detail/tls_internal.h"
#include "platform/files.h"
#include "platform/signals.h"

namespace zav::net {

// Counts attempts, not successes: it goes up before the context is looked at, and the failure
// message prints it.
uint64_t ssl_new_count = 0;
// Shared by both accept paths and read again on each round of the retry loop, so a change also
// affects handshakes already running.
int64_t ssl_accept_limit_ms = 10000;

namespace {

constexpr int64_t kErrorWantRead = 2;
constexpr int64_t kErrorWantWrite = 3;
constexpr int64_t kErrorSyscall = 5;
constexpr int64_t kErrorWantConnect = 7;
constexpr int64_t kErrorWantAccept = 8;
constexpr int64_t kRetryMs = 10;

// Sorts a failed SSL_accept into try again or give up. A system-call error counts as temporary
// only if errno is 0 or EAGAIN; a connection reset, for instance, ends the handshake. Nothing may
// touch errno between the accept and this call.
bool Retried(int64_t error) {
  if (error == kErrorWantRead || error == kErrorWantWrite || error == kErrorWantConnect ||
      error == kErrorWantAccept)
    return true;
  if (error != kErrorSyscall) return false;
  const int e = *platform_errno_location();
  return e == 0 || e == PLATFORM_EAGAIN;
}

}  // namespace

// Returns 0 once the handshake is done and 2 on failure. The pool lock covers the use of the
// connection's context, which ProtoHoldServerCtx swaps under the same lock. It is released before
// the retries, since holding it for the whole time limit would stall others that need it.
int64_t SslAcceptWithTimeout(EpollSocket* loop, TN_SOCKET* s) {
  (void)platform_pthread_mutex_lock(&loop->pool_lock);
  if (s->ssl == nullptr) {
    ++ssl_new_count;
    void* ctx = s->proto != nullptr ? s->proto->sslCtx : nullptr;
    if (ctx != nullptr) {
      Ssl_SSL_CTX_flush_sessions(ctx, 5000);
      void* ssl = Ssl_SSL_new(ctx);
      if (ssl != nullptr) {
        (void)SslSetSocket(ssl, s->fd);
        uint64_t* word = BSpinLock(s->proto, &s->bSpin, 0);
        // Published only after the descriptor is attached, so a thread that sees a non-null
        // pointer gets an object ready for use.
        __atomic_store_n(&s->ssl, ssl, __ATOMIC_RELEASE);
        BSpinUnlock(word);
      }
    }
  } else {
    // This object is already visible to other threads, so here the attachment itself needs the
    // spin lock.
    uint64_t* word = BSpinLock(s->proto, &s->bSpin, 0);
    (void)SslSetSocket(s->ssl, s->fd);
    BSpinUnlock(word);
  }
  // Reached both when the owner has no context and when SSL_new fails.
  if (s->ssl == nullptr) {
    (void)platform_fprintf(platform_stderr, "SSL_new returned NULL, %d\n", static_cast<int>(ssl_new_count));
    (void)platform_pthread_mutex_unlock(&loop->pool_lock);
    return 2;
  }
  (void)platform_pthread_mutex_unlock(&loop->pool_lock);
  return RetryAcceptUntilLimit(s);
}

// Needs a TLS object already on the record and makes none. The descriptor is non-blocking for the
// duration, because on a blocking one SSL_accept could wait for the peer and the time limit would
// never be checked.
int64_t SslAcceptOnListener(TN_SOCKET* s) {
  if (s->ssl == nullptr || SslSetSocket(s->ssl, s->fd) != 1) return 2;
  const int32_t fd = static_cast<int32_t>(s->fd);
  const int flags = platform_get_status_flags(fd);
  if (flags < 0) return 2;
  if ((flags & PLATFORM_O_NONBLOCK) == 0 && platform_set_status_flags(fd, flags | PLATFORM_O_NONBLOCK) != 0) return 2;
  const int64_t r = RetryAcceptUntilLimit(s);
  // The caller's flags are put back after a failed handshake too. If that fails, even a completed
  // handshake is reported as 2.
  if (platform_set_status_flags(fd, flags) != 0) return 2;
  return r;
}

int64_t RetryAcceptUntilLimit(TN_SOCKET* s) {
  const int64_t start = GetTickMs();
  for (;;) {
    const uint64_t elapsed = static_cast<uint64_t>(GetTickMs() - start);
    // The limit is exclusive: with 10000, a check at 10000 ms tries once more and one at 10001 ms
    // gives up. A tick count that ran backwards would turn into a huge unsigned value and end the
    // loop.
    if (elapsed > static_cast<uint64_t>(ssl_accept_limit_ms)) {
      (void)VnTrace("SSL_accept timeout after %d ms\n", static_cast<int>(elapsed));
      return 2;
    }
    // The lock is held for one attempt and dropped during the sleep, so other users of the record
    // can get in. That is why the TLS pointer is read afresh each round and may have become null.
    uint64_t* word = BSpinLock(s->proto, &s->bSpin, 0);
    void* ssl = s->ssl;
    if (ssl == nullptr) {
      BSpinUnlock(word);
      return 2;
    }
    const int64_t r = Ssl_SSL_accept(ssl);
    const int64_t error = r != 1 ? Ssl_SSL_get_error(ssl, r) : 0;
    // errno is read before the unlock can change it.
    const bool retry = r != 1 && Retried(error);
    BSpinUnlock(word);
    if (r == 1) return 0;
    if (retry) {
      SleepMs(kRetryMs);
      continue;
    }
    PrintTlsErrors();
    // Only a definite handshake error resets the state; the timeout and the vanished object return
    // 2 without touching it.
    s->state = 0;
    return 2;
  }
}

void V_Server_SSL_Accept(uint64_t* call, uint64_t, void* tc) {
  VServerRecord* r = RecordOf(call);
  if (r->ip_proto == nullptr || r->ip_proto->epollSocket == nullptr) {
    SetResult(tc, -1);
    return;
  }
  TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_SSL_Accept", tc, 2);
  if (s == nullptr) return;
  SetResult(tc, SslAcceptWithTimeout(static_cast<EpollSocket*>(r->ip_proto->epollSocket), s));
}

void PrintPeerCertificates(void* ssl) {
  // This call returns a counted reference, hence the X509_free at the end. The subject and issuer
  // names belong to the certificate and are not freed, but each text line is allocated by the
  // library and must be.
  void* cert = ssl != nullptr ? Ssl_SSL_get1_peer_certificate(ssl) : nullptr;
  if (cert == nullptr) {
    (void)platform_fprintf(platform_stderr, "No certificates.\n");
    return;
  }
  (void)platform_fprintf(platform_stderr, "Server certificates:\n");
  char* line = static_cast<char*>(Ssl_X509_NAME_oneline(Ssl_X509_get_subject_name(cert), nullptr, 0));
  (void)platform_fprintf(platform_stderr, "Subject: %s\n", line != nullptr ? line : "");
  Ssl_CRYPTO_free(line, "", 0);
  line = static_cast<char*>(Ssl_X509_NAME_oneline(Ssl_X509_get_issuer_name(cert), nullptr, 0));
  (void)platform_fprintf(platform_stderr, "Issuer: %s\n", line != nullptr ? line : "");
  Ssl_CRYPTO_free(line, "", 0);
  Ssl_X509_free(cert);
}

}  // namespace zav::net
