// Private to driver/: the least forms that the services table starts with
// (DriverServicesReset), defined in service_least_forms.cpp.
#pragma once

#include <cstdint>

#include "driver/driver.h"

namespace zav {

int64_t SbinToSoArm64Least(const char* in, const char* out, const char* entry, const char* name);

}  // namespace zav
