// Least form: the declarations of the x86-64 writer's stand-ins, defined in
// link/elfpe/elfpe_least_forms.cpp with what each stands for.
#pragma once

#include <cstdint>

namespace zav::elfpe {

int64_t SbinToElfArm64Least(const char* sbinPath, const char* outPath, const char* entryName);

}  // namespace zav::elfpe
