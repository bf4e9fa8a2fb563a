// Private to driver/: the least forms that the services table starts with
// (DriverServicesReset), defined in service_least_forms.cpp.
#pragma once

#include <cstdint>

#include "driver/driver.h"

namespace zav {

int64_t NativeDebuggerLeast(int64_t argc, char** argv);
int64_t SbinToMachOLeast(const char* in, const char* out, const char* entry);

}  // namespace zav
