// The mail exchangers of a domain: the resolver's MX answer, parsed with
// the resolver library's own message parser, each exchange name expanded
// from the record data; the script receives them as an array of strings.
#include <cstring>

#include "exec/library_builtins.h"
#include "net/detail/net_internal.h"
#include "net/detail/socket_internal.h"
#include "platform/files.h"
#include "platform/host.h"

namespace zav::net {

namespace {

// A lookup runs in one pass: the script method allocates an answer block, mx_query fills it, and
// ParseMxAnswer walks the answer section and hands every name it can expand to a callback. That
// callback, AddName, gathers copies in a NameList, so the answer block can be freed before the
// names are used. The script's result starts at 0 and becomes 1 only when the message parsed and
// no allocation failed.
constexpr int32_t kClassIn = 1;
constexpr int32_t kTypeMx = 15;
constexpr int32_t kSectionAnswer = 1;
constexpr int32_t kAnswerBytes = 4096;
constexpr int32_t kNameBytes = 1025;
constexpr int32_t kPreferenceBytes = 2;

// The collected names: copies in one growing vector of text pointers.
struct NameList {
  char** names = nullptr;
  int64_t count = 0;
  int64_t capacity = 0;
  bool failed = false;
};

void AddName(void* context, const char* name) {
  auto* list = static_cast<NameList*>(context);
  // A failure sticks: later names are ignored, and the whole lookup then reports 0 instead of a
  // shortened list.
  if (list->failed) return;
  if (list->count == list->capacity) {
    // Capacity goes 0, 8, 16, 32 and so on. The new block is obtained before the old one is
    // released, so a failed growth leaves the names gathered so far in place for FreeNames.
    const int64_t grown = list->capacity == 0 ? 8 : list->capacity * 2;
    auto* bigger = static_cast<char**>(VnAlloc(static_cast<uint64_t>(grown) * sizeof(char*)));
    if (bigger == nullptr) {
      list->failed = true;
      return;
    }
    if (list->count != 0) std::memcpy(bigger, list->names, static_cast<uint64_t>(list->count) * sizeof(char*));
    VnFree(list->names);
    list->names = bigger;
    list->capacity = grown;
  }
  const uint64_t n = std::strlen(name);
  auto* copy = static_cast<char*>(VnAlloc(n + 1));
  if (copy == nullptr) {
    list->failed = true;
    return;
  }
  std::memcpy(copy, name, n + 1);
  // The count moves only once the copy exists, so FreeNames never meets an unset slot.
  list->names[list->count++] = copy;
}

void FreeNames(NameList* list) {
  for (int64_t i = 0; i < list->count; ++i) VnFree(list->names[i]);
  VnFree(list->names);
}

}  // namespace

// The script method reaches the resolver only through this pointer, so a replacement must fill the
// answer within the given size and return a negative length on failure.
MxQueryFn mx_query = SystemMxQuery;

int64_t SystemMxQuery(const char* domain, int32_t klass, int32_t type, uint8_t* answer, int32_t size) {
  alignas(16) uint8_t state[PLATFORM_RES_STATE_BYTES] = {};
  (void)platform_res_ninit(state);
  const int64_t n = platform_res_nsearch(state, domain, klass, type, answer, size);
  platform_res_nclose(state);
  return n;
}

// A record whose exchange name cannot be expanded is skipped rather than
// reported with whatever the name buffer holds.
int64_t ParseMxAnswer(const uint8_t* answer, int64_t length, void (*add)(void* context, const char* name),
                      void* context) {
  if (length < 0) return 0;
  // The resolver may return the full length of a reply that was larger than the buffer; the parser
  // must not run past the 4096 bytes that exist.
  if (length > kAnswerBytes) length = kAnswerBytes;
  alignas(16) uint8_t handle[PLATFORM_NS_MSG_BYTES] = {};
  if (platform_ns_initparse(answer, static_cast<int32_t>(length), handle) < 0) return 0;
  const int32_t count = platform_ns_msg_count(handle, kSectionAnswer);
  (void)VnTrace("GMX ancount=%d\n", count);
  (void)platform_fflush(platform_stdout);
  alignas(16) uint8_t record[PLATFORM_NS_RR_BYTES];
  for (int32_t i = 0; i < count; ++i) {
    if (platform_ns_parserr(handle, kSectionAnswer, i, record) < 0) continue;
    int32_t klass = 0, type = 0, rdlength = 0;
    const uint8_t* rdata = nullptr;
    platform_ns_rr_view(record, &klass, &type, &rdata, &rdlength);
    // The record data is a two-byte preference followed by the name, which takes at least one
    // byte: length 3 passes, length 2 is skipped.
    if (klass != kClassIn || type != kTypeMx || rdata == nullptr || rdlength < kPreferenceBytes + 1) continue;
    char name[kNameBytes] = {};
    // Names may be compressed into pointers to earlier parts of the message, so the expansion
    // needs the bounds of the whole message. The preference is stepped over and not reported;
    // names keep the order of the answer.
    if (platform_dn_expand(platform_ns_msg_base(handle), platform_ns_msg_end(handle), rdata + kPreferenceBytes, name,
                           kNameBytes) < 0)
      continue;
    add(context, name);
  }
  // 1 means that the message could be parsed, even when no record gave a name.
  return 1;
}

void V_Socket_GetMxRec(uint64_t* call, uint64_t, void* tc) {
  SetSocketResult(tc, 0);
  const uint64_t* domain = SocketArg(call, 1);
  auto* out = reinterpret_cast<Variant*>(SocketArg(call, 2));
  if (domain == nullptr || NoBuffer(domain[1]) || out == nullptr) return;
  auto* answer = static_cast<uint8_t*>(VnAlloc(kAnswerBytes));
  if (answer == nullptr) return;
  const int64_t n = mx_query(reinterpret_cast<const char*>(domain[1]), kClassIn, kTypeMx, answer, kAnswerBytes);
  NameList list;
  const int64_t parsed = ParseMxAnswer(answer, n, AddName, &list);
  VnFree(answer);
  if (parsed == 1 && !list.failed) {
    MakeStrArrayVariant(out, list.names, list.count);
    SetSocketResult(tc, 1);
  }
  FreeNames(&list);
}

}  // namespace zav::net
