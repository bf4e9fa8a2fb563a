// The server side of the network library: the event-loop object
// EpollSocket, the socket-record pool with its reuse quarantine, the event
// loop and its accept path, the V_Server record and its dispatch hooks.
//
// Contract: loops and pooled records are never freed; a pooled record is
// handed out again only after it has been released for longer than the
// quarantine (or early at the pool's soft maximum, reported). Results are
// integers; the codes are those of each routine below.
#pragma once

#include <cstdint>

#include "platform/sync.h"

namespace zav::net {

struct IpProto;
struct TN_SOCKET;
struct EventTask;
struct VServerRecord;

// The event-loop object of a listening server.
struct EpollSocket {
  int64_t efd;                    // the epoll instance (low 32 bits)
  int32_t edge_triggered;         // non-zero: the listener is registered edge-triggered
  int32_t pad0;
  void* client_slots[256];        // the client registry's slots
  int32_t total_clients;
  int32_t pad1;
  PlatformMutex clients_lock;
  void* client_head;
  void* client_tail;
  TN_SOCKET* fd_sockets_head;
  TN_SOCKET* fd_sockets_tail;
  int32_t fd_sockets_count;
  int32_t pad2;
  uint64_t fd_sockets_spin;       // test-and-set word over the client-descriptor list
  TN_SOCKET* retired_sockets;
  EpollSocket* next_loop;         // link of epoll_sockets
  uint8_t threads_started;
  uint8_t pad3[7];
  uint64_t idle_thread;
  uint64_t sweep_thread;
  int32_t pending_accepts;        // listen events handed to the accept task and not yet used up
  int32_t pad4;
  VServerRecord* v_server;
  int64_t listen_fd;              // 0 = none
  int32_t listen_paused;
  int32_t pad5;
  int64_t accept_pause_until;     // GetTickMs; 0 = never set
  int64_t last_accept_ms;
  int32_t accept_burst;
  int32_t pad6;
  int64_t (*on_accept)(TN_SOCKET*);
  int64_t (*on_data)(TN_SOCKET*, uint64_t);
  int64_t (*on_close)(TN_SOCKET*, uint64_t);
  int64_t (*on_hangup)(EventTask* note, int64_t);
  IpProto* ip_proto;
  uint8_t running;  // cleared by RequestLoopStop from any thread: read and set atomically
  uint8_t pad7[3];
  int32_t always_permanent;
  int64_t close_efd;
  int64_t wake_efd;
  PlatformMutex pool_lock;
  TN_SOCKET* pool_head;
  TN_SOCKET* pool_tail;
  TN_SOCKET* perm_head;
  TN_SOCKET* perm_tail;
  int32_t stat_a;
  int32_t stat_b;
};

// One unit of the loop's built-in work.
struct EventTask {
  EpollSocket* owner;
  TN_SOCKET* target;              // kind 2: the listening record; else the connection's
  int64_t wait_fd;                // kind 2: the epoll descriptor for new connections
  int64_t kind;                   // 0 data, 1 hang-up or error, 2 connections wait
  uint64_t arg;                   // second argument of on_data and on_close
  int64_t (*fn)(EventTask*);
};

// Event codes handed to a script's OnEpollEvent.
constexpr int64_t kEventData = 0;
constexpr int64_t kEventHangup = 1;
constexpr int64_t kEventAccept = 2;

// Every constructed loop, newest first.
extern EpollSocket* epoll_sockets;

void ConstructEpollSocket(EpollSocket* loop);
// A loop from the host allocator, constructed; null when none was given.
EpollSocket* NewEpollSocketRecord();
int64_t EpollInitEpoll(EpollSocket* loop, int32_t listen_fd, int32_t edge_triggered);
int32_t AvoidDescriptorZero(int32_t fd);
// Runs the loop on the calling thread; 0 once stopped.
int64_t epoll_loop(EpollSocket* loop, TN_SOCKET* listen_record, int64_t wait_fd);
int64_t ApplyBackpressureToListen(EpollSocket* loop);
int64_t ListenWatchRegister(EpollSocket* key, int64_t fd);
int64_t RequestLoopStop(EpollSocket* loop);

// The listener watch table the loop registers in (8 slots). The loop thread
// sets the epoll and dispatch words while the sweep thread's watchdog reads
// them: those are read and set atomically.
struct ListenWatchSlot {
  EpollSocket* owner;
  int64_t listen_fd;
  uint64_t epoll_returns;
  uint64_t dispatches;
  int64_t dispatch_started_ms;
  int64_t backlog_since_ms;
  int64_t last_report_ms;
  uint64_t heals;
  uint64_t seen_dispatches;
};
extern ListenWatchSlot listen_watch[8];
extern uint64_t listen_watch_count;

// ---- Accept path -----------------------------------------------------------------------

int64_t EventTaskEntry(EventTask* task);
int64_t RunEventTask(EpollSocket* loop, EventTask* task);
// 0 accepted (*out set), 1 no connection, 2 an accept error or a failed
// TLS set-up.
int64_t AcceptOne(EpollSocket* loop, TN_SOCKET* listen_record, int64_t wait_fd, TN_SOCKET** out);
// The bytes the record's TLS session has taken off the socket and not yet
// handed out; 0 for a record closed, released or without a session.
int64_t BufferedTlsBytes(TN_SOCKET* s);
// The accept rate window over source buckets (first octet XOR second).
extern int64_t accept_window_start[256];
extern int64_t accept_window_count[256];

// ---- Socket-record pool ----------------------------------------------------------------

extern uint64_t pool_allocated;
extern uint64_t pool_early_reuses;
extern int64_t pool_early_report_ms;
TN_SOCKET* GetPooledSocket(EpollSocket* loop);
int64_t ReleasePooledSocket(EpollSocket* loop, TN_SOCKET* s);
int64_t ReleaseClientFdSocket(EpollSocket* loop, TN_SOCKET* s);
// The loop's client-descriptor list under its spin word: a record joins at
// the tail, or leaves it.
void LinkClientFdRecord(EpollSocket* loop, TN_SOCKET* s);
void UnlinkClientFdRecord(EpollSocket* loop, TN_SOCKET* s);
uint64_t ReuseQuarantineMs();
uint64_t PoolSoftMax();
void ResetPoolSettings();  // tests: read the environment again
uint64_t* StampSocketActivity(void* ignored, TN_SOCKET* s);
int64_t MakeSocketPermanent(void* ignored, TN_SOCKET* s);
int PoolLock(EpollSocket* loop);
int PoolUnlock(EpollSocket* loop);

}  // namespace zav::net
