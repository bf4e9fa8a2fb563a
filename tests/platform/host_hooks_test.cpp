/*
 * Checks that the NFC, keystore and URL calls forward to hooks installed by the host, and return
 * fixed codes when no hook is set or an argument is bad. One routine runs the same calls without
 * hooks, with them, and after clearing them; a shared counter records the hook calls.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

int g_calls = 0;
// The fixed results differ from hook to hook, so a call routed to the wrong one shows up.
int64_t Start() { ++g_calls; return 11; }
int64_t Poll(char* buffer, int64_t size) {
  ++g_calls;
  std::strncpy(buffer, "tag", static_cast<size_t>(size));
  return 3;
}
int64_t Stop() { ++g_calls; return 12; }
// Returning the size shows that the argument arrived: 8 in, 8 out.
int64_t Get(const char*, int64_t size, void*) { ++g_calls; return size; }
int64_t Delete(const char*) { ++g_calls; return 14; }
int64_t Open(const char*) { ++g_calls; return 15; }

// Every operation with good and bad arguments, against its expected result.
void CheckAll(int64_t start, int64_t poll, int64_t stop, int64_t get, int64_t del,
              int64_t open) {
  char buf[64];
  char key[8];
  EXPECT_EQ(platform_nfc_scan_start(), start);
  EXPECT_EQ(platform_nfc_scan_poll(buf, 64), poll);
  EXPECT_EQ(platform_nfc_scan_stop(), stop);
  EXPECT_EQ(platform_keystore_get_or_create("k", 8, key), get);
  EXPECT_EQ(platform_keystore_delete("k"), del);
  EXPECT_EQ(platform_open_url("https://example.com/"), open);

  int before = g_calls;
  // These codes hold with and without hooks, so arguments are checked before the missing-hook
  // result is chosen.
  EXPECT_EQ(platform_nfc_scan_poll(buf, 1), -3);
  EXPECT_EQ(platform_nfc_scan_poll(nullptr, 64), -3);
  EXPECT_EQ(platform_keystore_get_or_create("", 8, key), -3);
  EXPECT_EQ(platform_keystore_get_or_create(nullptr, 8, key), -3);
  EXPECT_EQ(platform_keystore_get_or_create("k", 0, key), -3);
  EXPECT_EQ(platform_keystore_get_or_create("k", 8, nullptr), -3);
  EXPECT_EQ(platform_keystore_delete(""), -3);
  EXPECT_EQ(platform_keystore_delete(nullptr), -3);
  EXPECT_EQ(platform_open_url(""), -1);
  EXPECT_EQ(platform_open_url(nullptr), -1);
  EXPECT_EQ(g_calls, before);  // no hook saw bad arguments
}

TEST(HostHooks, WithoutAndWithHooks) {
  CheckAll(-1, -1, -1, -1, -1, -2);
  EXPECT_EQ(platform_set_nfc_hooks(Start, Poll, Stop), 0);
  EXPECT_EQ(platform_set_keystore_hooks(Get, Delete), 0);
  EXPECT_EQ(platform_set_open_url_hook(Open), 0);
  g_calls = 0;
  CheckAll(11, 3, 12, 8, 14, 15);
  // Six valid calls reach one hook each.
  EXPECT_EQ(g_calls, 6);
  // Null pointers clear the slots again.
  platform_set_nfc_hooks(nullptr, nullptr, nullptr);
  platform_set_keystore_hooks(nullptr, nullptr);
  platform_set_open_url_hook(nullptr);
  CheckAll(-1, -1, -1, -1, -1, -2);
}

}  // namespace
