// The key-derivation calls of the binding, with Argon2id where the library
// has none. OpenSSL offers "ARGON2ID" from 3.2 on; an older library (this
// host's 3.0) fails the fetch. Then the fetch answers with the reference
// implementation of Argon2 (libargon2.so.1, loaded when first wanted from the
// lib folder beside the executable and else through the system's loader
// path, as the TLS library is, and never closed), behind the same five
// calls: a context made from it takes the library's parameter records
// ("pass", "salt", "secret", "ad", "iter", "memcost", "lanes", "threads",
// "size", "version") with the library's defaults, and derives what
// OpenSSL's Argon2id derives from the same records. Without either, the
// fetch fails with the library's own error, as before.
//
// The result depends on the lanes, never on the threads, which only share
// the work: as in OpenSSL, more threads than lanes are refused.
#include <cstring>
#include <mutex>

#include "crypto/crypto.h"
#include "crypto/detail/ssl_internal.h"
#include "platform/platform.h"
#include "text/text.h"

using namespace zav::crypto_detail;

ZAV_SSL_KDF_FUNCTIONS(ZAV_SSL_LIB_WRAPPER)

namespace zav::crypto_detail {

constinit BindingHostOps g_Argon2Host = {dl_open, dl_sym, dl_error};

}  // namespace zav::crypto_detail

namespace {

constexpr char kArgon2File[] = "libargon2.so.1";
constexpr int kArgon2Id = 2;      // Argon2_id
constexpr int kArgon2Ok = 0;      // ARGON2_OK
constexpr uint32_t kParamUInt = 2;   // OSSL_PARAM_UNSIGNED_INTEGER
constexpr uint32_t kParamInt = 1;    // OSSL_PARAM_INTEGER
constexpr uint32_t kParamBytes = 5;  // OSSL_PARAM_OCTET_STRING

// OpenSSL's defaults for the records a caller leaves out.
constexpr uint32_t kDefaultPasses = 3;
constexpr uint32_t kDefaultMemoryKiB = 1024;
constexpr uint32_t kDefaultLanes = 1;
constexpr uint32_t kDefaultThreads = 1;
constexpr uint32_t kDefaultVersion = 0x13;

// The reference library's argon2_context, field for field.
struct ReferenceContext {
  uint8_t* out;
  uint32_t outlen;
  const uint8_t* pwd;
  uint32_t pwdlen;
  const uint8_t* salt;
  uint32_t saltlen;
  const uint8_t* secret;
  uint32_t secretlen;
  const uint8_t* ad;
  uint32_t adlen;
  uint32_t t_cost;
  uint32_t m_cost;
  uint32_t lanes;
  uint32_t threads;
  uint32_t version;
  void* allocate_cbk;
  void* free_cbk;
  uint32_t flags;
};
static_assert(sizeof(ReferenceContext) == 120 && offsetof(ReferenceContext, t_cost) == 76 &&
                  offsetof(ReferenceContext, version) == 92 && offsetof(ReferenceContext, allocate_cbk) == 96 &&
                  offsetof(ReferenceContext, flags) == 112,
              "argon2_context of argon2.h");

using ReferenceCall = int (*)(ReferenceContext*, int);

// 0 not looked for yet, 1 there, 2 not there.
std::atomic<int> g_ReferenceState{0};
std::atomic<ReferenceCall> g_ReferenceCall{nullptr};

// The library from the engine's lib folder, else by its bare name; null
// when neither loads.
void* OpenReferenceLibrary() {
  constexpr uint64_t kPathCapacity = 4096;
  const char* folder = ExeDirText();
  const uint64_t folderLength = folder != nullptr ? std::strlen(folder) : 0;
  char path[kPathCapacity];
  if (folderLength != 0 && folderLength + 4 + sizeof kArgon2File < kPathCapacity) {
    std::memcpy(path, folder, folderLength);
    std::memcpy(path + folderLength, "lib/", 4);
    std::memcpy(path + folderLength + 4, kArgon2File, sizeof kArgon2File);
    if (void* handle = g_Argon2Host.open(path, kDlOpenNow)) return handle;
  }
  return g_Argon2Host.open(kArgon2File, kDlOpenNow);
}

ReferenceCall Reference() {
  const int state = g_ReferenceState.load(std::memory_order_acquire);
  if (state == 1) return g_ReferenceCall.load(std::memory_order_acquire);
  if (state == 2) return nullptr;
  ReferenceCall call = nullptr;
  if (void* handle = OpenReferenceLibrary()) {
    call = reinterpret_cast<ReferenceCall>(g_Argon2Host.symbol(handle, "argon2_ctx"));
  }
  g_ReferenceCall.store(call, std::memory_order_release);
  g_ReferenceState.store(call != nullptr ? 1 : 2, std::memory_order_release);
  return call;
}

// The algorithm the fetch hands out, and the contexts made from it; a
// context of the library is never in the list.
struct ReferenceKdf {
  uint64_t unused;
};
ReferenceKdf g_ReferenceKdf{0};

struct ReferenceKdfContext {
  ReferenceKdfContext* next;
};
std::mutex g_ContextsLock;
ReferenceKdfContext* g_Contexts = nullptr;

bool IsReferenceContext(const void* ctx) {
  std::lock_guard<std::mutex> hold(g_ContextsLock);
  for (const ReferenceKdfContext* c = g_Contexts; c != nullptr; c = c->next)
    if (c == ctx) return true;
  return false;
}

// The algorithm's name as the library matches it: letters in either case.
bool IsArgon2idName(const char* name) {
  constexpr char kName[] = "ARGON2ID";
  if (name == nullptr) return false;
  for (uint64_t i = 0; i < sizeof kName; ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kName[i]) return false;
  }
  return true;
}

// A number record's value as 32 bits; false when it is no number of 4 or 8
// bytes, or does not fit.
bool NumberOf(const OsslParam& p, uint32_t* out) {
  if ((p.dataType != kParamUInt && p.dataType != kParamInt) || p.data == nullptr) return false;
  uint64_t v = 0;
  if (p.dataSize == 4) {
    uint32_t w = 0;
    std::memcpy(&w, p.data, 4);
    if (p.dataType == kParamInt && static_cast<int32_t>(w) < 0) return false;
    v = w;
  } else if (p.dataSize == 8) {
    std::memcpy(&v, p.data, 8);
    if (p.dataType == kParamInt && static_cast<int64_t>(v) < 0) return false;
  } else {
    return false;
  }
  if (v > 0xFFFFFFFFu) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool BytesOf(const OsslParam& p, const uint8_t** data, uint32_t* length) {
  if (p.dataType != kParamBytes || p.dataSize > 0xFFFFFFFFu) return false;
  *data = static_cast<const uint8_t*>(p.data);
  *length = static_cast<uint32_t>(p.dataSize);
  return true;
}

// The derivation of keyLength bytes into key from the records; 1, or 0
// when a record is malformed, the counts are refused or the derivation
// fails.
int64_t ReferenceDerive(uint8_t* key, uint64_t keyLength, const OsslParam* params) {
  ReferenceCall call = Reference();
  if (call == nullptr || key == nullptr || keyLength == 0 || keyLength > 0xFFFFFFFFu) return 0;
  ReferenceContext c{};
  c.t_cost = kDefaultPasses;
  c.m_cost = kDefaultMemoryKiB;
  c.lanes = kDefaultLanes;
  c.threads = kDefaultThreads;
  c.version = kDefaultVersion;
  bool sized = false;
  uint32_t size = 0;
  static const uint8_t kEmpty[1] = {0};
  c.pwd = c.salt = kEmpty;
  for (const OsslParam* p = params; p != nullptr && p->key != nullptr; ++p) {
    const char* k = p->key;
    bool ok = true;
    if (std::strcmp(k, "pass") == 0) {
      ok = BytesOf(*p, &c.pwd, &c.pwdlen);
    } else if (std::strcmp(k, "salt") == 0) {
      ok = BytesOf(*p, &c.salt, &c.saltlen);
    } else if (std::strcmp(k, "secret") == 0) {
      ok = BytesOf(*p, &c.secret, &c.secretlen);
    } else if (std::strcmp(k, "ad") == 0) {
      ok = BytesOf(*p, &c.ad, &c.adlen);
    } else if (std::strcmp(k, "iter") == 0) {
      ok = NumberOf(*p, &c.t_cost);
    } else if (std::strcmp(k, "memcost") == 0) {
      ok = NumberOf(*p, &c.m_cost);
    } else if (std::strcmp(k, "lanes") == 0) {
      ok = NumberOf(*p, &c.lanes);
    } else if (std::strcmp(k, "threads") == 0) {
      ok = NumberOf(*p, &c.threads);
    } else if (std::strcmp(k, "version") == 0) {
      ok = NumberOf(*p, &c.version);
    } else if (std::strcmp(k, "size") == 0) {
      ok = NumberOf(*p, &size);
      sized = true;
    }
    if (!ok) return 0;
  }
  if (c.secret != nullptr && c.secretlen == 0) c.secret = nullptr;
  if (c.ad != nullptr && c.adlen == 0) c.ad = nullptr;
  if (sized && size != keyLength) return 0;
  if (c.threads == 0 || c.lanes == 0 || c.threads > c.lanes) return 0;
  c.out = key;
  c.outlen = static_cast<uint32_t>(keyLength);
  return call(&c, kArgon2Id) == kArgon2Ok ? 1 : 0;
}

}  // namespace

namespace zav::crypto_detail {

void Argon2ReferenceResetForTest() {
  g_ReferenceCall.store(nullptr);
  g_ReferenceState.store(0);
  g_Argon2Host = BindingDefaultHost();
}

}  // namespace zav::crypto_detail

extern "C" {

void* Ssl_EVP_KDF_fetch(BindingWord libraryContext, BindingWord algorithm, BindingWord properties) {
  void* kdf = SslLib_EVP_KDF_fetch(libraryContext, algorithm, properties);
  if (kdf != nullptr) return kdf;
  if (!IsArgon2idName(reinterpret_cast<const char*>(algorithm.word)) || Reference() == nullptr) return nullptr;
  Ssl_ERR_clear_error();  // the library's refusal is answered here
  return &g_ReferenceKdf;
}

void Ssl_EVP_KDF_free(BindingWord kdf) {
  if (kdf.word == reinterpret_cast<uint64_t>(&g_ReferenceKdf)) return;
  SslLib_EVP_KDF_free(kdf);
}

void* Ssl_EVP_KDF_CTX_new(BindingWord kdf) {
  if (kdf.word != reinterpret_cast<uint64_t>(&g_ReferenceKdf)) return SslLib_EVP_KDF_CTX_new(kdf);
  auto* c = static_cast<ReferenceKdfContext*>(platform_malloc(sizeof(ReferenceKdfContext)));
  if (c == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(g_ContextsLock);
  c->next = g_Contexts;
  g_Contexts = c;
  return c;
}

void Ssl_EVP_KDF_CTX_free(BindingWord ctx) {
  if (ctx.word == 0) return;
  {
    std::lock_guard<std::mutex> hold(g_ContextsLock);
    for (ReferenceKdfContext** link = &g_Contexts; *link != nullptr; link = &(*link)->next) {
      if (reinterpret_cast<uint64_t>(*link) != ctx.word) continue;
      ReferenceKdfContext* c = *link;
      *link = c->next;
      platform_free(c);
      return;
    }
  }
  SslLib_EVP_KDF_CTX_free(ctx);
}

int64_t Ssl_EVP_KDF_derive(BindingWord ctx, BindingWord key, BindingWord keyLength, BindingWord params) {
  if (!IsReferenceContext(reinterpret_cast<const void*>(ctx.word)))
    return SslLib_EVP_KDF_derive(ctx, key, keyLength, params);
  return ReferenceDerive(reinterpret_cast<uint8_t*>(key.word), keyLength.word,
                         reinterpret_cast<const OsslParam*>(params.word));
}

}  // extern "C"
