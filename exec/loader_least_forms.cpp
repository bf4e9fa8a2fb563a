// Least forms of routines of the object layer that the loader and runner
// call; the object layer supplies the real ones.
#include "exec/detail/exec_internal.h"

namespace zav::exec {

// Dropping one reference of an object: nothing is counted yet.
uint64_t DecObjRef(uint64_t, ObjEntry*) { return 0; }

}  // namespace zav::exec
