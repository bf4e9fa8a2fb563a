// The script-file runner as far as it goes without a compiler (see
// run_script_least.cpp).
#pragma once

#include <cstdint>

namespace zav {

int64_t RunScriptFileLeast(const char* path, int64_t isMain, int64_t viaLoadModule,
                           int64_t* moduleIndexOut);

}  // namespace zav
