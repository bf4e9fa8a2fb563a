// The fault-handling hooks that the connection object and the plug-in
// entry call.
#include "net/detail/net_internal.h"

namespace zav::net {

// The fault-handling subsystem's preparation hook for a library's SIGSEGV
// guard: an empty operation that answers nothing, since this host has
// nothing to prepare.
void FaultGuardPrepare() {}

// The fault-handling subsystem's exit check: 0, so a fault in a guarded
// receive never ends the process.
int64_t FaultExitCheck(int32_t, void*, void*) { return 0; }

}  // namespace zav::net
