// Stand-ins for the routines of later work that the connection object and
// the plug-in entry call.
#include "net/detail/net_internal.h"

namespace zav::net {

// Least form: GetClientEpoll and RearmClientFd of the client event-loop
// registry; no registry exists yet, so there is nothing to re-arm.
void RearmClientFdIfRegistered(int64_t) {}

// Least form: the V_Socket owner's OnLostConnection handler entry and its
// call through the host's ExecThrCallFunc; no V_Socket class yet, so no
// handler runs.
uint64_t CallClientLostHandler(IpProto*, uint64_t) { return 0; }

// Least form: the fault-handling subsystem's preparation hook for a
// library's SIGSEGV guard; nothing to prepare.
void FaultGuardPrepare() {}

// Least form: the fault-handling subsystem's exit check; a fault in a
// guarded receive never ends the process.
int64_t FaultExitCheck(int32_t, void*, void*) { return 0; }

// Least form: the constructor of V_Socket; the class is not built yet, so
// it is null.
extern const uint64_t kSocketConstructor = 0;

// Least form: the method table of V_Socket; empty until the class is built.
extern const uint64_t kSocketMethodTable[1] = {0};

}  // namespace zav::net
