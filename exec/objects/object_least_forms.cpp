// Least forms of routines of later parts of the engine that the object
// layer calls: the release of the script spin locks a thread holds, and the soft breakpoint of the fault
// handling (which reports the trap and goes on).
#include "exec/detail/exec_internal.h"
#include "exec/detail/object_internal.h"
#include "text/text.h"

using namespace zav;

extern "C" {

uint64_t ReleaseHeldSpinLocks() { return 0; }

void ExecSoftBreak() {
  platform_fprintf(platform_stderr, "Caught signal SIGTRAP(bp) %d\n", 5);
  platform_fflush(platform_stderr);
}

}  // extern "C"
