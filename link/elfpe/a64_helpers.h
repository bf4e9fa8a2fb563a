// Small services of the ELF writers: the -libsyms list that says which
// undefined functions an AArch64 shared object may leave to the dynamic
// linker, the word store that AArch64 start code is emitted with, and the
// refusal of a call that no module of an executable defines (both
// targets).
#pragma once

#include <cstdint>

namespace zav::elfpe {

extern const char* g_LibsymsList;   // whole -libsyms file contents, or null
extern uint64_t g_LibsymsLength;
int64_t IsInLibsymsList(const char* name, uint64_t length);
uint64_t* ElfPut32(uint8_t* buffer, uint64_t* position, uint64_t value);
// "<tool>: ERROR <sbin> calls <name> (code 0x<site>), which no module of it
// defines: ..." on the standard error stream; name is its first length
// bytes.
void ReportUndefinedCall(const char* tool, const char* sbinPath, const char* name, int length, uint32_t site);

}  // namespace zav::elfpe
