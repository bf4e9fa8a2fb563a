// The platform layer's ZAV_ variables: every name the layer reads and how
// its text is taken.
#include "platform/settings/settings.h"

#include <stdlib.h>

namespace zav::platform_detail {

namespace {

bool BeginsWithOne(const char* name) {
  const char* v = getenv(name);
  return v != nullptr && v[0] == '1';
}

}  // namespace

const char* EnvStateRoot() { return getenv("ZAV_STATE_ROOT"); }
int64_t EnvArmCasStrict() { return BeginsWithOne("ZAV_ARM_CAS_STRICT") ? 1 : 0; }
int64_t EnvMallocPoison() { return BeginsWithOne("ZAV_MALLOC_POISON") ? 1 : 0; }

}  // namespace zav::platform_detail
