// Client TLS of V_Socket: SSL_Init builds a context and session for the
// connected socket, SSL_Connect drives the handshake without waiting, and
// the setters choose what is trusted and verified. The certificate check
// is the library's own: a chain to a trusted CA and the peer's host name
// or IP address. Per-socket settings live in a table keyed by the native
// record's address; one-shot verify requests in a second table.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/crypto.h"
#include "net/detail/net_internal.h"
#include "net/detail/socket_internal.h"
#include "net/detail/tls_internal.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/signals.h"
#include "text/print_builtins.h"
#include "platform/base/large_data.h"

namespace zav::net {

namespace {

// Must be a power of two, because ChainOf masks with kSettingsChains - 1.
constexpr uint64_t kSettingsChains = 512;
constexpr uint64_t kRequestSlots = 64;
constexpr uint64_t kUnverifiedHosts = 128;
constexpr uint64_t kCaFileBytes = 1024;
constexpr uint64_t kLastErrorBytes = 320;
constexpr uint64_t kHostBytes = 256;
// This and the next value go straight to SSL_CTX_set_verify. The stored verify setting uses the
// same 0 and 1.
constexpr int64_t kVerifyNone = 0;
constexpr int64_t kVerifyPeer = 1;
// This value and the next two are compared with what SSL_get_error returns in SSL_Connect.
constexpr int64_t kErrorWantRead = 2;
constexpr int64_t kErrorWantWrite = 3;
constexpr int64_t kErrorSyscall = 5;

// Records hang in settings_table chains and may be freed by TlsForgetSocket or
// TlsReleaseClientSession, so a pointer to one holds only while settings_lock is held. Callers
// copy out what they need before unlocking.
struct TlsSocketSettings {
  const void* owner;
  int64_t verify;
  char ca_file[kCaFileBytes];
  char last_error[kLastErrorBytes];
  char checked_host[kHostBytes];  // the name or address SSL_Init set the check against
  TlsSocketSettings* next;
};

// A null owner marks a free slot. SSL_SetVerify fills a slot and the next SSL_Init of the same
// socket takes it out again. An empty host or ca_file means that SSL_Init keeps its own choice for
// that item.
struct TlsVerifyRequest {
  const void* owner;
  int64_t flags;
  char host[kHostBytes];
  char ca_file[kCaFileBytes];
};

TlsSocketSettings* settings_table[kSettingsChains] ZAV_LARGE_ZEROED;
// The three lock words are never held together in this code, so there is no lock order to keep.
uint64_t settings_lock = 0;
TlsVerifyRequest request_table[kRequestSlots] ZAV_LARGE_ZEROED;
uint64_t request_lock = 0;
uint64_t unverified_hashes[kUnverifiedHosts] ZAV_LARGE_ZEROED;
uint64_t unverified_count = 0;
uint64_t unverified_lock = 0;
// The text of the last library error; one per thread, so that two sockets
// failing at once do not share a buffer.
thread_local char library_error_text[256];

// A plain spin lock with no owner: a thread that takes a word it already holds spins forever.
// Functions that lock for themselves, such as TlsSetLastError, must therefore be called with the
// word free.
void Lock(uint64_t* word) {
  while (__atomic_exchange_n(word, 1, __ATOMIC_ACQUIRE) != 0) {
  }
}
void Unlock(uint64_t* word) { (void)__atomic_exchange_n(word, 0, __ATOMIC_RELEASE); }

// Copies at most n - 1 characters and terminates the result whenever n is not 0. A null source
// gives the empty text.
void CopyTextBounded(char* destination, const char* source, uint64_t n) {
  if (n == 0) return;
  uint64_t i = 0;
  if (source != nullptr)
    for (; i + 1 < n && source[i] != '\0'; ++i) destination[i] = source[i];
  destination[i] = '\0';
}

// The text of a script string argument, or the empty text.
const char* ArgText(const uint64_t* var, char* buffer, uint64_t size) {
  buffer[0] = '\0';
  if (var == nullptr || NoBuffer(var[1])) return buffer;
  // A longer text is cut to leave room for the terminator: 300 bytes into a 256-byte buffer keep
  // the first 255.
  const uint64_t n = var[0] < size - 1 ? var[0] : size - 1;
  std::memcpy(buffer, reinterpret_cast<const char*>(var[1]), n);
  buffer[n] = '\0';
  return buffer;
}

// Drops the low four address bits and keeps the next nine. Address 0x12340 gives 0x1234, or 4660,
// and 4660 modulo 512 is chain 52. Addresses 8192 bytes apart share a chain, so a lookup still
// compares the owner.
uint64_t ChainOf(const void* owner) { return (reinterpret_cast<uint64_t>(owner) >> 4) & (kSettingsChains - 1); }

// Called with the settings lock held.
TlsSocketSettings* TlsFindSettings(const void* owner, bool create) {
  TlsSocketSettings** head = &settings_table[ChainOf(owner)];
  for (TlsSocketSettings* s = *head; s != nullptr; s = s->next)
    if (s->owner == owner) return s;
  // Readers pass false, so asking about a socket without settings adds no record; null then means
  // that the defaults apply.
  if (!create) return nullptr;
  auto* s = static_cast<TlsSocketSettings*>(std::calloc(1, sizeof(TlsSocketSettings)));
  if (s == nullptr) return nullptr;
  s->owner = owner;
  // calloc leaves 0 here, which would mean no verification, so the default of verifying has to be
  // set explicitly.
  s->verify = 1;
  s->next = *head;
  *head = s;
  return s;
}

// Copies and clears the slot under one hold of the lock, so a request serves a single SSL_Init.
// When the owner has no request, out is left as the caller set it.
bool TlsTakeVerifyRequest(const void* owner, TlsVerifyRequest* out) {
  bool taken = false;
  Lock(&request_lock);
  for (TlsVerifyRequest& slot : request_table) {
    if (slot.owner != owner) continue;
    *out = slot;
    std::memset(&slot, 0, sizeof slot);
    taken = true;
    break;
  }
  Unlock(&request_lock);
  return taken;
}

// Joins up to three parts, a null one counting as empty, and cuts the result at 318 characters. It
// creates the settings record if needed; if that allocation fails, the text is dropped.
void TlsSetLastError(const void* owner, const char* a, const char* b, const char* c) {
  Lock(&settings_lock);
  if (TlsSocketSettings* s = TlsFindSettings(owner, true)) {
    char joined[kLastErrorBytes - 1] = {};
    (void)std::snprintf(joined, sizeof joined, "%s%s%s", a != nullptr ? a : "", b != nullptr ? b : "",
                        c != nullptr ? c : "");
    CopyTextBounded(s->last_error, joined, sizeof joined);
  }
  Unlock(&settings_lock);
}

int64_t TlsHostFromAddress(const char* text, char host[kHostBytes]) {
  host[0] = '\0';
  if (text == nullptr) return 0;
  uint64_t n = 0;
  if (text[0] == '[') {
    for (const char* c = text + 1; *c != '\0' && *c != ']' && n < kHostBytes - 1; ++c) host[n++] = *c;
    host[n] = '\0';
    return 1;
  }
  // Two or more colons without brackets can only be a bare IPv6 address, so the whole text is the
  // host and no port is cut off.
  uint64_t colons = 0;
  for (const char* c = text; *c != '\0'; ++c) colons += *c == ':';
  if (colons >= 2) {
    CopyTextBounded(host, text, kHostBytes);
    return 1;
  }
  bool literal = true;
  for (const char* c = text; *c != '\0' && *c != ':' && n < kHostBytes - 1; ++c) {
    host[n++] = *c;
    literal = literal && ((*c >= '0' && *c <= '9') || *c == '.');
  }
  host[n] = '\0';
  // An empty host, as from ":443", counts as a name rather than a literal; SSL_Init tests for the
  // empty text itself.
  return n > 0 && literal ? 1 : 0;
}

bool LoadFile(void* ctx, const char* file) { return Ssl_SSL_CTX_load_verify_locations(ctx, file, nullptr) == 1; }

// An explicit CA file is the sole source: if it fails to load, nothing else is tried. Without one,
// the first of these that loads wins: the ZAV_CA_BUNDLE file, cert.pem in the program's folder,
// the library's default paths.
int64_t TlsLoadCaSources(void* ctx, const char* ca_file) {
  if (ca_file[0] != '\0') return LoadFile(ctx, ca_file) ? 1 : 0;
  const char* bundle = platform_getenv("ZAV_CA_BUNDLE");
  if (bundle != nullptr && bundle[0] != '\0' && LoadFile(ctx, bundle)) return 1;
  const char* folder = ExeDirText();
  // The limit keeps the path whole: 999 characters plus "cert.pem" and the terminator make 1008,
  // within the 1024 of path.
  if (folder != nullptr && folder[0] != '\0' && std::strlen(folder) < 1000) {
    char path[1024];
    (void)std::snprintf(path, sizeof path, "%scert.pem", folder);
    // Opening the file first skips the load when there is no cert.pem, so its absence leaves no
    // error in the library's queue.
    if (PlatformFile* f = platform_fopen(path, "re")) {
      (void)platform_fclose(f);
      if (LoadFile(ctx, path)) return 1;
    }
  }
  return Ssl_SSL_CTX_set_default_verify_paths(ctx) == 1 ? 1 : 0;
}

const char* TlsVerifyErrorText(int64_t code) {
  switch (code) {
    case 2:
    case 20:
    case 21:
      return "certificate not trusted (unknown CA)";
    case 18:
    case 19:
      return "self-signed certificate (not trusted)";
    case 10:
      return "certificate expired";
    case 9:
      return "certificate not yet valid";
    case 62:
      // This text and the next case's end in "for" because SSL_Connect appends the host for codes
      // 62 and 64. The codes here and there must stay in step.
      return "host name mismatch: the certificate is not for";
    case 64:
      return "IP address mismatch: the certificate is not for";
    default:
      return static_cast<const char*>(Ssl_X509_verify_cert_error_string(code));
  }
}

// True the first time kind and host come together: each kind of warning
// is given once per host.
bool FirstWarningFor(char kind, const char* host) {
  // The kind is hashed in first, so both warnings can appear for one host. With an empty host, 'v'
  // gives 177573 + 118 = 177691 and 'n' gives 177683.
  uint64_t hash = 5381 * 33 + static_cast<uint8_t>(kind);
  for (const char* c = host; *c != '\0'; ++c) hash = hash * 33 + static_cast<uint8_t>(*c);
  Lock(&unverified_lock);
  for (uint64_t i = 0; i < unverified_count; ++i)
    if (unverified_hashes[i] == hash) {
      Unlock(&unverified_lock);
      return false;
    }
  // Once 128 hashes are stored, a new host is no longer remembered and its warning is given on
  // every call.
  if (unverified_count < kUnverifiedHosts) unverified_hashes[unverified_count++] = hash;
  Unlock(&unverified_lock);
  return true;
}

void TlsWarnUnverifiedOnce(const char* host) {
  if (!FirstWarningFor('v', host)) return;
  (void)platform_fprintf(platform_stderr,
                         "TLS: certificate NOT verified for %s (opportunistic, SSL_SetVerifyMode(0))\n",
                         host[0] != '\0' ? host : "(no host)");
  (void)platform_fflush(platform_stderr);
}

// A request that verifies the chain but not the name (SSL_SetVerify's flag
// 2) says so once per host, as the opportunistic mode does.
void TlsWarnNameUncheckedOnce(const char* host) {
  if (!FirstWarningFor('n', host)) return;
  (void)platform_fprintf(platform_stderr,
                         "TLS: host name NOT checked for %s (SSL_SetVerify flag 2: the chain is verified, the name "
                         "is not)\n",
                         host[0] != '\0' ? host : "(no host)");
  (void)platform_fflush(platform_stderr);
}

// The library's text of its oldest queued error. With none queued the
// library has nothing to say (its text for that is
// "error:00000000:lib(0)::reason(0)"): the peer ended the stream, or a
// system call under the library failed, and the text says which.
const char* TlsLibraryErrorText(int system_error) {
  // Taking the code also removes it from this thread's queue, so a second call reports the next
  // error, if there is one.
  const uint64_t code = Ssl_ERR_get_error();
  if (code == 0) return system_error != 0 ? platform_strerror(system_error) : "the connection was closed";
  (void)Ssl_ERR_error_string(code, library_error_text);
  return library_error_text;
}

}  // namespace

// Settings are keyed by address, so removing them keeps a later record at the same address from
// inheriting them. An owner without settings is left alone.
void TlsForgetSocket(const void* owner) {
  Lock(&settings_lock);
  TlsSocketSettings** link = &settings_table[ChainOf(owner)];
  while (*link != nullptr && (*link)->owner != owner) link = &(*link)->next;
  // link points at whichever pointer leads to the record, the chain head or a next field, so
  // unlinking is the same for both.
  if (TlsSocketSettings* s = *link) {
    *link = s->next;
    std::free(s);
  }
  Unlock(&settings_lock);
}

void V_Socket_SSL_SetVerifyMode(uint64_t* call, uint64_t, void* tc) {
  const VSocketNative* r = SocketRecordOf(call);
  const uint64_t* mode = SocketArg(call, 1);
  Lock(&settings_lock);
  TlsSocketSettings* s = TlsFindSettings(r, true);
  // Only an argument of exactly 0 turns verification off; a missing one or any other value, such
  // as 2, turns it on. SSL_Init reads the setting, so a session already built keeps its mode.
  if (s != nullptr) s->verify = mode != nullptr && *mode == 0 ? 0 : 1;
  Unlock(&settings_lock);
  SetSocketResult(tc, s != nullptr ? 1 : 0);
}

void V_Socket_SSL_SetCaFile(uint64_t* call, uint64_t, void* tc) {
  const VSocketNative* r = SocketRecordOf(call);
  char path[kCaFileBytes];
  (void)ArgText(SocketArg(call, 1), path, sizeof path);
  Lock(&settings_lock);
  TlsSocketSettings* s = TlsFindSettings(r, true);
  // An empty path clears the earlier file and brings back the search order of TlsLoadCaSources at
  // the next SSL_Init.
  if (s != nullptr) CopyTextBounded(s->ca_file, path, sizeof s->ca_file);
  Unlock(&settings_lock);
  SetSocketResult(tc, s != nullptr ? 1 : 0);
}

void V_Socket_SSL_SetVerify(uint64_t* call, uint64_t, void* tc) {
  const VSocketNative* r = SocketRecordOf(call);
  char host[kHostBytes];
  char ca[kCaFileBytes];
  (void)ArgText(SocketArg(call, 1), host, sizeof host);
  (void)ArgText(SocketArg(call, 2), ca, sizeof ca);
  const uint64_t* flags = SocketArg(call, 3);
  Lock(&request_lock);
  TlsVerifyRequest* slot = nullptr;
  // The owner's own slot is looked for before a free one, so a second call replaces the waiting
  // request instead of adding another. With all 64 slots taken by other sockets the result is 0.
  for (TlsVerifyRequest& s : request_table)
    if (s.owner == r) slot = &s;
  for (uint64_t i = 0; slot == nullptr && i < kRequestSlots; ++i)
    if (request_table[i].owner == nullptr) slot = &request_table[i];
  if (slot != nullptr) {
    CopyTextBounded(slot->host, host, sizeof slot->host);
    CopyTextBounded(slot->ca_file, ca, sizeof slot->ca_file);
    // SSL_Init applies a request only if bit 1 is set: 1 checks chain and name, 3 checks the chain
    // alone, while 0 or 2 is taken but changes nothing.
    slot->flags = flags != nullptr ? static_cast<int64_t>(*flags) : 1;
    slot->owner = r;
  }
  Unlock(&request_lock);
  SetSocketResult(tc, slot != nullptr ? 1 : 0);
}

void V_Socket_SSL_GetError(uint64_t* call, uint64_t, void* tc) {
  const VSocketNative* r = SocketRecordOf(call);
  char text[kLastErrorBytes] = {};
  Lock(&settings_lock);
  // The text is copied out so that the script variable is sized, possibly by the host's allocator,
  // after the spin lock is released. Reading does not clear the error.
  if (const TlsSocketSettings* s = TlsFindSettings(r, false)) CopyTextBounded(text, s->last_error, sizeof text);
  Unlock(&settings_lock);
  const uint64_t n = std::strlen(text);
  uint64_t* var = SocketArg(call, 1);
  if (var != nullptr) {
    SizeStringVar(var, n + 1);
    if (!NoBuffer(var[1])) {
      std::memcpy(reinterpret_cast<char*>(var[1]), text, n + 1);
      var[0] = n;
    }
  }
  // The length is returned even when the variable is missing or could not be given a buffer.
  SetSocketResult(tc, static_cast<int64_t>(n));
}

uint64_t TlsSettingsRecordCount() {
  uint64_t n = 0;
  Lock(&settings_lock);
  for (const TlsSocketSettings* head : settings_table)
    for (const TlsSocketSettings* s = head; s != nullptr; s = s->next) ++n;
  Unlock(&settings_lock);
  return n;
}

// Ends the previous session so that SSL_Init can build a new one. The session pointer is detached
// under the connection's lock and freed after it, so the library call does not run inside the
// lock.
void TlsReleaseClientSession(VSocketNative* r) {
  IpProto* p = r->connection;
  void* ssl = nullptr;
  if (p != nullptr && p->ssl != nullptr) {
    (void)BSpinLock(p, &p->bSpin, 1);
    // A session that the client registry still names is left on the connection and not freed here.
    if (!ClientRegistryNamesTls(p->ssl)) {
      ssl = p->ssl;
      p->ssl = nullptr;
      p->useSsl = 0;
    }
    BSpinUnlock(&p->bSpin);
  }
  if (ssl != nullptr) {
    Ssl_SSL_free(ssl);
    // The error queue belongs to the thread, so leftovers would otherwise be reported as the
    // failure of a later handshake.
    Ssl_ERR_clear_error();
  }
  if (r->tls_context != nullptr) {
    // This gives up the record's own reference. A session that was left in place holds another
    // one, so its context lives on.
    Ssl_SSL_CTX_free(r->tls_context);
    r->tls_context = nullptr;
  }
  // What SSL_Init alone put there (the name it checked) is read only by
  // the handshake of that session; verify, CA file and a last error stay.
  Lock(&settings_lock);
  TlsSocketSettings** link = &settings_table[ChainOf(r)];
  while (*link != nullptr && (*link)->owner != r) link = &(*link)->next;
  TlsSocketSettings* s = *link;
  // A record holding nothing but defaults equals no record at all, so it is freed and repeated
  // connections do not pile up entries.
  if (s != nullptr && s->verify == 1 && s->ca_file[0] == '\0' && s->last_error[0] == '\0') {
    *link = s->next;
    std::free(s);
  }
  Unlock(&settings_lock);
}

void V_Socket_SSL_Init(uint64_t* call, uint64_t, void* tc) {
  VSocketNative* r = SocketRecordOf(call);
  IpProto* p = r->connection;
  SslLibraryInitOnce();
  // Has to run before tls_context is overwritten, or the old context could no longer be freed.
  TlsReleaseClientSession(r);
  r->tls_method = Ssl_TLS_client_method();
  r->tls_context = Ssl_SSL_CTX_new(r->tls_method);
  TlsVerifyRequest request{};
  // Taken before the context is tested, so the request is used up even when SSL_Init fails.
  const bool requested = TlsTakeVerifyRequest(r, &request);
  void* ctx = r->tls_context;
  if (ctx == nullptr) {
    SetSocketResult(tc, 0);
    return;
  }
  int64_t verify = 1;
  char ca_file[kCaFileBytes] = {};
  char host[kHostBytes] = {};
  bool name_check = true;
  Lock(&settings_lock);
  if (TlsSocketSettings* s = TlsFindSettings(r, false)) {
    verify = s->verify;
    CopyTextBounded(ca_file, s->ca_file, sizeof ca_file);
    // An error from an earlier handshake must not be read as belonging to the new session.
    s->last_error[0] = '\0';
  }
  Unlock(&settings_lock);
  int64_t literal = TlsHostFromAddress(p->address, host);
  // A request outranks the stored settings: it turns verification on even after
  // SSL_SetVerifyMode(0), and its file and host replace the stored ones when not empty.
  if (requested && (request.flags & 1) != 0) {
    verify = 1;
    if (request.ca_file[0] != '\0') CopyTextBounded(ca_file, request.ca_file, sizeof ca_file);
    if (request.host[0] != '\0') literal = TlsHostFromAddress(request.host, host);
    if ((request.flags & 2) != 0) name_check = false;
  }
  Lock(&settings_lock);
  // Keeps the checked name for the mismatch text of SSL_Connect; it stays empty when no name is
  // checked.
  if (TlsSocketSettings* s = TlsFindSettings(r, true))
    CopyTextBounded(s->checked_host, verify == 1 && name_check ? host : "", sizeof s->checked_host);
  Unlock(&settings_lock);
  if (verify == 0) {
    Ssl_SSL_CTX_set_verify(ctx, kVerifyNone, nullptr);
    TlsWarnUnverifiedOnce(host);
  } else {
    if (!name_check) TlsWarnNameUncheckedOnce(host);
    // A failed load is traced but does not stop SSL_Init. Verification stays on, so the handshake
    // decides.
    if (TlsLoadCaSources(ctx, ca_file) == 0)
      (void)VnTrace("TLS: no CA loaded (%s)\n", ca_file[0] != '\0' ? ca_file : "default store");
    Ssl_SSL_CTX_set_verify(ctx, kVerifyPeer, nullptr);
  }
  (void)Ssl_SSL_CTX_set_cipher_list(ctx, "ALL:!CHACHA20");
  SetTlsKeyExchangeGroups(ctx);
  // A session takes over the context's verify mode and cipher list when it is created, so those
  // are set before this call.
  void* ssl = Ssl_SSL_new(ctx);
  if (ssl == nullptr) {
    SetSocketResult(tc, 0);
    return;
  }
  p->ssl = ssl;
  p->useSsl = 1;
  // Server name indication carries DNS names only, so an IP literal is not sent.
  if (host[0] != '\0' && literal == 0) (void)Ssl_SSL_set_tlsext_host_name(ssl, host);
  if (verify == 1 && name_check) {
    if (host[0] == '\0')
      (void)VnTrace("TLS: no host name to check (the chain is verified, the name is not)\n");
    else if (literal == 0)
      (void)Ssl_SSL_set1_host(ssl, host);
    else
      (void)Ssl_X509_VERIFY_PARAM_set1_ip_asc(Ssl_SSL_get0_param(ssl), host);
  }
  (void)SslSetSocket(ssl, p->wsocket);
  // Only sets the client role; the handshake itself starts with SSL_Connect.
  Ssl_SSL_set_connect_state(ssl);
  SetSocketResult(tc, reinterpret_cast<int64_t>(ctx));
}

// One handshake step per call. The result is 0 when done, -2 when the script should call again
// once the socket is ready, -1 for a failed handshake and -3 for a refused certificate.
// SSL_GetError gives the text for -1 and -3.
void V_Socket_SSL_Connect(uint64_t* call, uint64_t, void* tc) {
  VSocketNative* r = SocketRecordOf(call);
  IpProto* p = r->connection;
  if (p->ssl == nullptr) {
    TlsSetLastError(r, "handshake failed: ", "SSL_Init was not called", nullptr);
    SetSocketResult(tc, -1);
    return;
  }
  *platform_errno_location() = 0;
  const int64_t rc = Ssl_SSL_connect(p->ssl);
  // Saved at once, since later calls may change errno. It was zeroed before the handshake, so a
  // value here comes from this attempt.
  const int system_error = *platform_errno_location();
  if (rc > 0) {
    SetSocketResult(tc, 0);
    return;
  }
  const int64_t e = Ssl_SSL_get_error(p->ssl, rc);
  if (e == kErrorWantRead || e == kErrorWantWrite ||
      (e == kErrorSyscall && system_error == PLATFORM_EAGAIN)) {
    SetSocketResult(tc, -2);
    return;
  }
  // 0 means that no certificate problem was recorded, so the failure lies in the protocol or the
  // connection.
  const int64_t v = Ssl_SSL_get_verify_result(p->ssl);
  if (v == 0) {
    // errno is passed on only for a system call failure; in other cases it may be unrelated to the
    // handshake.
    const char* t = TlsLibraryErrorText(e == kErrorSyscall ? system_error : 0);
    TlsSetLastError(r, "handshake failed: ", t, nullptr);
    (void)VnTrace("SSL_connection error %s\n", t);
    (void)platform_fflush(platform_stdout);
    SetSocketResult(tc, -1);
    return;
  }
  // The mismatch names what the check was made against: the name a
  // request gave, else the destination's host.
  char host[kHostBytes] = {};
  Lock(&settings_lock);
  if (const TlsSocketSettings* s = TlsFindSettings(r, false)) CopyTextBounded(host, s->checked_host, sizeof host);
  Unlock(&settings_lock);
  if (host[0] == '\0') (void)TlsHostFromAddress(p->address, host);
  char code[48];
  (void)std::snprintf(code, sizeof code, " (verify code %ld)", static_cast<long>(v));
  const char* base = TlsVerifyErrorText(v);
  // The finished text reads, for example, "host name mismatch: the certificate is not for
  // example.com (verify code 62)".
  if (v == 62 || v == 64) {
    char with_host[kLastErrorBytes];
    (void)std::snprintf(with_host, sizeof with_host, "%s %s", base, host);
    TlsSetLastError(r, with_host, code, nullptr);
  } else {
    TlsSetLastError(r, base, code, nullptr);
  }
  (void)VnTrace("SSL certificate verification failed: %s (%ld)\n",
                static_cast<const char*>(Ssl_X509_verify_cert_error_string(v)), static_cast<long>(v));
  (void)platform_fflush(platform_stdout);
  SetSocketResult(tc, -3);
}

}  // namespace zav::net
