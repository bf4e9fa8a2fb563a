// Stand-ins for the routines of later work that the connection object and
// the plug-in entry call.
#include "net/detail/net_internal.h"

namespace zav::net {

// Least form: the fault-handling subsystem's preparation hook for a
// library's SIGSEGV guard; nothing to prepare.
void FaultGuardPrepare() {}

// Least form: the fault-handling subsystem's exit check; a fault in a
// guarded receive never ends the process.
int64_t FaultExitCheck(int32_t, void*, void*) { return 0; }

}  // namespace zav::net
