// The services of the device or desktop the engine runs on: the echo of
// the terminal, NFC scanning, the key store of named secrets and opening a
// URL. Apart from the echo each checks its arguments and calls a hook slot
// of the platform layer, which a host that embeds the engine fills; the
// engine fills none, so on its own they answer their "not available"
// codes. Nothing here prints; a failure leaves the output string as it was.
#include "builtins/string_args.h"
#include "builtins/system/system_builtins.h"
#include "exec/arrays.h"
#include "exec/values.h"
#include "platform/platform.h"
#include "platform/processes/process_services.h"
#include "text/text.h"

using namespace zav;
using namespace zav::strings;

namespace {

constexpr int64_t kBadArguments = -3;
constexpr int64_t kPollLeast = 2;
constexpr int64_t kPollMost = 65536;
constexpr int64_t kSecretMost = 1024;
constexpr uint64_t kUrlMost = 2048;
constexpr uint64_t kUrlLeast = 8;

// A string argument that may be written: present, not the static cell of a
// failed array read, not a low address.
StringSlot* WritableString(uint64_t* const* args, int64_t count, int i) {
  if (i >= count) return nullptr;
  auto* s = reinterpret_cast<StringSlot*>(args[i]);
  if (reinterpret_cast<uint64_t>(s) < 4096 || reinterpret_cast<void*>(s) == &StaticEmptyCell) return nullptr;
  return s;
}

const uint64_t* IntVariable(uint64_t* const* args, int64_t count, int i) {
  if (i >= count || reinterpret_cast<uint64_t>(args[i]) < 4096) return nullptr;
  return args[i];
}

int32_t Low32(const uint64_t* word) { return static_cast<int32_t>(static_cast<uint32_t>(LoadWordAt(word))); }

bool KeyNameChar(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

namespace zav {

bool CopyKeyStoreName(const StringSlot* s, char* buffer) {
  if (reinterpret_cast<uint64_t>(s) < 4096 || reinterpret_cast<const void*>(s) == &StaticEmptyCell) return false;
  if (StrNoBuffer(SlotBuffer(s)) || SlotLength(s) < 1 || SlotLength(s) > kKeyStoreNameMost) return false;
  const uint8_t* text = StrBytes(s);
  for (uint64_t i = 0; i < SlotLength(s); ++i) {
    if (!KeyNameChar(text[i])) return false;
    buffer[i] = static_cast<char>(text[i]);
  }
  buffer[SlotLength(s)] = '\0';
  return true;
}

bool IsOpenableUrl(const char* text, uint64_t length) {
  if (text == nullptr || length < kUrlLeast || length > kUrlMost) return false;
  for (uint64_t i = 0; i < length; ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c < 33 || c > 126 || c == '"' || c == '\'' || c == '\\' || c == '`') return false;
  }
  char head[kUrlLeast + 1] = {};
  for (uint64_t i = 0; i < kUrlLeast; ++i) head[i] = static_cast<char>(LowerAscii(static_cast<uint8_t>(text[i])));
  auto startsWith = [&](const char* scheme) {
    for (uint64_t i = 0; scheme[i] != '\0'; ++i)
      if (head[i] != scheme[i]) return false;
    return true;
  };
  return startsWith("http://") || startsWith("https://") || startsWith("mailto:");
}

}  // namespace zav

extern "C" {

ZAV_ENTRY int64_t Bi_ConsoleEcho(uint64_t* const* args, int64_t count, uint64_t* result) {
  SetResultInt(result, -1);
  const uint64_t* flag = IntVariable(args, count, 0);
  if (flag == nullptr) return 0;
  SetResultInt(result, platform_terminal_echo(LoadWordAt(flag) != 0 ? 1 : 0) == 0 ? 0 : -1);
  return 0;
}

ZAV_ENTRY int64_t Bi_NfcScanStart(uint64_t* const*, int64_t, uint64_t* result) {
  SetResultInt(result, platform_nfc_scan_start());
  return 0;
}

ZAV_ENTRY int64_t Bi_NfcScanStop(uint64_t* const*, int64_t, uint64_t* result) {
  SetResultInt(result, platform_nfc_scan_stop());
  return 0;
}

ZAV_ENTRY int64_t Bi_NfcScanPoll(uint64_t* const* args, int64_t count, uint64_t* result) {
  SetResultInt(result, kBadArguments);
  StringSlot* s = WritableString(args, count, 0);
  const uint64_t* capacity = IntVariable(args, count, 1);
  if (s == nullptr || capacity == nullptr) return 0;
  const int64_t c = Low32(capacity);
  if (c < kPollLeast || c > kPollMost) return 0;
  auto* buffer = static_cast<char*>(platform_malloc(static_cast<uint64_t>(c) + 1));
  if (buffer == nullptr) return 0;
  const int64_t r = platform_nfc_scan_poll(buffer, c);
  if (r == 2 || r == 3) {
    buffer[c] = '\0';
    uint64_t n = 0;
    while (n < static_cast<uint64_t>(c) && buffer[n] != '\0') ++n;
    BuiltinStoreString(s, buffer, n);
  }
  platform_free(buffer);
  SetResultInt(result, r);
  return 0;
}

ZAV_ENTRY int64_t Bi_KeyStoreGetOrCreate(uint64_t* const* args, int64_t count, uint64_t* result) {
  SetResultInt(result, kBadArguments);
  char name[kKeyStoreNameMost + 1];
  if (count < 1 || !CopyKeyStoreName(StrArg(args, 0), name)) return 0;
  const uint64_t* bytes = IntVariable(args, count, 1);
  StringSlot* s = WritableString(args, count, 2);
  if (bytes == nullptr || s == nullptr) return 0;
  const int64_t n = Low32(bytes);
  if (n < 1 || n > kSecretMost) return 0;
  uint8_t key[kSecretMost];
  g_StrUtil.ZeroMem(key, sizeof key);
  const int64_t r = platform_keystore_get_or_create(name, n, key);
  if (r == 0) BuiltinStoreString(s, reinterpret_cast<const char*>(key), static_cast<uint64_t>(n));
  // No copy of the secret stays outside the result string.
  g_StrUtil.ZeroMem(key, static_cast<uint64_t>(n));
  SetResultInt(result, r);
  return 0;
}

ZAV_ENTRY int64_t Bi_KeyStoreDelete(uint64_t* const* args, int64_t count, uint64_t* result) {
  char name[kKeyStoreNameMost + 1];
  if (count < 1 || !CopyKeyStoreName(StrArg(args, 0), name)) {
    SetResultInt(result, kBadArguments);
    return 0;
  }
  SetResultInt(result, platform_keystore_delete(name));
  return 0;
}

ZAV_ENTRY int64_t Bi_OpenUrl(uint64_t* const* args, int64_t count, uint64_t* result) {
  SetResultInt(result, -1);
  const StringSlot* u = WritableString(args, count, 0);
  if (u == nullptr || StrNoBuffer(SlotBuffer(u)) || !IsOpenableUrl(StrText(u), SlotLength(u))) return 0;
  char url[kUrlMost + 1];
  CopyBytes(url, StrText(u), SlotLength(u));
  url[SlotLength(u)] = '\0';
  SetResultInt(result, platform_open_url(url));
  return 0;
}

}  // extern "C"
