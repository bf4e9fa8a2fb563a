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

// Least form: the constructor of V_Network; the class is not built yet, so
// it is null.
extern const uint64_t kNetworkConstructor = 0;

// Least form: the method table of V_Network; empty until the class is built.
extern const uint64_t kNetworkMethodTable[1] = {0};

}  // namespace zav::net
