// Private to platform/: the readers of the layer's ZAV_ variables.
//
// They are the only code of platform/ that reads a ZAV_ variable. The layer
// has no start-up step, so each is read when its service is first used.
#pragma once

#include <cstdint>

namespace zav::platform_detail {

// ZAV_STATE_ROOT as it stands (null or empty: unset).
const char* EnvStateRoot();
// ZAV_ARM_CAS_STRICT begins with '1': a misaligned compare-and-swap is fatal.
int64_t EnvArmCasStrict();
// ZAV_MALLOC_POISON begins with '1': C allocations are filled with 0xA5.
int64_t EnvMallocPoison();

}  // namespace zav::platform_detail
