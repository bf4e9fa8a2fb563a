// Two small services of the AArch64 ELF writers: the -libsyms list that
// says which undefined functions a shared object may leave to the dynamic
// linker, and the word store that start code is emitted with.
#pragma once

#include <cstdint>

namespace zav::elfpe {

extern const char* g_LibsymsList;   // whole -libsyms file contents, or null
extern uint64_t g_LibsymsLength;
int64_t IsInLibsymsList(const char* name, uint64_t length);
uint64_t* ElfPut32(uint8_t* buffer, uint64_t* position, uint64_t value);

}  // namespace zav::elfpe
