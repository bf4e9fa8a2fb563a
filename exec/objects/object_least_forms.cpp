// Stand-ins of routines of later parts of the engine that the object layer
// calls; each is replaced when its part is built.
#include "exec/detail/exec_internal.h"
#include "exec/detail/object_internal.h"
#include "text/text.h"

using namespace zav;

extern "C" {

// Least form: the release of the script spin locks a thread holds (the
// spin-lock built-ins are a later part): no thread holds one, 0 released.
uint64_t ReleaseHeldSpinLocks() { return 0; }

// Least form: the soft breakpoint of the fault handling: it prints the
// trap line itself and execution goes on.
void ExecSoftBreak() {
  platform_fprintf(platform_stderr, "Caught signal SIGTRAP(bp) %d\n", 5);
  platform_fflush(platform_stderr);
}

}  // extern "C"
