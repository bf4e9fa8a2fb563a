// The request arrays of a CGI run: _GET, _POST and _SERVER, shared
// variants of the executive that hold keyed arrays of strings. Nothing is
// decoded: keys and values are the raw bytes between the separators, and
// malformed input only gives empty slots, fewer slots or no array.
#include <cstring>

#include "exec/detail/array_internal.h"
#include "text/text.h"

namespace zav {
namespace {

using namespace zav::exec;

constexpr uint64_t kBodyLimit = 4000;  // a body is read only below this many bytes
const char* const kCgiServerNames[] = {"HTTP_COOKIE",          "HTTP_USER_AGENT", "REMOTE_ADDR",
                                       "HTTP_ACCEPT_LANGUAGE", "HTTP_REFERER",    "REQUEST_URI"};

// A new keyed array of n empty slots in v, owned by the calling thread,
// with its key table of n empty cells; null when the memory refuses.
VarrayHeader* NewKeyedArray(Variant* v, uint64_t n) {
  NewVarray(v);
  TScriptExec* exec = ArrCurExec();
  if (exec == nullptr || v->value == 0) return nullptr;
  auto* keys = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>(n * 16), 0));
  VarrayHeader* h = ArrNewBlock(exec, v->value - 1, n, CurThreadId());
  h->KeyTable = reinterpret_cast<uint64_t>(keys);
  h->KeyCount = n;
  __atomic_store_n(&h->ArrNum, n, __ATOMIC_RELEASE);
  return h;
}

// Slot i becomes the string of the n bytes at value, keyed by the key
// bytes (NUL-terminated copy in the S heap, as the array layer's keys).
void FillSlot(VarrayHeader* h, uint64_t i, const char* key, uint64_t keyLength, const char* value,
              uint64_t n) {
  Variant& cell = VarrayCells(h)[i];
  cell.type = kTypeString;
  cell.value = n;
  cell.value2 = 0;
  char* chunk = AllocCh(&cell.value2, static_cast<int64_t>(n + 1));
  if (chunk == nullptr) {
    cell.type = 0;
    cell.value = 0;
    return;
  }
  if (n != 0) CopyBytes(chunk, value, n);
  chunk[n] = 0;
  auto* copy = static_cast<char*>(AllocSFill(static_cast<int64_t>(keyLength + 1), 0));
  if (copy == nullptr) return;
  if (keyLength != 0) CopyBytes(copy, key, keyLength);
  auto* keys = reinterpret_cast<uint64_t*>(h->KeyTable);
  keys[2 * i] = reinterpret_cast<uint64_t>(copy);
  keys[2 * i + 1] = i;
}

}  // namespace

uint64_t ParseQueryToArray(const char* text, Variant* v) {
  if (text == nullptr || v == nullptr) return 0;
  const uint64_t length = std::strlen(text);
  uint64_t slots = 0;
  uint64_t lastStart = 0;
  for (uint64_t i = 0; i < length; ++i) {
    if (text[i] == '&') {
      ++slots;
      lastStart = i + 1;
    }
  }
  if (length > lastStart && text[length - 1] != ' ') ++slots;
  if (slots == 0) return 0;
  VarrayHeader* h = NewKeyedArray(v, slots);
  if (h == nullptr) return 0;
  uint64_t start = 0;
  for (uint64_t i = 0; i < slots && start <= length; ++i) {
    uint64_t end = start;
    while (end < length && text[end] != '&') ++end;
    const char* segment = text + start;
    const char* eq = static_cast<const char*>(std::memchr(segment, '=', end - start));
    if (eq != nullptr) {
      const auto keyLength = static_cast<uint64_t>(eq - segment);
      FillSlot(h, i, segment, keyLength, eq + 1, end - start - keyLength - 1);
    }
    if (end == length) break;
    start = end + 1;
  }
  return slots;
}

void MakeEnvArray(const char* const* names, uint64_t n, Variant* v) {
  VarrayHeader* h = NewKeyedArray(v, n);
  if (h == nullptr) return;
  for (uint64_t i = 0; i < n; ++i) {
    const char* value = platform_env_value(names[i]);
    if (value != nullptr) FillSlot(h, i, names[i], std::strlen(names[i]), value, std::strlen(value));
  }
}

void InitCgiVariables(TScriptExec* exec) {
  SetCurExec(exec);
  Variant* post = NewSharedVariant(exec, "_POST");
  Variant* get = NewSharedVariant(exec, "_GET");
  Variant* server = NewSharedVariant(exec, "_SERVER");
  if (post == nullptr || get == nullptr || server == nullptr) return;
  if (const char* query = platform_env_value("QUERY_STRING"); query != nullptr) {
    (void)ParseQueryToArray(query, get);
    int64_t length = 0;
    if (const char* text = platform_env_value("CONTENT_LENGTH"); text != nullptr) {
      const char* cursor = text;
      int64_t value = 0;
      if (g_StrUtil.StrToNumber(&cursor, nullptr, &value, nullptr) == 0) length = value;
    }
    const auto n = static_cast<uint64_t>(length);
    if (n > 0 && n < kBodyLimit) {
      auto* body = static_cast<char*>(PgAllocSized(n + 1));
      if (body != nullptr) {
        std::memset(body, 0, n + 1);
        (void)FileReadBlock(body, 1, 1, 0);
        if (body[0] != '-') {
          if (n > 1) (void)FileReadBlock(body + 1, 1, static_cast<int64_t>(n - 1), 0);
          body[n] = 0;
          (void)ParseQueryToArray(body, post);
        }
        PgFreeSized(body);
      }
    }
  }
  MakeEnvArray(kCgiServerNames, sizeof kCgiServerNames / sizeof kCgiServerNames[0], server);
}

}  // namespace zav
