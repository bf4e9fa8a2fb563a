// Path items (named folder prefixes that scripts register and the include
// resolution and the image digest read), joined paths, file kinds, the
// fixed host facts and the built-in that suspends its thread for good.
#include <cstring>

#include "builtins/string_args.h"
#include "builtins/system/system_builtins.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

using namespace zav;
using namespace zav::strings;

namespace {

constexpr char kExeDirName[] = "$EXE_DIR";
constexpr uint64_t kExeDirNameLength = sizeof kExeDirName - 1;

// A NUL-terminated S-heap block of the n bytes at text.
char* HeapText(const char* text, uint64_t n) {
  auto* block = static_cast<char*>(AllocSFill(static_cast<int64_t>(n + 1), 0));
  if (block != nullptr && n != 0) CopyBytes(block, text, n);
  return block;
}

// The text and length of a string argument; "" and 0 without a chunk.
const char* TextOf(const StringSlot* s, uint64_t* n) {
  if (StrNoBuffer(SlotBuffer(s))) {
    *n = 0;
    return "";
  }
  *n = SlotLength(s);
  return StrText(s);
}

void StoreText(uint64_t* result, const char* text) { StoreResult(result, text, std::strlen(text)); }

}  // namespace

extern "C" {

PathItem* volatile g_PathItemList = nullptr;

void AddPathItem(const char* key, uint64_t keyLength, const char* value, uint64_t valueLength) {
  auto* node = static_cast<PathItem*>(AllocSFill(sizeof(PathItem), 0));
  if (node == nullptr) return;
  node->name = HeapText(key, keyLength);
  uint64_t prefix = 0;
  if (valueLength >= kExeDirNameLength && std::memcmp(value, kExeDirName, kExeDirNameLength) == 0) {
    if (valueLength == kExeDirNameLength) prefix = kExeDirNameLength;
    else if (value[kExeDirNameLength] == '/' || value[kExeDirNameLength] == '\\') prefix = kExeDirNameLength + 1;
  }
  if (prefix != 0) {
    const char* dir = ExeDirText();
    const uint64_t d = std::strlen(dir);
    const uint64_t rest = valueLength - prefix;
    auto* joined = static_cast<char*>(AllocSFill(static_cast<int64_t>(d + rest + 1), 0));
    if (joined != nullptr) {
      CopyBytes(joined, dir, d);
      if (rest != 0) CopyBytes(joined + d, value + prefix, rest);
    }
    node->value = joined;
  } else {
    node->value = HeapText(value, valueLength);
  }
  if (node->name == nullptr || node->value == nullptr) return;  // an incomplete node never joins the list
  node->next = g_PathItemList;
  __atomic_store_n(&g_PathItemList, node, __ATOMIC_RELEASE);
}

// Sets no result.
ZAV_ENTRY int64_t Bi_AddPathItem(uint64_t* const* args, int64_t, uint64_t*) {
  uint64_t kn = 0, vn = 0;
  const char* key = TextOf(StrArg(args, 0), &kn);
  const char* value = TextOf(StrArg(args, 1), &vn);
  AddPathItem(key, kn, value, vn);
  return 0;
}

ZAV_ENTRY int64_t Bi_GetPathItem(uint64_t* const* args, int64_t, uint64_t* result) {
  uint64_t kn = 0;
  const char* key = TextOf(StrArg(args, 0), &kn);
  for (const PathItem* item = __atomic_load_n(&g_PathItemList, __ATOMIC_ACQUIRE); item != nullptr;
       item = item->next) {
    if (std::strlen(item->name) == kn && std::memcmp(item->name, key, kn) == 0) {
      StoreText(result, item->value);
      return 0;
    }
  }
  if (result != nullptr) result[kBuiltinStringLength] = 0;
  return 0;
}

ZAV_ENTRY int64_t Bi_GetFullPath(uint64_t* const* args, int64_t, uint64_t* result) {
  uint64_t bn = 0, pn = 0;
  const char* base = TextOf(StrArg(args, 0), &bn);
  const char* path = TextOf(StrArg(args, 1), &pn);
  char* combined = CombinePath(base, path);
  if (combined == nullptr) {
    StoreResult(result, "", 0);
    return 0;
  }
  StoreText(result, combined);
  PgFreeSized(combined);
  return 0;
}

ZAV_ENTRY int64_t Bi_IsAFile(uint64_t* const* args, int64_t, uint64_t* result) {
  const char* path = StrTextOrNull(StrArg(args, 0));
  PlatformStatInfo info = {};
  int64_t kind = -2;
  if (path != nullptr && platform_stat(path, &info) == 0) {
    const auto mode = static_cast<uint32_t>(info.mode);
    kind = platform_s_isdir(mode) != 0 ? 0 : platform_s_isreg(mode) != 0 ? 1 : -1;
  }
  SetResultInt(result, kind);
  return 0;
}

ZAV_ENTRY int64_t Bi_Is64(uint64_t* const*, int64_t, uint64_t* result) {
  SetResultInt(result, 1);
  return 0;
}

ZAV_ENTRY int64_t Bi_GetOS(uint64_t* const*, int64_t, uint64_t* result) {
  SetResultInt(result, 2);
  return 0;
}

// Sets no result; the second and third variables stay as they are.
ZAV_ENTRY int64_t Bi_GetSysInfo(uint64_t* const* args, int64_t, uint64_t*) {
  if (args != nullptr && args[0] != nullptr) StoreIntArg(args, 0, static_cast<int64_t>(PgAllocated));
  return 0;
}

ZAV_ENTRY int64_t Bi_SuspendCurrentThread(uint64_t* const*, int64_t, uint64_t*) { platform_block_forever(); }

}  // extern "C"
