// The connection object: construction, the event-loop start and run
// slots, the buffer slots, the close slot and the three lost-connection
// variants. A call without a socket record works on the object's own
// socket, closed flag and TLS handle; with one, on the record's.
#include <cstring>

#include "net/detail/net_internal.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/threads.h"

namespace zav::net {

namespace {

// May be entered before StartEpollSlot has run: it polls every 100 microseconds until the loop is
// published. The acquire load pairs with the release store there, so listenRecord and efd are
// visible once epollSocket is.
int64_t RunEpollSlot(IpProto* p) {
  while (__atomic_load_n(&p->epollSocket, __ATOMIC_ACQUIRE) == nullptr) (void)platform_usleep(100);
  return EpollLoop(p->epollSocket, p, p->listenRecord, p->efd);
}

int64_t StartEpollSlot(IpProto* p) {
  TN_SOCKET* s = NewSocketRecord();
  if (s != nullptr) {
    s->proto = p;
    s->fd = p->wsocket;
  }
  EpollSocket* loop = NewEpollSocketRecord();
  p->activityLoop = loop;
  p->efd = loop != nullptr ? EpollInitEpoll(loop, static_cast<int32_t>(p->wsocket), p->edgeTriggered) : -1;
  p->listenRecord = s;
  // This store must stay last. A thread waiting in RunEpollSlot goes on as soon as it sees the
  // pointer, and reads efd and listenRecord straight away.
  __atomic_store_n(&p->epollSocket, loop, __ATOMIC_RELEASE);
  return 0;
}

void ReleaseBufferSlot(IpProto*, void* block) { VnFree(block); }

// The requested size is ignored: each block has kRecvBufferBytes, so a caller must not write
// beyond that whatever it asked for. Blocks go back through ReleaseBufferSlot, which matches
// VnAlloc with VnFree.
void* AllocBufferSlot(IpProto*, uint64_t) { return VnAlloc(kRecvBufferBytes); }

// The lost-connection handler runs first, before this function closes anything, and on every call,
// even when wsocket is already 0. A record's socket is left to CloseSocketRecord; the rest of the
// function handles the object's own.
int64_t CloseSocketSlot(IpProto* p, TN_SOCKET* s) {
  (void)p->methods->OnLostConnection(p, s);
  if (s != nullptr) {
    if (p->epollSocket != nullptr) CloseSocketRecord(p->epollSocket, s);
    return 0;
  }
  if (p->wsocket == 0) return 0;
  // A descriptor registered in the client registry leaves it before it is
  // closed, so that no slot outlives its socket.
  if (__atomic_load_n(&client_epoll_ready, __ATOMIC_ACQUIRE) != 0 && FindClientSlot(client_epoll, p->wsocket) != nullptr)
    (void)RemoveClientSocket(client_epoll, p->wsocket);
  (void)platform_shutdown(static_cast<int32_t>(p->wsocket), PLATFORM_SHUT_RDWR);
  (void)CloseSocketFd(p->wsocket);
  // Zero means no socket, so a later IpProtoDestroy does not close a descriptor number that may
  // since belong to something else.
  p->wsocket = 0;
  return 0;
}

int64_t BaseLostConnection(IpProto* p, TN_SOCKET* s) {
  if (s != nullptr) {
    s->closed = 1;
  } else {
    p->bSocketClosed = 1;
  }
  return platform_fprintf(platform_stderr, "LostConnection: %x\n",
                          static_cast<uint32_t>(reinterpret_cast<uint64_t>(s)));
}

// Without a record this leaves bSocketClosed alone; DropConnection sets it before calling here.
// With one, callbackData is wiped before the client's handler runs, while userValue is still
// passed on.
int64_t ClientLostConnection(IpProto* p, TN_SOCKET* s) {
  if (s != nullptr) {
    s->closed = 1;
    std::memset(s->callbackData, 0, sizeof s->callbackData);
  }
  return static_cast<int64_t>(CallClientLostHandler(p, s != nullptr ? s->userValue : 0));
}

}  // namespace

int64_t ReadExact(IpProto* p, TN_SOCKET* s, void* buffer, int64_t* length);
int64_t ReadDelimited(IpProto* p, TN_SOCKET* s, char* buffer, int64_t* length, const char* delimiter);
int64_t ReadDelimitedByte(IpProto* p, TN_SOCKET* s, char* buffer, int64_t* length, int32_t delimiter);
int64_t WriteSlot(IpProto* p, TN_SOCKET* s, const void* buffer, int64_t* length);
int64_t AcceptSlot(IpProto* p, TN_SOCKET** record);
int64_t ListenSlot(IpProto* p);
int64_t ConnectSlot(IpProto* p);
int64_t ServerLostConnection(IpProto* p, TN_SOCKET* s);

// The tables are filled by position, so this order must match the members of IpProtoMethods.
// Several slots share a signature, such as RunEpollSlot and StartEpollSlot, and swapping those
// would compile without complaint. The tables differ only in the last entry, the lost-connection
// variant.
#define VN_COMMON_SLOTS                                                                                      \
  RunEpollSlot, StartEpollSlot, ReleaseBufferSlot, AllocBufferSlot, CloseSocketSlot, WriteSlot, ReadDelimited, \
      ReadDelimitedByte, ReadExact, AcceptSlot, ListenSlot, ConnectSlot

const IpProtoMethods kIpProtoMethods = {VN_COMMON_SLOTS, BaseLostConnection};
const IpProtoMethods kIpProtoClientMethods = {VN_COMMON_SLOTS, ClientLostConnection};
const IpProtoMethods kIpProtoServerMethods = {VN_COMMON_SLOTS, ServerLostConnection};

#undef VN_COMMON_SLOTS

// Overwrites the whole object without releasing anything, so it is for raw memory or an object
// already destroyed. epollFD needs its own value because the zero left by memset is not negative,
// and EpollCheckConnection would wait on it.
void IpProtoConstruct(IpProto* p, const IpProtoMethods* table) {
  std::memset(p, 0, sizeof *p);
  p->methods = table;
  p->epollFD = -1;
  p->keepWaiting = 1;
}

// Returns null when memory runs out. The owner pointer is only stored.
IpProto* NewClientProto(void* owner) {
  auto* p = static_cast<IpProto*>(VnAlloc(sizeof(IpProto)));
  if (p == nullptr) return nullptr;
  IpProtoConstruct(p, &kIpProtoClientMethods);
  p->owner = owner;
  return p;
}

// Releases what the object holds but not the object's own memory, and calls no lost-connection
// handler. The fields are reset, so a second call finds nothing to release.
void IpProtoDestroy(IpProto* p) {
  if (p->wsocket != 0) {
    (void)CloseSocketFd(p->wsocket);
    p->wsocket = 0;
  }
  if (p->epollFD > 0) {
    (void)platform_close(p->epollFD);
    p->epollFD = -1;
  }
  if (p->isUnixSocket == 1 && p->unixPath != nullptr) {
    // Only a listener's own socket file goes: a client's path names the
    // server's socket, which other clients still reach.
    if (p->bound == 1) RemoveSocketFile(p->unixPath);
    // The path is returned with platform_free, not VnFree, so whoever sets unixPath must allocate
    // it to match.
    platform_free(p->unixPath);
    p->unixPath = nullptr;
  }
}

int64_t CloseSocketFd(int64_t fd) { return platform_close(static_cast<int32_t>(fd)); }

// The closed mark is set before the handler runs, so the handler already sees the connection as
// closed. The descriptor is not closed here; that is the work of CloseSocketSlot.
int64_t DropConnection(IpProto* p, TN_SOCKET* s) {
  if (s != nullptr) {
    s->closed = 1;
  } else {
    p->bSocketClosed = 1;
  }
  return p->methods->OnLostConnection(p, s);
}

// packetBuf points at two words, the data's address and then its length, which PacketLength reads.
// With a record only the record's buffer counts: if it has none the result is 0, with no fallback
// to the object's.
uint64_t PacketData(IpProto* p, TN_SOCKET* s) {
  const uint64_t* d = s != nullptr ? s->packetBuf : p->packetBuf;
  return d != nullptr ? d[0] : 0;
}

uint64_t PacketLength(IpProto* p, TN_SOCKET* s) {
  const uint64_t* d = s != nullptr ? s->packetBuf : p->packetBuf;
  return d != nullptr ? d[1] : 0;
}

}  // namespace zav::net
