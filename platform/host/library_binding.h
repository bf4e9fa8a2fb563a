// Private: binding a table of functions from a library opened by path.
#pragma once

#include <cstdint>

namespace zav::platform_detail {

// state: 0 not tried, 1 bound, 2 failed for good. On the first call opens
// path (bind now, never closed) and looks every name up into table; a
// missing library or name fails the binding. Gives 1 when bound.
int BindLibrary(volatile int64_t* state, const char* path, const char* const* names, int count,
                void** table);

}  // namespace zav::platform_detail
