// Stand-ins for the routines of later work that the connection object and
// the plug-in entry call.
#include <cstring>

#include "net/detail/net_internal.h"

namespace zav::net {

// Least form: the server event-loop object EpollSocket and its
// constructor; a zero-filled block of its 2414 bytes, which nothing reads
// until the event loop is built.
void* NewEpollSocket() {
  void* loop = VnAlloc(2414);
  if (loop != nullptr) std::memset(loop, 0, 2414);
  return loop;
}

// Least form: EpollSocket::init_epoll; no epoll instance.
int64_t EpollInitEpoll(void*, int64_t, int32_t) { return -1; }

// Least form: epoll_loop, the server event loop; ends at once with -1.
int64_t EpollLoop(void*, IpProto*, TN_SOCKET*, int64_t) { return -1; }

// Least form: the event loop's CloseSocketRecord; with no event loop
// nothing is pooled, so the record is only marked closed.
void CloseSocketRecord(void*, TN_SOCKET* s) { s->closed = 1; }

// Least form: StampSocketActivity of the socket pool; stamps the record.
void StampSocketActivity(void*, TN_SOCKET* s) { s->lastActivityMs = GetTickMs(); }

// Least form: GetClientEpoll and RearmClientFd of the client event-loop
// registry; no registry exists yet, so there is nothing to re-arm.
void RearmClientFdIfRegistered(int64_t) {}

// Least form: the V_Socket owner's OnLostConnection handler entry and its
// call through the host's ExecThrCallFunc; no V_Socket class yet, so no
// handler runs.
uint64_t CallClientLostHandler(IpProto*, uint64_t) { return 0; }

// Least form: the server connection object's lost-connection method; marks
// the record (or the object) closed as the base method does, silently.
int64_t ServerLostConnection(IpProto* p, TN_SOCKET* s) {
  if (s != nullptr) {
    s->closed = 1;
  } else {
    p->bSocketClosed = 1;
  }
  return 0;
}

// Least form: the fault-handling subsystem's preparation hook for a
// library's SIGSEGV guard; nothing to prepare.
void FaultGuardPrepare() {}

// Least form: the fault-handling subsystem's exit check; a fault in a
// guarded receive never ends the process.
int64_t FaultExitCheck(int32_t, void*, void*) { return 0; }

// Least form: the constructors of V_Socket, V_Server and V_Network; no
// class is built yet, so each index gives null.
extern const uint64_t kClassConstructors[3] = {0, 0, 0};

namespace {
const uint64_t kEmptyMethodTable[1] = {0};
}  // namespace

// Least form: the method tables of V_Socket, V_Server and V_Network; each
// is empty until its class is built.
extern const uint64_t* const kClassMethodTables[4] = {kEmptyMethodTable, kEmptyMethodTable, kEmptyMethodTable,
                                                      nullptr};

}  // namespace zav::net
