// The span a microsecond sleep asks the host for, split into whole seconds
// and the nanoseconds left (a nanosecond field must stay below one second).
#pragma once

#include <stdint.h>
#include <time.h>

namespace zav::platform_detail {

inline timespec SleepSpan(int64_t microseconds) {
  timespec ts;
  ts.tv_sec = static_cast<int32_t>(microseconds / 1000000);
  ts.tv_nsec = static_cast<int32_t>((microseconds % 1000000) * 1000);
  return ts;
}

}  // namespace zav::platform_detail
