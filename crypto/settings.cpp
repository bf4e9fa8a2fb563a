// The environment settings of the crypto layer: the largest key-derivation
// count an andOTP backup may ask for (ZAV_ANDOTP_MAX_ITERATIONS).
#include "crypto/detail/classes_internal.h"
#include "platform/net.h"
#include "platform/platform.h"

namespace zav::crypto_detail {

namespace {

// A count of rounds above 2^31 - 1 is no count a backup can hold.
constexpr int64_t kCountLimit = 0x80000000ll;

}  // namespace

int64_t AndotpIterationSetting(int64_t fallback) {
  const char* text = platform_getenv("ZAV_ANDOTP_MAX_ITERATIONS");
  if (text == nullptr || *text == '\0') return fallback;
  int64_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return fallback;
    value = value * 10 + (*c - '0');
    if (value >= kCountLimit) return fallback;
  }
  return value > 0 ? value : fallback;
}

}  // namespace zav::crypto_detail
