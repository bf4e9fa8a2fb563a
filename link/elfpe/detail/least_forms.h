// Stand-ins of the x86-64 writer (link/elfpe/elfpe_least_forms.cpp).
#pragma once

#include <cstdint>

namespace zav::elfpe {

int64_t SbinToElfArm64Least(const char* sbinPath, const char* outPath, const char* entryName);
int64_t PeImageLeast(const char* outPath);
int64_t StubStartLeast();

}  // namespace zav::elfpe
