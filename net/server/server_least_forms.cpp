// Stand-ins for the routines of later work that the event loop and its
// accept path call.
#include "net/detail/server_internal.h"

namespace zav::net {

// Least form: the idle companion and the sweep thread of the idle-socket
// reaper and listener watchdog; neither is started, so records that a
// hang-up asked to release wait for the connection object's close path.
void StartLoopCompanions(EpollSocket*) {}

// Least form: CheckClientSSLPending of the client event registry; no client
// slot is ever registered.
void CheckClientSSLPending(EpollSocket*) {}

// Least form: the client registry's slot callback; no slot exists yet.
void ClientSlotEvent(void*, int64_t) {}

// Least form: EmfileReserveInit, EmfileAcceptOk and EmfileShed of the
// descriptor-limit shedding; nothing is reserved, so a full descriptor table
// only makes the accept give up for this event.
void EmfileReserveInit() {}
void EmfileAcceptOk() {}
void EmfileShed(int64_t, int64_t) {}

// Least form: SslAcceptWithTimeout of the TLS session set-up on accept; no
// server TLS context exists yet, so the handshake is refused.
int64_t SslAcceptWithTimeout(EpollSocket*, TN_SOCKET*) { return 2; }

}  // namespace zav::net
