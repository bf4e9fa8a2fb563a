// Least form: the declarations of the x86-64 writer's stand-ins, defined in
// link/elfpe/elfpe_least_forms.cpp with what each stands for.
#pragma once

#include <cstdint>

namespace zav::elfpe {

int64_t PeImageLeast(const char* outPath);
struct ElfRun;
// The start-up code into run.generated and its length into run.g: 1, or 0
// when it cannot be made (PE mode, no memory).
int64_t StubStartLeast(ElfRun& run);
void ApplyDataPointerRelocationsLeast(ElfRun& run);

}  // namespace zav::elfpe
