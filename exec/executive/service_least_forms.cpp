// The routines that stand in the service slots until the subsystems that
// own them supply their own: each one returns 0 at once. They are distinct
// routines, so a table can be checked slot by slot; this file is built
// without identical code folding for that reason.
#include "exec/detail/exec_internal.h"

extern "C" {

#define ZAV_EMPTY_SERVICE(name) \
  uint64_t name(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) { return 0; }
ZAV_EXEC_SERVICE_ROUTINES(ZAV_EMPTY_SERVICE)
ZAV_UPPER_EMPTY_ROUTINES(ZAV_EMPTY_SERVICE)
#undef ZAV_EMPTY_SERVICE

}  // extern "C"
