// The store's environment settings.
#include <cstdlib>

#include "store/base/store_internal.h"

namespace zav::store_detail {

// Read anew by every construction: 1 to 1024 MiB, anything else the default.
uint64_t CacheLimitSetting() {
  const char* text = std::getenv("ZAV_ULMAR_CACHE_MB");
  if (text == nullptr) return kStoreCacheLimitDefault;
  const long mb = std::atol(text);
  if (mb >= 1 && mb <= 1024) return static_cast<uint64_t>(mb) * 1048576;
  return kStoreCacheLimitDefault;
}

int64_t GateDebugOn() {
  static const int64_t on = std::getenv("GATEDBG") != nullptr ? 1 : 0;
  return on;
}

int64_t g_GateDiagSetting = -1;

int64_t GateDiagLookup() {
  const int64_t on = std::getenv("GATEDIAG") != nullptr ? 1 : 0;
  __atomic_store_n(&g_GateDiagSetting, on, __ATOMIC_RELAXED);
  return on;
}

// The request to repair records whose write began and never ended: 1 when
// the value begins with "1" (repair and report), 2 with "2" (report), else 0.
int64_t StaleBeginRepairSetting() {
  const char* v = std::getenv("ULM_REPAIR_STALE_BEGIN");
  if (v == nullptr) return 0;
  return v[0] == '1' ? 1 : v[0] == '2' ? 2 : 0;
}

}  // namespace zav::store_detail

namespace zav::store_detail {

// The class trace of the record-class test: on when the value begins with "1".
int64_t RecordClassDiagSetting() {
  const char* v = std::getenv("ZAV_T465_DIAG");
  return v != nullptr && v[0] == '1' ? 1 : 0;
}

}  // namespace zav::store_detail
