// V_Socket's futex wake-ups and its methods over the client registry: one
// script thread serves many sockets by registering them, attaching a value
// to each and waiting for one event at a time; a wake word lets a thread
// sleep until the registry's callback bumps it.
#include "exec/values.h"
#include "net/detail/net_internal.h"
#include "net/detail/server_internal.h"
#include "net/detail/socket_internal.h"
#include "platform/files.h"
#include "platform/sync.h"

namespace zav::net {

namespace {

constexpr int64_t kNsPerMs = 1000000;

// The script passes the address of its wake word as argument 1, so the argument pointer itself is
// the word. The futex calls compare and sleep on the 32 bits found there.
volatile uint32_t* WakeWord(const uint64_t* call) {
  return reinterpret_cast<volatile uint32_t*>(SocketArg(call, 1));
}

// A missing argument reads as 0. In V_Socket_FutexWaitMs that means an absent time limit waits
// without one.
int64_t ArgInt(const uint64_t* call, int n) {
  const uint64_t* a = SocketArg(call, n);
  return a != nullptr ? static_cast<int64_t>(LoadWordAt(a)) : 0;
}

int64_t OwnFd(const uint64_t* call) { return SocketRecordOf(call)->connection->wsocket; }

void FlushOut() { (void)platform_fflush(platform_stdout); }

}  // namespace

// Yields 0 when the host has supplied no lookup function or the object is null, so a caller can
// store the result without a test of its own.
int64_t LookupHandler(uint64_t object, const char* name) {
  return g_VnHost.GetFuncOff != 0 && object != 0 ? HostGetFuncOff(object, name) : 0;
}

// Sleeps only while the word still equals argument 2. The script must read the word before it
// checks for work and pass that value here: a bump in between makes the wait return at once
// instead of losing the event.
void V_Socket_FutexWait(uint64_t* call, uint64_t, void* tc) {
  volatile uint32_t* word = WakeWord(call);
  if (word == nullptr) return SetSocketResult(tc, -1);
  SetSocketResult(tc, SysResult(platform_futex_wait(word, static_cast<uint32_t>(ArgInt(call, 2)))));
}

void V_Socket_FutexWaitMs(uint64_t* call, uint64_t, void* tc) {
  volatile uint32_t* word = WakeWord(call);
  if (word == nullptr) return SetSocketResult(tc, -1);
  const auto expected = static_cast<uint32_t>(ArgInt(call, 2));
  const int64_t ms = ArgInt(call, 3);
  // A limit of 250 becomes 250000000 ns; zero or a negative number selects the wait without a
  // limit.
  const int r = ms > 0 ? platform_futex_wait_ns(word, expected, static_cast<uint64_t>(ms) * kNsPerMs)
                       : platform_futex_wait(word, expected);
  SetSocketResult(tc, SysResult(r));
}

// Wakes at most one sleeper and leaves the word as it is. The caller has to change the word first,
// or a thread about to sleep on the old value misses this wake.
void V_Socket_FutexWake(uint64_t* call, uint64_t, void* tc) {
  volatile uint32_t* word = WakeWord(call);
  if (word == nullptr) return SetSocketResult(tc, -1);
  SetSocketResult(tc, platform_futex_wake(word, 1));
}

void V_Socket_SetWakeFutexAddr(uint64_t* call, uint64_t, void* tc) {
  VSocketNative* r = SocketRecordOf(call);
  auto* word = SocketArg(call, 1);
  // The address is published before the flag is looked at below. An event that came while it was
  // still 0 was dropped by NetworkCallback, and one that comes after the store finds the address.
  // The release pairs with the acquire load there.
  __atomic_store_n(&r->wake_futex, reinterpret_cast<uint64_t>(word), __ATOMIC_RELEASE);
  // A null word withdraws the address, and there is then nobody to wake, so the recheck is
  // skipped.
  EpollSocket* registry = word != nullptr ? GetClientEpoll() : nullptr;
  if (registry != nullptr) {
    const int64_t d = r->connection->wsocket;
    // A flag of 1 here can belong to an event whose wake-up was dropped for want of an address.
    // The descriptor is rearmed, and the word is bumped before the wake so that a thread not yet
    // asleep sees the change too.
    if (d > 0 && GetClientEpollFlag(registry, d) == 1) {
      (void)VnTrace("[WEDGE3-RECHECK] fd=%d busy=1 rearm+wake\n", static_cast<int>(d));
      FlushOut();
      (void)RearmClientFd(registry, d);
      auto* low = reinterpret_cast<uint32_t*>(word);
      (void)__atomic_add_fetch(low, 1u, __ATOMIC_SEQ_CST);
      (void)platform_futex_wake(low, 1);
    }
  }
  SetSocketResult(tc, 0);
}

// Handed to the registry by V_Socket_RegisterClientEpoll with the socket's native record as data.
// It turns an event into a bump of the wake word and one futex wake, and reads or writes nothing
// on the socket itself.
int64_t NetworkCallback(void* data, int64_t fd, int64_t event) {
  auto* r = static_cast<VSocketNative*>(data);
  if (r == nullptr) {
    if (vn_trace_level >= 1)
      (void)platform_fprintf(platform_stderr, "[NET-CB] fd=%d ev=%d user_data=NULL\n", static_cast<int>(fd),
                             static_cast<int>(event));
    return 0;
  }
  const uint64_t address = __atomic_load_n(&r->wake_futex, __ATOMIC_ACQUIRE);
  // Without a wake word the event is only traced and 0 goes back; V_Socket_SetWakeFutexAddr makes
  // up for it when the address is set later.
  if (address == 0) {
    if (vn_trace_level >= 1)
      (void)platform_fprintf(platform_stderr, "[NET-CB] fd=%d ev=%d wakeFutexAddr=NULL\n", static_cast<int>(fd),
                             static_cast<int>(event));
    (void)VnTrace("[WEDGE3-NULLDROP] fd=%d ev=%d\n", static_cast<int>(fd), static_cast<int>(event));
    FlushOut();
    return 0;
  }
  if (vn_trace_level >= 3)
    (void)platform_fprintf(platform_stderr, "[NET-CB] fd=%d ev=%d FUTEX_WAKE addr=%p\n", static_cast<int>(fd),
                           static_cast<int>(event), reinterpret_cast<void*>(address));
  (void)__atomic_add_fetch(reinterpret_cast<uint64_t*>(address), uint64_t{1}, __ATOMIC_SEQ_CST);
  // The result is 1 only if a thread was really asleep. With 0 the event is still recorded,
  // because the word has moved on and a later wait with the old value returns immediately. The add
  // is 64 bits wide while the futex looks at the 32 bits at the address.
  return platform_futex_wake(reinterpret_cast<volatile uint32_t*>(address), 1) > 0 ? 1 : 0;
}

void V_Socket_RegisterClientEpoll(uint64_t* call, uint64_t, void* tc) {
  VSocketNative* r = SocketRecordOf(call);
  IpProto* p = r->connection;
  // The TLS object is passed on only when the connection has TLS switched on; an object left on a
  // plain connection is ignored.
  void* ssl = p->useSsl != 0 && p->ssl != nullptr ? p->ssl : nullptr;
  r->callback_object = call[2];
  r->callback_entry = LookupHandler(call[2], "OnClientEpollData");
  EpollSocket* registry = GetClientEpoll();
  if (registry == nullptr) return SetSocketResult(tc, -1);
  const int64_t slot = AddClientSocket(registry, p->wsocket, r, NetworkCallback, ssl);
  // Kept one higher than the slot, so slot 0 is stored as 1 and a stored 0 never names a slot. The
  // script receives the plain slot number, and a failed registration leaves the field unchanged.
  if (slot >= 0) r->registry_slot = static_cast<uint64_t>(slot) + 1;
  SetSocketResult(tc, slot);
}

void V_Socket_SetClientExtInfo(uint64_t* call, uint64_t, void* tc) {
  EpollSocket* registry = GetClientEpoll();
  IpProto* p = SocketRecordOf(call)->connection;
  if (registry == nullptr || p == nullptr) return SetSocketResult(tc, 0);
  SetSocketResult(tc, SetClientExtInfo(registry, p->wsocket, SocketArg(call, 1)));
}

// Returns the descriptor the registry reports, with the event kind written through argument 2 if
// the script gave one. Without a registry the kind is set to 0 as well, so the script does not
// read a stale value beside the -1.
void V_Socket_EpollWaitOnce(uint64_t* call, uint64_t, void* tc) {
  auto* kind = reinterpret_cast<int64_t*>(SocketArg(call, 2));
  EpollSocket* registry = GetClientEpoll();
  if (registry == nullptr) {
    if (kind != nullptr) *kind = 0;
    return SetSocketResult(tc, -1);
  }
  int64_t local = 0;
  const int64_t fd = EpollWaitOnce(registry, ArgInt(call, 1), &local, SocketArg(call, 3));
  if (kind != nullptr) *kind = local;
  SetSocketResult(tc, fd);
}

void V_Socket_RearmClientRead(uint64_t* call, uint64_t, void* tc) {
  EpollSocket* registry = GetClientEpoll();
  if (registry == nullptr) return SetSocketResult(tc, 0);
  // The descriptor comes from the script rather than from this object, so the one thread that
  // waits for many sockets can rearm whichever descriptor V_Socket_EpollWaitOnce returned.
  SetSocketResult(tc, RearmClientFd(registry, static_cast<int32_t>(ArgInt(call, 1))));
}

void V_Socket_EnableClientWriteEpoll(uint64_t* call, uint64_t, void* tc) {
  EpollSocket* registry = GetClientEpoll();
  IpProto* p = SocketRecordOf(call)->connection;
  if (registry == nullptr || p == nullptr) return SetSocketResult(tc, 0);
  SetSocketResult(tc, EnableClientWrite(registry, p->wsocket));
}

void V_Socket_GetEpollFlag(uint64_t* call, uint64_t, void* tc) {
  EpollSocket* registry = GetClientEpoll();
  if (registry == nullptr) return SetSocketResult(tc, 0);
  VSocketNative* r = SocketRecordOf(call);
  const int64_t fd = r->connection->wsocket;
  const int64_t flag = GetClientEpollFlag(registry, fd);
  if (vn_trace_level >= 3) {
    (void)platform_fprintf(platform_stderr, "GetEpollFlag_DBG: fd=%d result=%d Class=%p IpProto=%p\n",
                           static_cast<int>(fd), static_cast<int>(flag), static_cast<void*>(r),
                           static_cast<void*>(r->connection));
    FlushOut();
  }
  SetSocketResult(tc, flag);
}

void V_Socket_ClearEpollFlag(uint64_t* call, uint64_t, void*) {
  EpollSocket* registry = GetClientEpoll();
  // Sets no script result, whether or not there was a registry.
  if (registry != nullptr) ClearClientEpollFlag(registry, OwnFd(call));
}

void V_Socket_StoreCallbackFileInd(uint64_t* call, uint64_t, void* tc) {
  RecordHandlerContext(SocketRecordOf(call), call, tc);
}

void V_Socket_SetClientThreadPool(uint64_t*, uint64_t, void* tc) { SetSocketResult(tc, 0); }

void V_Socket_GetSocketFd(uint64_t* call, uint64_t, void* tc) { SetSocketResult(tc, OwnFd(call)); }

}  // namespace zav::net
