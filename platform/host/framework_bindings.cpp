// Host libraries that the engine opens by path on first use: the resolver
// for mail-exchanger lookups, and the place of the platform trust service.
//
// This host has no platform certificate-trust service. Trust is reported as
// unavailable, so the network client verifies peers with OpenSSL's default
// store instead; an evaluation never says "trusted" without a check.
#include <arpa/nameser.h>
#include <dlfcn.h>
#include <resolv.h>

#include <cstring>

#include "platform/host/library_binding.h"
#include "platform/host.h"

namespace zav::platform_detail {

int BindLibrary(volatile int64_t* state, const char* path, const char* const* names, int count,
                void** table) {
  if (*state == 1) return 1;
  if (*state == 2) return 0;
  void* lib = dlopen(path, RTLD_NOW);
  if (lib == nullptr) {
    *state = 2;
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    void* f = dlsym(lib, names[i]);
    if (f == nullptr) {
      *state = 2;
      return 0;
    }
    table[i] = f;
  }
  *state = 1;
  return 1;
}

}  // namespace zav::platform_detail

namespace {

volatile int32_t g_trust_state = 0;  // 0 not tried, 2 failed: there is no service

// The resolver's entry points in slot order, by the names glibc exports
// them under (its <resolv.h> maps res_ninit and res_nclose to the __res_
// names; res_nsearch and dn_expand have default symbols of their own).
constexpr int kResolverSlots = 7;
const char* const kResolverNames[kResolverSlots] = {
    "__res_ninit", "__res_nclose", "res_nsearch", "ns_initparse", "ns_parserr", "ns_sprintrr", "dn_expand",
};
volatile int64_t g_resolver_state = 0;
void* g_resolver_table[kResolverSlots];

enum ResolverSlot { kNinit, kNclose, kNsearch, kInitparse, kParserr, kSprintrr, kDnExpand };

static_assert(PLATFORM_RES_STATE_BYTES >= sizeof(struct __res_state));
static_assert(PLATFORM_NS_MSG_BYTES >= sizeof(ns_msg) && PLATFORM_NS_RR_BYTES >= sizeof(ns_rr));

uint64_t W(const void* p) { return reinterpret_cast<uint64_t>(p); }
uint64_t W(int64_t v) { return static_cast<uint64_t>(v); }

}  // namespace

extern "C" {

int platform_trust_load() {
  g_trust_state = 2;
  return 0;
}

int platform_trust_available() { return platform_trust_load(); }

// Nothing is bound, so there is nothing to call.
int64_t platform_trust_call(int32_t, int32_t, uint64_t, uint64_t, uint64_t, uint64_t) {
  return 0;
}

int platform_trust_evaluate(const uint8_t* const*, const uint32_t*, int32_t count,
                            const char* host, int64_t* reason, char* message,
                            int64_t message_size) {
  *reason = 1;
  if (message_size > 0) message[0] = '\0';
  if (count < 1 || count > 10 || host == nullptr) return -1;
  if (platform_trust_load() == 0) return -1;
  return -1;
}

int platform_resolv_load() {
  return zav::platform_detail::BindLibrary(&g_resolver_state, "libresolv.so.2", kResolverNames,
                                           kResolverSlots, g_resolver_table);
}

int64_t platform_resolv_call(int32_t slot, uint64_t count, uint64_t a1, uint64_t a2, uint64_t a3,
                             uint64_t a4, uint64_t a5, uint64_t a6) {
  if (slot < 0 || slot >= kResolverSlots || g_resolver_state != 1) return -1;
  uint64_t r = dl_native_call6(g_resolver_table[slot], count, a1, a2, a3, a4, a5, a6);
  return static_cast<int32_t>(static_cast<uint32_t>(r));
}

int64_t platform_res_ninit(void* state) {
  if (platform_resolv_load() == 0) return -1;
  return platform_resolv_call(kNinit, 1, W(state), 0, 0, 0, 0, 0);
}

void platform_res_nclose(void* state) {
  if (platform_resolv_load() == 0) return;
  platform_resolv_call(kNclose, 1, W(state), 0, 0, 0, 0, 0);
}

int64_t platform_res_nsearch(void* state, const char* name, int32_t klass, int32_t type,
                             uint8_t* answer, int32_t answer_size) {
  if (platform_resolv_load() == 0) return -1;
  return platform_resolv_call(kNsearch, 6, W(state), W(name), W(klass), W(type), W(answer),
                              W(answer_size));
}

int64_t platform_ns_initparse(const uint8_t* message, int32_t length, void* handle) {
  if (platform_resolv_load() == 0) return -1;
  return platform_resolv_call(kInitparse, 3, W(message), W(length), W(handle), 0, 0, 0);
}

int64_t platform_ns_parserr(void* handle, int32_t section, int32_t index, void* record) {
  if (platform_resolv_load() == 0) return -1;
  return platform_resolv_call(kParserr, 4, W(handle), W(section), W(index), W(record), 0, 0);
}

int64_t platform_ns_sprintrr(const void* handle, const void* record, const char* name_context,
                             const char* origin, char* buffer, uint64_t size) {
  if (platform_resolv_load() == 0) return -1;
  return platform_resolv_call(kSprintrr, 6, W(handle), W(record), W(name_context), W(origin),
                              W(buffer), size);
}

int64_t platform_dn_expand(const uint8_t* message, const uint8_t* end, const uint8_t* source, char* out,
                           int32_t size) {
  if (platform_resolv_load() == 0) return -1;
  return platform_resolv_call(kDnExpand, 5, W(message), W(end), W(source), W(out), W(size), 0);
}

int32_t platform_ns_msg_count(const void* handle, int32_t section) {
  if (section < 0 || section >= ns_s_max) return 0;
  return ns_msg_count(*static_cast<const ns_msg*>(handle), static_cast<ns_sect>(section));
}

const uint8_t* platform_ns_msg_base(const void* handle) {
  return ns_msg_base(*static_cast<const ns_msg*>(handle));
}

const uint8_t* platform_ns_msg_end(const void* handle) {
  return ns_msg_end(*static_cast<const ns_msg*>(handle));
}

void platform_ns_rr_view(const void* record, int32_t* klass, int32_t* type, const uint8_t** data,
                         int32_t* length) {
  const auto* rr = static_cast<const ns_rr*>(record);
  *klass = ns_rr_class(*rr);
  *type = ns_rr_type(*rr);
  *data = ns_rr_rdata(*rr);
  *length = ns_rr_rdlen(*rr);
}

}  // extern "C"
