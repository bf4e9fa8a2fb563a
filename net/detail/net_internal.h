// Private to net/: the event-loop and client-class routines that the
// connection object calls, the fault-handling hooks of the receive guard,
// and the per-thread read guard.
#pragma once

#include "net/net.h"
#include "net/server.h"
#include "platform/signals.h"

namespace zav::net {

// Removes the file at a local-socket path when it is a socket (a stale one
// of an earlier listener); a path that names any other file stays.
void RemoveSocketFile(const char* path);

// Event loop (server side): the run slot hands the loop the object's hooks
// and runs it; the close slot releases a record into the loop's pool.
int64_t EpollLoop(void* loop, IpProto* p, TN_SOCKET* listen_record, int64_t efd);
void CloseSocketRecord(void* loop, TN_SOCKET* s);
// Takes a socket record's TLS session (under the record's bSpin lock when
// it has a connection object) and frees it; the record names none after.
void FreeSocketTls(TN_SOCKET* s);
// The end of a record that a thread-per-connection listener made for one
// connection, once the handler on its thread closed it and returned: its
// packet buffer, extension value and peer text go, and the record joins the
// newest kThreadRoadKept such records; the oldest of them loses its tag and
// is freed, unless a send that began before the close still holds it. A
// handle kept past its Close names a closed record for that long.
constexpr uint64_t kThreadRoadKept = 256;
void RetireThreadRoadRecord(TN_SOCKET* s);
// How many retired records wait to be freed (for tests).
uint64_t ThreadRoadRecordsKept();
// Called right before the record's descriptor fd is closed, while fd is
// still this connection's: a session bound to fd whose handshake finished
// and that met no fatal error sends its peer the end of the session
// (close_notify), in one attempt that never waits for the peer.
void NotifyTlsPeerBeforeClose(TN_SOCKET* s, int64_t fd);
// The client event-loop registry: re-arms a descriptor when one exists.
void RearmClientFdIfRegistered(int64_t fd);
// The owner V_Socket's OnLostConnection handler, called with the value;
// 0 when it has none.
uint64_t CallClientLostHandler(IpProto* p, uint64_t user_value);
// Gives a script string variable {length, text} room for bytes bytes
// through the host's chunk cells (the C library's allocator without them);
// the text word stays 0 or -1 when nothing could be had.
void SizeStringVar(uint64_t* var, uint64_t bytes);
// The TLS error of the last operation on a socket record, or on the
// connection object's own session when there is no record. Many records
// share one connection object (a listener's connections, each served on a
// thread of its own): the object's word holds whichever record's error came
// last, so what one connection does next is decided on its record's own.
inline int64_t LastTlsError(const IpProto* p, const TN_SOCKET* s) {
  return s != nullptr ? s->sslError : p->sslError;
}

// The connection object's last-error words as its operations leave them.
// A listener's object is shared by every connection it serves, which
// write them from their own threads: each store is whole, and nothing is
// decided on what another thread may have stored there since.
inline void NoteLastError(IpProto* p, int64_t error) { __atomic_store_n(&p->lastError, error, __ATOMIC_RELAXED); }
inline void NoteTlsError(IpProto* p, int64_t error) { __atomic_store_n(&p->sslError, error, __ATOMIC_RELAXED); }

// A string variable's text word that holds no text.
inline bool NoBuffer(uint64_t text) { return text == 0 || text == ~uint64_t{0}; }

// A string variable sized for a received string of length bytes keeps the
// want bytes that arrived and no more: a read that failed or ended early
// leaves no old bytes of its buffer in its text.
inline void KeepReceivedBytes(uint64_t* var, int64_t want, uint32_t length) {
  if (want < 0 || want > static_cast<int64_t>(length)) want = 0;
  var[0] = static_cast<uint64_t>(want);
  reinterpret_cast<char*>(var[1])[want] = 0;
}
// Drops the client TLS state kept under a V_Socket record's address.
void TlsForgetSocket(const void* record);
// The number of per-socket TLS settings records held.
uint64_t TlsSettingsRecordCount();
// V_NetConn's TLS: ends a link's TLS session and frees its objects; the
// StartTls and StartTlsCa methods.
struct NetConnLink;
void NcCloseTls(NetConnLink* link);
// The TLS read and write of a link with TLS on, on the call's deadline:
// as NcRecv and NcSend.
int64_t NcTlsRecv(NetConnLink* link, void* buffer, int64_t size, uint64_t deadline);
int64_t NcTlsSend(NetConnLink* link, const void* bytes, int64_t length, uint64_t deadline);
// A script text argument into a fixed buffer: 1 copied, 0 refused (missing
// or capacity characters or more).
int NcCopyArgText(const uint64_t* value, char* buffer, uint64_t capacity);
// Waits for events on fd until the deadline: 1 ready (an error or hang-up
// counts too), 0 deadline reached, -1 failed.
int NcWaitReady(int32_t fd, int16_t events, uint64_t deadline);
int64_t NcStartTls(uint64_t* const* args, int64_t count, uint64_t* cell);
int64_t NcStartTlsCa(uint64_t* const* args, int64_t count, uint64_t* cell);
// The fault-handling subsystem's preparation hook and exit check.
void FaultGuardPrepare();
int64_t FaultExitCheck(int32_t signal_number, void* info, void* context);

// The per-thread read guard: the in-read flag and the jump context.
struct ReadGuard {
  int64_t inRead;
  JumpContext jump;
};
ReadGuard* ThreadReadGuard();
void ClearReceiveGuard();
// Puts a descriptor at the front of listener_fds.
void ListBoundSocket(int64_t fd);
// TLS error queue, printed to standard error.
void PrintTlsErrors();

}  // namespace zav::net
