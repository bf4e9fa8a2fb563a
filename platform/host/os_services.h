// Private: the time conversion behind LocalTimeParts and UtcTimeParts.
#pragma once

#include <cstdint>

#include "platform/host.h"

namespace zav::platform_detail {

// Fills out from the given seconds since 1970, as local time or as UTC.
void FillTimeParts(int64_t seconds, bool local, TimeParts* out);

}  // namespace zav::platform_detail
