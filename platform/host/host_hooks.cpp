// Hook slots for services that only an embedding application can give:
// NFC scanning, a key store and opening URLs. Nothing in the engine fills
// them, so as built every operation reports its service as not available.
// The argument checks come first, whether a hook is registered or not.
#include "platform/host.h"

namespace {

PlatformNfcStartHook volatile g_nfc_start = nullptr;
PlatformNfcPollHook volatile g_nfc_poll = nullptr;
PlatformNfcStopHook volatile g_nfc_stop = nullptr;
PlatformKeyStoreGetHook volatile g_key_get = nullptr;
PlatformKeyStoreDeleteHook volatile g_key_delete = nullptr;
PlatformOpenUrlHook volatile g_open_url = nullptr;

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

}  // namespace

extern "C" {

int platform_set_nfc_hooks(PlatformNfcStartHook start, PlatformNfcPollHook poll,
                           PlatformNfcStopHook stop) {
  g_nfc_start = start;
  g_nfc_poll = poll;
  g_nfc_stop = stop;
  return 0;
}

int platform_set_keystore_hooks(PlatformKeyStoreGetHook get_or_create,
                                PlatformKeyStoreDeleteHook remove) {
  g_key_get = get_or_create;
  g_key_delete = remove;
  return 0;
}

int platform_set_open_url_hook(PlatformOpenUrlHook open) {
  g_open_url = open;
  return 0;
}

int64_t platform_nfc_scan_start() {
  PlatformNfcStartHook h = g_nfc_start;
  return h != nullptr ? h() : -1;
}

int64_t platform_nfc_scan_poll(char* buffer, int64_t size) {
  if (buffer == nullptr || size < 2) return -3;
  PlatformNfcPollHook h = g_nfc_poll;
  return h != nullptr ? h(buffer, size) : -1;
}

int64_t platform_nfc_scan_stop() {
  PlatformNfcStopHook h = g_nfc_stop;
  return h != nullptr ? h() : -1;
}

int64_t platform_keystore_get_or_create(const char* name, int64_t size, void* output) {
  if (Empty(name) || output == nullptr || size < 1) return -3;
  PlatformKeyStoreGetHook h = g_key_get;
  return h != nullptr ? h(name, size, output) : -1;
}

int64_t platform_keystore_delete(const char* name) {
  if (Empty(name)) return -3;
  PlatformKeyStoreDeleteHook h = g_key_delete;
  return h != nullptr ? h(name) : -1;
}

int64_t platform_open_url(const char* url) {
  if (Empty(url)) return -1;
  PlatformOpenUrlHook h = g_open_url;
  return h != nullptr ? h(url) : -2;
}

}  // extern "C"
