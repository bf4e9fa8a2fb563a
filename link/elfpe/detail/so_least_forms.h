// Least form: the declarations of the -libsyms list services that the
// AArch64 writer helpers bring, defined in link/elfpe/so_least_forms.cpp.
#pragma once

#include <cstdint>

namespace zav::elfpe {

// The process-wide -libsyms list: its bytes (one zero byte after them) and
// their length; null while no list is loaded.
extern const char* g_LibsymsListLeast;
extern uint64_t g_LibsymsLengthLeast;
// 1 when no list is loaded or some line of it is exactly the length bytes
// of name; else 0.
int64_t IsInLibsymsListLeast(const char* name, uint64_t length);

}  // namespace zav::elfpe
