// The store's environment settings.
#include <cstdlib>

#include "store/detail/store_internal.h"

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

int64_t GateDiagOn() {
  static const int64_t on = std::getenv("GATEDIAG") != nullptr ? 1 : 0;
  return on;
}

}  // namespace zav::store_detail
