// V_NetConn's TLS: StartTls and StartTlsCa turn an open plain link into a
// TLS 1.2-or-later client connection whose server certificate is verified
// against trusted CA certificates (or the platform's trust service where
// there is one) and matched to the host name or IP address the script
// names; and the TLS reads and writes the link switches to once TLS is on.
#include <cstdio>
#include <cstring>

#include "crypto/crypto.h"
#include "exec/values.h"
#include "net/detail/net_internal.h"
#include "net/netconn.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/net.h"
#include "platform/processes.h"
#include "platform/signals.h"

namespace zav::net {

namespace {

// The longest host name in DNS text form; NcStartTlsLink refuses a longer one before it makes a
// context.
constexpr uint64_t kMaxVerifyName = 253;
// The wire number of TLS 1.2, set as the lowest version the context accepts, so a peer that offers
// only TLS 1.0 or 1.1 fails the handshake.
constexpr int64_t kTls12 = 0x0303;
constexpr int64_t kVerifyPeer = 1;
// The SSL_get_error results the loops below tell apart: the two waits are retried after a poll,
// zero return is a proper TLS close, and the rest end the call.
constexpr int64_t kErrorWantRead = 2;
constexpr int64_t kErrorWantWrite = 3;
constexpr int64_t kErrorSyscall = 5;
constexpr int64_t kErrorZeroReturn = 6;
// Certificates handed to the platform's trust service at most, the server's own included.
constexpr int kMaxChain = 10;
constexpr int64_t kMaxDer = 65536;
constexpr uint64_t kCaFileMost = 65535;
// Room for directory, slash, entry name and NUL. StartTlsCa passes a directory of up to 1023
// characters, which leaves 75 for the entry name (1023 + 1 + 75 + 1 = 1100).
constexpr uint64_t kDirPathBytes = 1100;

uint64_t tls_library_ready = 0;

constexpr int64_t kErrorSsl = 1;
constexpr uint64_t kReasonMask = 0x7FFFFF;           // ERR_GET_REASON of OpenSSL 3
constexpr uint64_t kReasonUnexpectedEof = 294;       // SSL_R_UNEXPECTED_EOF_WHILE_READING

// The peer closed the connection without a TLS close: a system-call error
// with nothing queued, or (OpenSSL 3) the library's unexpected-EOF error.
bool PeerClosed(int64_t e) {
  if (e == kErrorSyscall) return Ssl_ERR_peek_error() == 0;
  // The reason sits in the low 23 bits under the library number: 0x0A000126 & 0x7FFFFF is 0x126,
  // which is 294.
  return e == kErrorSsl && (Ssl_ERR_peek_error() & kReasonMask) == kReasonUnexpectedEof;
}

// Tried in this order when neither the script nor the environment names a source; the first that
// opens and loads ends the search.
constexpr const char* kFixedBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

// Takes the oldest queued library error as the detail and drops the rest, since a leftover entry
// would make a later SSL_get_error misjudge its own call. The fallback text serves when the queue
// is empty.
void NcSetTlsError(NetConnLink* link, const char* prefix, const char* fallback) {
  char text[200] = {};
  const uint64_t e = Ssl_ERR_get_error();
  if (e != 0) Ssl_ERR_error_string_n(e, text, sizeof text);
  Ssl_ERR_clear_error();
  NcJoinError(link->error, link->host, prefix, text[0] != '\0' ? text : fallback);
}

// Joins host, what and detail into the link's error; a null detail is left out, as in
// "example.org: TLS already on".
void Fail(NetConnLink* link, const char* what, const char* detail) { NcJoinError(link->error, link->host, what, detail); }

// Decides whether the name is verified as an address or as a host name. A colon alone makes it an
// IPv6 address; its form is checked later, when X509_VERIFY_PARAM_set1_ip_asc takes or refuses it.
int NcIsIpLiteral(const char* text) {
  if (std::strchr(text, ':') != nullptr) return 1;
  for (const char* c = text; *c != '\0'; ++c)
    if ((*c >= 'g' && *c <= 'z') || (*c >= 'G' && *c <= 'Z')) return 0;
  const char* c = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (*c != '.') return 0;
      ++c;
    }
    int digits = 0;
    int value = 0;
    while (*c >= '0' && *c <= '9' && digits < 4) {
      value = value * 10 + (*c - '0');
      ++c;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return 0;
  }
  return *c == '\0' ? 1 : 0;
}

bool Openable(const char* path) {
  const int fd = platform_open(path, PLATFORM_O_RDONLY | PLATFORM_O_CLOEXEC, 0);
  if (fd < 0) return false;
  (void)platform_close(fd);
  return true;
}

// Adds the first certificate of each readable PEM file in dir to the context's store. Gives the
// number added, or -1 when dir cannot be opened as a directory, which tells NcLoadCaSources to try
// the path as a file.
int64_t NcLoadCaDirectory(void* ctx, const char* dir) {
  void* listing = platform_dir_open(dir);
  if (listing == nullptr) return -1;
  void* store = Ssl_SSL_CTX_get_cert_store(ctx);
  auto* buffer = static_cast<char*>(platform_malloc(kCaFileMost + 1));
  int64_t count = 0;
  if (store != nullptr && buffer != nullptr) {
    for (const char* name = platform_dir_next(listing); name != nullptr; name = platform_dir_next(listing)) {
      // Skips "." and ".." along with hidden files.
      if (name[0] == '.') continue;
      char path[kDirPathBytes];
      const int formed = std::snprintf(path, sizeof path, "%s/%s", dir, name);
      if (formed < 0 || static_cast<uint64_t>(formed) >= sizeof path) continue;
      const int fd = platform_open(path, PLATFORM_O_RDONLY | PLATFORM_O_CLOEXEC, 0);
      if (fd < 0) continue;
      uint64_t have = 0;
      // One read may give less than the whole file, so it repeats until the end, an error or the
      // limit; content past 65535 bytes is not looked at.
      while (have < kCaFileMost) {
        const int64_t n = platform_read(fd, buffer + have, kCaFileMost - have);
        if (n <= 0) break;
        have += static_cast<uint64_t>(n);
      }
      (void)platform_close(fd);
      if (have == 0) continue;
      // The BIO reads straight from buffer without a copy, so it must be freed before the next
      // file overwrites that buffer.
      void* bio = Ssl_BIO_new_mem_buf(buffer, static_cast<int64_t>(have));
      if (bio == nullptr) continue;
      if (void* cert = Ssl_PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        // The store takes its own reference, so the certificate is freed here whether or not it
        // was added.
        if (Ssl_X509_STORE_add_cert(store, cert) == 1) ++count;
        Ssl_X509_free(cert);
      }
      (void)Ssl_BIO_free(bio);
      // A file that holds no certificate leaves a PEM error queued, which must not surface as the
      // reason of a later TLS failure.
      Ssl_ERR_clear_error();
    }
  }
  platform_dir_close(listing);
  platform_free(buffer);
  return count;
}

// Picks one source by rank: the caller's path, then the two environment variables, then the fixed
// bundles. A source that was named but fails to load gives 0 and never falls through to the next
// rank.
int64_t NcLoadCaSources(void* ctx, const char* ca) {
  if (ca != nullptr && ca[0] != '\0') {
    const int64_t n = NcLoadCaDirectory(ctx, ca);
    if (n == -1) return Ssl_SSL_CTX_load_verify_locations(ctx, ca, nullptr) == 1 ? 1 : 0;
    return n >= 1 ? 1 : 0;
  }
  const char* file = platform_secure_getenv("SSL_CERT_FILE");
  const char* dir = platform_secure_getenv("SSL_CERT_DIR");
  const bool has_file = file != nullptr && file[0] != '\0';
  const bool has_dir = dir != nullptr && dir[0] != '\0';
  if (has_file || has_dir)
    return Ssl_SSL_CTX_load_verify_locations(ctx, has_file ? file : nullptr, has_dir ? dir : nullptr) == 1 ? 1 : 0;
  for (const char* path : kFixedBundles)
    if (Openable(path) && Ssl_SSL_CTX_load_verify_locations(ctx, path, nullptr) == 1) return 1;
  return 0;
}

// Encodes a certificate into a block the caller frees with platform_free. Null for a null
// certificate, a failed encoding or one over 64 KiB; length is set only on success.
uint8_t* NcCertToDer(void* cert, uint32_t* length) {
  if (cert == nullptr) return nullptr;
  const int64_t n = Ssl_i2d_X509(cert, nullptr);
  if (n <= 0 || n > kMaxDer) return nullptr;
  auto* der = static_cast<uint8_t*>(platform_malloc(static_cast<uint64_t>(n)));
  if (der == nullptr) return nullptr;
  // i2d_X509 moves the pointer it is given past the bytes written, so a copy goes in and der keeps
  // the start of the block.
  uint8_t* cursor = der;
  if (Ssl_i2d_X509(cert, &cursor) != n) {
    platform_free(der);
    return nullptr;
  }
  *length = static_cast<uint32_t>(n);
  return der;
}

// Runs in place of OpenSSL's own chain check and hands the peer's certificates to the platform,
// leaf first. Returns 1 to accept; a missing name, a missing leaf or a failed encoding leaves
// verdict at -1 and so refuses.
int NcVerifyWithPlatform(void* store_ctx, void*) {
  int64_t code = 1;
  void* ssl = Ssl_X509_STORE_CTX_get_ex_data(store_ctx, Ssl_SSL_get_ex_data_X509_STORE_CTX_idx());
  const auto* name = ssl != nullptr ? static_cast<const char*>(Ssl_SSL_get_ex_data(ssl, 0)) : nullptr;
  void* leaf = Ssl_X509_STORE_CTX_get0_cert(store_ctx);
  uint8_t* ders[kMaxChain] = {};
  uint32_t lengths[kMaxChain] = {};
  int count = 0;
  int verdict = -1;
  if (name != nullptr && leaf != nullptr && (ders[0] = NcCertToDer(leaf, &lengths[0])) != nullptr) {
    count = 1;
    void* untrusted = Ssl_X509_STORE_CTX_get0_untrusted(store_ctx);
    const int64_t n = untrusted != nullptr ? Ssl_OPENSSL_sk_num(untrusted) : 0;
    for (int64_t i = 0; i < n && count < kMaxChain; ++i) {
      void* cert = Ssl_OPENSSL_sk_value(untrusted, i);
      // The peer's list normally contains the leaf too, which already stands at index 0.
      if (cert == leaf) continue;
      ders[count] = NcCertToDer(cert, &lengths[count]);
      // A certificate that cannot be encoded ends the list; the ones gathered before it are still
      // evaluated.
      if (ders[count] == nullptr) break;
      ++count;
    }
    char message[256] = {};
    verdict = platform_trust_evaluate(ders, lengths, count, name, &code, message, sizeof message);
  }
  for (int i = 0; i < count; ++i) platform_free(ders[i]);
  if (verdict == 1) return 1;
  // The stored code must not be 0, which means "verified": NcStartTlsLink reads it back to report
  // a certificate failure rather than a plain handshake error.
  Ssl_X509_STORE_CTX_set_error(store_ctx, code > 0 ? code : 1);
  return 0;
}

// Frees the session and the context; 0.
int Drop(void* ssl, void* ctx) {
  if (ssl != nullptr) Ssl_SSL_free(ssl);
  Ssl_SSL_CTX_free(ctx);
  return 0;
}

// Builds context and session, shakes hands before one deadline and checks the peer. The link
// receives the session and context only at the very end; each earlier failure frees them, sets the
// link's error text and returns 0, except for a null or closed link, which gets no text.
int NcStartTlsLink(NetConnLink* link, const char* name, const char* ca, int64_t timeout_ms) {
  if (link == nullptr || link->fd < 0) return 0;
  if (link->tlsOn == 1) return Fail(link, ": TLS already on", nullptr), 0;
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > kMaxVerifyName)
    return Fail(link, ": StartTls: no host name to verify", nullptr), 0;
  const uint64_t deadline = NcMonotonicMs() + static_cast<uint64_t>(timeout_ms > 0 ? timeout_ms : 0);
  // Threads that arrive together may all run the set-up, which OPENSSL_init_ssl allows. The flag
  // is stored last, with release order, so a thread that reads 1 also sees the finished
  // initialisation.
  if (__atomic_load_n(&tls_library_ready, __ATOMIC_ACQUIRE) == 0) {
    // A peer that is gone must end a write with an error, not the process
    // (the link's stream itself writes with MSG_NOSIGNAL: SslSetSocket).
    (void)platform_signal_ignore_if_default(PLATFORM_SIGPIPE);
    (void)Ssl_OPENSSL_init_ssl(0, nullptr);
    __atomic_store_n(&tls_library_ready, 1, __ATOMIC_RELEASE);
  }
  void* ctx = Ssl_SSL_CTX_new(Ssl_TLS_client_method());
  if (ctx == nullptr) return NcSetTlsError(link, ": TLS context: ", "SSL_CTX_new failed"), 0;
  (void)Ssl_SSL_CTX_set_min_proto_version(ctx, kTls12);
  Ssl_SSL_CTX_set_verify(ctx, kVerifyPeer, nullptr);
  // A CA named by the script takes precedence over the platform's trust service, which is asked
  // only when none is given.
  const bool platform_decides = (ca == nullptr || ca[0] == '\0') && platform_trust_available() == 1;
  if (platform_decides) {
    Ssl_SSL_CTX_set_cert_verify_callback(ctx, &NcVerifyWithPlatform, nullptr);
  } else if (NcLoadCaSources(ctx, ca) == 0) {
    char text[kNetConnTextBytes];
    (void)std::snprintf(text, sizeof text, ": no trusted CA certificates (%s",
                        ca != nullptr && ca[0] != '\0' ? ca : "no system CA bundle found");
    // The bracket is added only where it fits with its NUL; a long CA path may have filled the
    // buffer.
    if (std::strlen(text) < 254) std::strcat(text, ")");
    Fail(link, text, nullptr);
    return Drop(nullptr, ctx);
  }
  void* ssl = Ssl_SSL_new(ctx);
  if (ssl == nullptr) {
    NcSetTlsError(link, ": TLS session: ", "SSL_new failed");
    return Drop(nullptr, ctx);
  }
  (void)SslSetSocket(ssl, link->fd);
  // The verification name is the link's own copy: it lives as long as the
  // session, which the link owns.
  if (platform_decides) (void)Ssl_SSL_set_ex_data(ssl, 0, link->host);
  // Server name indication carries host names only, so an address skips it and is matched against
  // the certificate's IP entries instead.
  if (NcIsIpLiteral(name) == 0) {
    (void)Ssl_SSL_set_tlsext_host_name(ssl, name);
    if (Ssl_SSL_set1_host(ssl, name) != 1) {
      Fail(link, ": cannot set the host name to verify", nullptr);
      return Drop(ssl, ctx);
    }
  } else if (Ssl_X509_VERIFY_PARAM_set1_ip_asc(Ssl_SSL_get0_param(ssl), name) != 1) {
    Fail(link, ": cannot set the IP address to verify", nullptr);
    return Drop(ssl, ctx);
  }
  // SSL_get_error also looks at the thread's error queue, so an old entry would turn a simple wait
  // into a failure.
  Ssl_ERR_clear_error();
  for (;;) {
    const int64_t r = Ssl_SSL_connect(ssl);
    if (r == 1) break;
    const int64_t e = Ssl_SSL_get_error(ssl, r);
    if (e == kErrorWantRead || e == kErrorWantWrite) {
      const int w = NcWaitReady(link->fd, e == kErrorWantRead ? PLATFORM_POLLIN : PLATFORM_POLLOUT, deadline);
      if (w == 1) continue;
      Fail(link, ": TLS handshake: ", w == 0 ? "timed out" : "poll failed");
      return Drop(ssl, ctx);
    }
    // A rejected certificate shows up as a general TLS error, so the verify result is asked first
    // to give the more exact reason.
    const int64_t v = Ssl_SSL_get_verify_result(ssl);
    if (v != 0)
      Fail(link, ": certificate verify failed: ", static_cast<const char*>(Ssl_X509_verify_cert_error_string(v)));
    else if (PeerClosed(e))
      Fail(link, ": TLS handshake: the connection was closed", nullptr), Ssl_ERR_clear_error();
    else
      NcSetTlsError(link, ": TLS handshake: ", "failed");
    return Drop(ssl, ctx);
  }
  void* peer = Ssl_SSL_get1_peer_certificate(ssl);
  const int64_t v = Ssl_SSL_get_verify_result(ssl);
  // Both tests are needed: the verify result is also 0 when the peer sent no certificate.
  if (peer == nullptr || v != 0) {
    Fail(link, ": certificate verify failed: ",
         peer == nullptr ? "no peer certificate" : static_cast<const char*>(Ssl_X509_verify_cert_error_string(v)));
    if (peer != nullptr) Ssl_X509_free(peer);
    return Drop(ssl, ctx);
  }
  Ssl_X509_free(peer);
  link->ssl = ssl;
  link->ctx = ctx;
  link->tlsOn = 1;
  link->error[0] = '\0';
  return 1;
}

// Slot 2 of the call block is the object, whose word 2 holds the native record; the script's
// arguments start at slot 4.
NetConnState* StateOfCall(uint64_t* const* args) {
  const uint64_t* object = args != nullptr ? args[2] : nullptr;
  return object != nullptr ? reinterpret_cast<NetConnState*>(object[2]) : nullptr;
}
const uint64_t* ArgAt(uint64_t* const* args, int64_t count, int64_t i) { return i < count ? args[4 + i] : nullptr; }
int64_t IntAt(uint64_t* const* args, int64_t count, int64_t i) {
  const uint64_t* p = ArgAt(args, count, i);
  return p != nullptr ? static_cast<int64_t>(LoadWordAt(p)) : 0;
}

// Shared by both methods. The answer is set to 0 first, so each early return reports failure, and
// the reason goes to the object's LastError.
void NcStartTlsCommon(NetConnState* st, const uint64_t* name_arg, const char* ca, int64_t timeout_ms,
                      uint64_t* cell) {
  if (cell != nullptr) cell[3] = 0;
  if (st == nullptr) return;
  if (st->link == nullptr) {
    NcJoinError(st->lastError, "StartTls: not connected", nullptr, nullptr);
    return;
  }
  char name[kNetConnTextBytes];
  if (NcCopyArgText(name_arg, name, sizeof name) == 0) {
    NcJoinError(st->lastError, "StartTls: empty or too long host name", nullptr, nullptr);
    return;
  }
  const int linked = NcStartTlsLink(st->link, name, ca, timeout_ms);
  // Every call into the TLS library leaves its result in the thread's
  // result word, which is the method's answer too: the answer is stored
  // after the last of them (a failed handshake answered the address or
  // the code of the last library call instead of 0).
  if (cell != nullptr) cell[3] = linked == 1 ? 1 : 0;
  if (linked == 1) {
    st->lastError[0] = '\0';
    return;
  }
  // The link's error text is copied to the object, where LastError keeps it independently of the
  // link.
  NcJoinError(st->lastError, st->link->error, nullptr, nullptr);
}

}  // namespace

// Sends close_notify without waiting for the peer's, so it must run while the descriptor is still
// open. The pointers are cleared, which makes a second call, or one on a plain link, do nothing
// more than reset tlsOn.
void NcCloseTls(NetConnLink* link) {
  if (link->ssl != nullptr) {
    (void)Ssl_SSL_shutdown(link->ssl);
    Ssl_SSL_free(link->ssl);
    link->ssl = nullptr;
  }
  if (link->ctx != nullptr) {
    Ssl_SSL_CTX_free(link->ctx);
    link->ctx = nullptr;
  }
  link->tlsOn = 0;
}

// Gives the bytes of one read, 0 when the peer closed, -1 on failure and -2 on time-out, the same
// results as NcRecv. The deadline is absolute, so repeated waits do not extend it.
int64_t NcTlsRecv(NetConnLink* link, void* buffer, int64_t size, uint64_t deadline) {
  int64_t e = 0;
  int system_error = 0;
  for (;;) {
    *platform_errno_location() = 0;
    const int64_t n = Ssl_SSL_read(link->ssl, buffer, size);
    // Saved at once, because the library calls and the poll that follow may change errno; it was
    // zeroed before the read so that an old value is not taken for this one's.
    system_error = *platform_errno_location();
    if (n > 0) return n;
    e = Ssl_SSL_get_error(link->ssl, n);
    if (e == kErrorZeroReturn) return 0;
    if (e != kErrorWantRead && e != kErrorWantWrite) break;
    // A TLS read may need to write first, for instance during a key update, so the wait follows
    // what the library asked for and not the direction of the call.
    const int w = NcWaitReady(link->fd, e == kErrorWantRead ? PLATFORM_POLLIN : PLATFORM_POLLOUT, deadline);
    if (w == 0) {
      Fail(link, ": recv: timed out", nullptr);
      return -2;
    }
    // After a failed poll, e still holds the wait code, so both close checks below are passed over
    // and the call ends with -1.
    if (w < 0) break;
  }
  // A reset is no close: the system's error says what ended the stream,
  // as it does on a plain link.
  if (e == kErrorSyscall && Ssl_ERR_peek_error() == 0 && system_error != 0 && system_error != PLATFORM_EAGAIN) {
    Fail(link, ": TLS recv: ", platform_strerror(system_error));
    return -1;
  }
  if (PeerClosed(e)) {
    Ssl_ERR_clear_error();
    return 0;
  }
  NcSetTlsError(link, ": TLS recv: ", "failed");
  return -1;
}

// Sends all of length or gives -1, in which case part of the data may already have gone out. A
// length of 0 writes nothing and returns 0.
int64_t NcTlsSend(NetConnLink* link, const void* bytes, int64_t length, uint64_t deadline) {
  int64_t sent = 0;
  while (sent < length) {
    const int64_t n = Ssl_SSL_write(link->ssl, static_cast<const char*>(bytes) + sent, length - sent);
    if (n >= 1) {
      sent += n;
      continue;
    }
    const int64_t e = Ssl_SSL_get_error(link->ssl, n);
    if (e == kErrorWantRead || e == kErrorWantWrite) {
      const int w = NcWaitReady(link->fd, e == kErrorWantRead ? PLATFORM_POLLIN : PLATFORM_POLLOUT, deadline);
      // The retry passes the same pointer and length, since sent has not moved; OpenSSL by default
      // rejects a retried write whose arguments differ.
      if (w == 1) continue;
      if (w == 0) {
        Fail(link, ": send: timed out", nullptr);
        return -1;
      }
    }
    NcSetTlsError(link, ": TLS send: ", "failed");
    return -1;
  }
  return length;
}

// Arguments: host name, time-out in milliseconds. A missing time-out counts as 0. The answer goes
// to cell[3]; the return value is 0 in each case.
ZAV_ENTRY int64_t NcStartTls(uint64_t* const* args, int64_t count, uint64_t* cell) {
  NcStartTlsCommon(StateOfCall(args), ArgAt(args, count, 0), nullptr, IntAt(args, count, 1), cell);
  return 0;
}

// Arguments: host name, CA file or directory, time-out. An empty CA name is refused here, as
// NcLoadCaSources would otherwise take it as a request for the system's certificates.
ZAV_ENTRY int64_t NcStartTlsCa(uint64_t* const* args, int64_t count, uint64_t* cell) {
  NetConnState* st = StateOfCall(args);
  if (cell != nullptr) cell[3] = 0;
  if (st == nullptr) return 0;
  char ca[1024];
  if (NcCopyArgText(ArgAt(args, count, 1), ca, sizeof ca) == 0) {
    NcJoinError(st->lastError, "StartTlsCa: empty CA file name", nullptr, nullptr);
    return 0;
  }
  NcStartTlsCommon(st, ArgAt(args, count, 0), ca, IntAt(args, count, 2), cell);
  return 0;
}

}  // namespace zav::net
