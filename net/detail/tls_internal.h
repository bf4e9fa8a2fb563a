// Private to net/: the TLS set-up that the server and client sides share:
// the once-only library initialisation, the key-exchange groups every
// context passes through, and the state tests reset.
#pragma once

#include <cstdint>

namespace zav::net {

struct IpProto;
struct VServerRecord;

// Set by the first TLS set-up of the process, server or client; never
// cleared.
extern uint64_t ssl_library_ready;
// Initialises the TLS library the first time it is called: the library,
// all ciphers and digests, the TLS and crypto error strings.
void SslLibraryInitOnce();

// Chooses the key-exchange groups (post-quantum hybrid first where the
// library has it) and the TLS 1.3 suites of a new context, and prints the
// library banner once per process. A null context does nothing.
void SetTlsKeyExchangeGroups(void* ctx);
// The protocol floor of every server context, default and per domain:
// TLS 1.2, whatever the library's own configuration allows.
void SetServerTlsFloor(void* ctx);
// The options of every server context, default and per domain: the
// library's workarounds (SSL_OP_ALL), and a peer whose stream ends without
// close_notify (it shut its writing side down, or went) ends its session
// as one that sent it. The library would otherwise answer that end with a
// decode_error alert, and the close that follows could no longer send
// close_notify to a client still reading its answer. The reads end alike
// either way: a truncated request is one that never came whole.
void SetServerTlsOptions(void* ctx);
extern uint64_t tls_banner_printed;

// One per-domain context of a V_Server, newest first.
struct SniDomain {
  SniDomain* next;
  char* domain;
  uint64_t domain_len;
  void* ssl_ctx;
};
static_assert(sizeof(SniDomain) == 32);

// The server's default context (ssl_ctx) is a reference the record holds:
// a later SSL_Init or PossibleSSL_Init gives it back, and the context lives
// on while a listener or a connection still holds a reference of its own.
// ServerCtxHold gives the record's current context with a reference of the
// caller's (null when there is none), which the caller gives back with
// Ssl_SSL_CTX_free; ProtoHoldServerCtx makes the connection object's
// sslCtx such a reference, giving back the one it held before, and
// ProtoDropServerCtx gives that back and clears the word.
void* ServerCtxHold(VServerRecord* r);
void ProtoHoldServerCtx(IpProto* p, VServerRecord* r);
void ProtoDropServerCtx(IpProto* p);
// The lock of those swaps, which the per-domain contexts share: a domain's
// context is replaced, and the old one given back, under it, and the
// servername callback hands a connection its domain's context under it.
void ServerCtxLock();
void ServerCtxUnlock();

// The servername callback of every server default context: moves the
// connection to the context of the domain the client asked for.
int SniServerNameCallback(void* ssl, int* alert, void* record);

// Writes the peer's certificate subject and issuer (or that it has none)
// to standard error.
void PrintPeerCertificates(void* ssl);

// The number of TLS objects the accept path made, and its handshake time
// limit in milliseconds (10000; tests shorten it).
extern uint64_t ssl_new_count;
extern int64_t ssl_accept_limit_ms;

}  // namespace zav::net
