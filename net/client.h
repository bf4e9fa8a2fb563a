// The process-wide client registry: one event-loop object in client mode
// whose 256 slots hold the outbound descriptors that scripts wait on
// themselves (no thread of the library serves it), the one-shot arming and
// waiting on its slots, and the V_Server methods that reach it.
//
// Contract: the registry is made on first use and lives until the process
// ends; slot records are never freed and are reused by later
// registrations. Results are integers; the codes are those of each routine
// below.
#pragma once

#include <cstdint>

#include "net/server.h"

namespace zav::net {

// Called as callback(user data, descriptor, event code): 0 data to read,
// 1 any other event; the result is ignored.
using ClientCallback = int64_t (*)(void* user_data, int64_t fd, int64_t event);

// One registered client descriptor.
struct ClientSlot {
  uint64_t magic;              // kClientSlotMagic, written at every registration
  int32_t fd;
  int32_t pad0;
  void* user_data;
  uint64_t ext_info[3];        // the script value stored for the descriptor
  ClientCallback callback;
  void* ssl;                   // the connection's TLS object, null when plain
  int32_t active;              // 1 while registered
  int32_t armed;               // 1 once added to the epoll instance
  uint64_t registered_ms;      // GetMonotonicMs at registration
  int32_t epoll_flag;
  int32_t pad1;
  ClientSlot* next;
  ClientSlot* prev;
};
static_assert(sizeof(ClientSlot) == 104);

constexpr uint64_t kClientSlotMagic = 0x80000000ull;
constexpr int kClientSlotCount = 256;
// Read, write, error, hang-up and peer close, one-shot: the first arm and
// the read-and-write re-arms. Read without write: the read re-arm.
constexpr uint32_t kClientArmMask = 0x4000201du;
constexpr uint32_t kClientReadMask = 0x40002019u;
// Slots registered longer ago than this that nobody armed are armed by the
// next wait.
constexpr uint64_t kClientFallbackArmMs = 20;

extern EpollSocket* client_epoll;
extern int64_t client_epoll_ready;
extern int64_t vn_epoll_warned;

// ---- Registry --------------------------------------------------------------------------

// The registry, made on first use; null when its epoll instance could not
// be made (the next call tries again).
EpollSocket* GetClientEpoll();
// The slot index 0..255, or -1 (bad arguments, no instance, no free slot).
// The descriptor is armed later (SetClientExtInfo or the fallback arm).
int64_t AddClientSocket(EpollSocket* registry, int64_t fd, void* user_data, ClientCallback callback, void* ssl);
// 0 removed, -1 no active slot holds the descriptor.
int64_t RemoveClientSocket(EpollSocket* registry, int64_t fd);
// True when an active slot still names the TLS session (the loop may read
// it); takes the registry's lock. False without a registry.
bool ClientRegistryNamesTls(const void* ssl);
// The lowest-numbered active slot holding the descriptor, or null. These
// three take no lock.
ClientSlot* FindClientSlot(EpollSocket* registry, int64_t fd);
int64_t GetClientEpollFlag(EpollSocket* registry, int64_t fd);
void ClearClientEpollFlag(EpollSocket* registry, int64_t fd);
int64_t GetEpollFd(const EpollSocket* loop);
void SetEpollFd(EpollSocket* loop, int64_t fd);
// -1 for a negative value, else the value.
int64_t SysResult(int64_t value);

// ---- Waiting and arming ----------------------------------------------------------------

// One event: the descriptor, or -1 (time-out, wait error, no instance, a
// stale slot). *type and *value are set (0 and empty unless an event came).
// A negative timeout waits without limit.
int64_t EpollWaitOnce(EpollSocket* registry, int64_t timeout_ms, int64_t* type, void* value);
// 1 stored (also when the arm failed), 0 not registered or bad arguments.
int64_t SetClientExtInfo(EpollSocket* registry, int64_t fd, const void* value);
// 1 re-armed for reading (or not armed yet), 0 otherwise.
int64_t RearmClientFd(EpollSocket* registry, int64_t fd);
// 1 re-armed for reading and writing, 0 otherwise.
int64_t EnableClientWrite(EpollSocket* registry, int64_t fd);
void CheckClientSSLPending(EpollSocket* loop);
// The event loop's call of one of its own slots' callbacks.
void ClientSlotEvent(void* slot, int64_t event);

// ---- V_Server client-socket methods ----------------------------------------------------

// A client-descriptor record on the loop's list, registered one-shot for
// reading in the loop's instance; null when the registration failed.
TN_SOCKET* AddClientFd(EpollSocket* loop, int64_t fd, IpProto* owner);
void V_Server_AddClientSocket(uint64_t*, uint64_t, void*);
void V_Server_AttachClientSocket(uint64_t*, uint64_t, void*);
void V_Server_RemoveClientSocket(uint64_t*, uint64_t, void*);
void V_Server_EpollWaitOnce(uint64_t*, uint64_t, void*);

}  // namespace zav::net
