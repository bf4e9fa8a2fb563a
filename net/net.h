// The network library: the connection object IpProto under every socket,
// its socket record TN_SOCKET, the bSpin lock, the write and read paths,
// socket preparation, listen, accept and connect, the VnWireFormat typed
// stream, the library services and the plug-in entry with its host cells.
//
// Contract: connection objects and socket records are never freed by this
// layer; every allocation goes through the host's cells when the plug-in
// loader filled them, else through the C library's allocator. Results are
// integers, never exceptions; the codes are those of each routine below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cpu.h"
#include "platform/net.h"
#include "net/client.h"
#include "net/netconn.h"
#include "net/server.h"
#include "net/socket.h"
#include "net/v_network.h"
#include "net/v_server.h"

namespace zav::net {

struct IpProto;
struct TN_SOCKET;

// The thirteen operations of a connection object's method table, in slot
// order. Every caller reaches them through the table, so a subclass that
// replaces slot 12 changes every lost-connection path.
struct IpProtoMethods {
  int64_t (*RunEpoll)(IpProto*);                                               // 0
  int64_t (*StartEpoll)(IpProto*);                                             // 1
  void (*ReleaseBuffer)(IpProto*, void* block);                                // 2
  void* (*AllocBuffer)(IpProto*, uint64_t ignored);                            // 3
  int64_t (*CloseSocket)(IpProto*, TN_SOCKET*);                                // 4
  int64_t (*Write)(IpProto*, TN_SOCKET*, const void* buffer, int64_t* length); // 5
  int64_t (*ReadUntil)(IpProto*, TN_SOCKET*, char* buffer, int64_t* length, const char* delimiter); // 6
  int64_t (*ReadUntilByte)(IpProto*, TN_SOCKET*, char* buffer, int64_t* length, int32_t delimiter); // 7
  int64_t (*Read)(IpProto*, TN_SOCKET*, void* buffer, int64_t* length);        // 8
  int64_t (*Accept)(IpProto*, TN_SOCKET** record);                             // 9
  int64_t (*Listen)(IpProto*);                                                 // 10
  int64_t (*Connect)(IpProto*);                                                // 11
  int64_t (*OnLostConnection)(IpProto*, TN_SOCKET*);                           // 12
};
static_assert(sizeof(IpProtoMethods) == 13 * 8);

// The connection object. Zero-filled when made; construction sets the
// method table, epollFD -1 and keepWaiting 1.
struct IpProto {
  const IpProtoMethods* methods;
  void* epollSocket;         // the server event-loop object
  char* address;             // connect or listen address text
  int32_t noWaitMode;        // 1: in mode 1 a read that finds no more data returns what it has
  int32_t pad0;
  uint64_t bSpin;            // own spin-lock word: owner thread id, 0 when free
  uint64_t acceptCallback;
  uint64_t closeCallback;
  uint64_t eventCallback;
  void (*againCallback)(IpProto*);  // called when a read or a blocking write would block
  uint64_t ipv4Addr;         // resolved IPv4 address, network order in the low 32 bits
  uint64_t bSocketClosed;    // 1 when the own socket is known to be closed
  PlatformInetAddr destAddr; // datagram destination, bind and connect address
  PlatformUnixAddr unixAddr; // local-socket address
  uint8_t isUnixSocket;
  uint8_t pad1[1];
  char* unixPath;            // owned copy of the local-socket path
  void* hostEntry;           // unused here: lookups keep no resolver state
  uint8_t bound;             // set while Listen has bound the socket
  uint8_t pad2[7];
  uint64_t port;             // low 16 bits used
  uint64_t* packetBuf;       // packet buffer descriptor (six words)
  uint64_t bufferFlag;       // no effect on writes
  TN_SOCKET* listenRecord;
  int64_t efd;
  int64_t wsocket;           // the socket descriptor, used as a 32-bit value; 0 = none
  void* ssl;                 // own TLS handle
  int32_t epollFD;
  int32_t pad3;
  int64_t lastError;         // 0 after success, EAGAIN after a time-out, -5 closed
  int64_t mode;
  int64_t udpMode;
  int64_t asyncMode;         // 1: the datagram bind makes the socket non-blocking
  int64_t sendBufferSize;    // SO_SNDBUF of the datagram bind
  void* sslCtx;
  char* keyFile;
  char* certFile;
  int64_t useSsl;            // 1 when the connection speaks TLS
  int64_t sslError;
  void* activityLoop;        // the event loop again; receives stamp the record's activity
  int32_t keepWaiting;       // 1 from construction
  int32_t edgeTriggered;
  int32_t recvTimeoutMs;     // 0 = none
  int32_t pad4;
  void* owner;               // the owning V_Socket or V_Server object
};
static_assert(offsetof(IpProto, destAddr) == 88);
static_assert(offsetof(IpProto, unixAddr) == 104);
static_assert(offsetof(IpProto, wsocket) == 280);
static_assert(sizeof(IpProto) == 416);

// The socket record (304 bytes): the fields the connection object uses,
// and the event loop's words between them, named as its pool names them.
struct TN_SOCKET {
  uint64_t unused0;
  IpProto* proto;            // the connection object that owns the record
  char* peerText;            // peer address text (Accept)
  int64_t fd;                // descriptor, a 32-bit value; 0 or less = none
  uint64_t io0;
  uint64_t bSpin;            // the record's spin-lock word
  uint64_t userValue;        // handed to the script's OnLostConnection
  uint64_t io1;
  uint64_t releasePending;
  uint64_t writeOwner;
  uint64_t state;
  void* ssl;                 // the record's TLS handle
  uint64_t context[3];
  uint64_t bufferFlag;       // no effect on writes
  uint64_t* packetBuf;       // packet buffer descriptor
  uint64_t closed;           // 1 when closed (the loop's hang-up flag)
  uint64_t released;
  uint64_t permanent;
  int64_t lastActivityMs;    // GetTickMs of the last activity
  uint64_t callbackData[4];  // event-loop callback data, cleared on a lost connection
  uint64_t extType;
  uint64_t busyHits;
  uint64_t readCount;
  uint64_t noWait;           // per-socket no-wait flag
  int64_t sslError;
  TN_SOCKET* prev;
  TN_SOCKET* next;
  uint64_t recordMode;
  TN_SOCKET* fdPrev;
  TN_SOCKET* fdNext;
  uint64_t sendHold;         // sends holding fd (low half) and fd once closed under them (high half)
  uint64_t gen;              // generation, counted by the pool
  uint64_t tag;              // kSocketTag while the record is a socket record
};
static_assert(offsetof(TN_SOCKET, fd) == 24);
static_assert(offsetof(TN_SOCKET, bSpin) == 40);
static_assert(offsetof(TN_SOCKET, ssl) == 88);
static_assert(offsetof(TN_SOCKET, packetBuf) == 128);
static_assert(offsetof(TN_SOCKET, closed) == 136);
static_assert(offsetof(TN_SOCKET, lastActivityMs) == 160);
static_assert(offsetof(TN_SOCKET, noWait) == 224);
static_assert(offsetof(TN_SOCKET, sendHold) == 280);
static_assert(offsetof(TN_SOCKET, gen) == 288);
static_assert(sizeof(TN_SOCKET) == 304);

// "VNSOCKET" read as a big-endian number, stored in the machine's order.
constexpr uint64_t kSocketTag = 0x564E534F434B4554ull;
constexpr uint64_t kRecvBufferBytes = 4000;
constexpr int32_t kListenBacklog = 20000;
constexpr uint64_t kUnixPathMax = 103;
// The largest string a typed reader takes: 64 MiB.
constexpr uint64_t kWireStringLimit = 0x4000000;
// The largest packet a packet reader takes before it allocates anything.
constexpr uint64_t kWirePacketLimit = 0x4000000;

// ---- Host cells, filled by VnInit from the host's interface table ----------------------

struct VnHostCells {
  void* (*alloc)(uint64_t);
  int64_t (*free)(void*);
  void* (*alloc_buf)(uint64_t);
  int64_t (*free_buf)(void*);
  uint64_t alloc_ch, realloc_ch, free_ch;
  uint64_t (*GetCurExec)(void** out);
  uint64_t SetCurExec, GetFuncOff;
  uint64_t (*ExecThrCallFunc)(void* exec, uint64_t object, uint64_t fi, uint64_t func, const uint64_t* args,
                              uint64_t count);
  uint64_t GetVirtualSlot, CallZAV, AllocTC, CallZAVBySlot, ExecEq_Variant;
  uint64_t memcpy, realloc, IncObjRef, TryToFreeObject;
};
static_assert(sizeof(VnHostCells) == 20 * 8);
extern VnHostCells g_VnHost;

// A host allocation (zero-filled by the caller where it must be), or the C
// library's when the host gave no cell.
void* VnAlloc(uint64_t bytes);
void VnFree(void* block);
// A zero-filled socket record carrying its tag, or null.
TN_SOCKET* NewSocketRecord();

// ---- Plug-in entry ---------------------------------------------------------------------

// The host's interface table: pairs {name, entry} ending with a null name.
struct VnHostPair {
  const char* name;
  uint64_t entry;
};
struct ListenerNode {
  int64_t fd;
  ListenerNode* next;
};
static_assert(sizeof(ListenerNode) == 16);
// Every descriptor that the datagram bind and Listen bound, newest first;
// VnCleanup closes them.
extern ListenerNode* listener_fds;
// Empties listener_fds under its lock and answers what it held (the nodes
// stay allocated).
ListenerNode* TakeListedSockets();
const uint64_t* VnInit(const char* const** class_names, const VnHostPair* host);
uint64_t VnGetConstructor(int64_t index);
int64_t VnCleanup();

// ---- Library services ------------------------------------------------------------------

extern int64_t vn_trace_level;
extern uint64_t vn_sock_refusals;
extern char vn_msg_buf[1024];
extern int64_t* backpressure_ptr;
int64_t GetMonotonicMs();
// Nonzero: the value GetMonotonicMs and GetTickMs answer (a test's still clock).
extern int64_t vn_clock_fixed_ms;
int64_t GetTickMs();
void SleepMs(int64_t milliseconds);
int32_t VnTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void BSpinUnlock(uint64_t* word);
uint64_t SocketGenMatches(const TN_SOCKET* record, uint64_t expected);
// Whether a handle has the shape of a record address and names a socket
// record; nothing is reported.
bool HandleShaped(uint64_t handle);
bool IsSocketRecord(uint64_t handle);
// 0 valid, 1 refused (reported for the first 50 refusals and every 1000th).
uint64_t CheckSocketHandle(uint64_t handle, const char* caller, const void* thread_context);
void* VnPgMemoryAlloc(int64_t pages);
uint64_t VnPgMemoryFree(void* pointer);
uint32_t VnThreadId();
int32_t VnPrintMsgBuf(uint64_t ignored);
void* VnGetCurExec();
uint64_t VnStrLen(const char* text);
void* VnMemCpy(void* destination, const void* source, uint64_t count);
int32_t V_Network_SetBackpressurePtr(int64_t* pointer);

// ---- Connection object -----------------------------------------------------------------

extern const IpProtoMethods kIpProtoMethods;        // base
extern const IpProtoMethods kIpProtoClientMethods;  // client: its own lost-connection slot
extern const IpProtoMethods kIpProtoServerMethods;  // server: slot 12 replaced by the server side
void IpProtoConstruct(IpProto* p, const IpProtoMethods* table);
// A zero-filled client connection object owned by owner, or null.
IpProto* NewClientProto(void* owner);
void IpProtoDestroy(IpProto* p);
int64_t CloseSocketFd(int64_t fd);
int64_t DropConnection(IpProto* p, TN_SOCKET* s);
uint64_t PacketData(IpProto* p, TN_SOCKET* s);
uint64_t PacketLength(IpProto* p, TN_SOCKET* s);

// ---- bSpin lock and the receive fault guard --------------------------------------------

uint64_t* BSpinLock(IpProto* p, uint64_t* word, int64_t sleep_ms);
uint64_t CachedThreadId();
uint64_t BSpinFieldOffset();
void InstallReceiveFaultGuard();
// Releases the calling thread's recorded bSpin locks that it still holds,
// marking what they guarded unusable; the number released.
uint64_t ReleaseHeldSpinLocks();

// ---- Write path ------------------------------------------------------------------------

int64_t WriteLL(IpProto* p, TN_SOCKET* s, const void* buffer, int64_t* length);
// How long WriteLL waits on a server connection whose peer takes none of
// what it is sent before the connection is given up (milliseconds).
extern int32_t g_VnSendStallMs;
// Called (when set) by a send on a record once it holds the record's
// descriptor, right before each attempt: lets a test keep a writer inside
// its send while the connection is closed.
extern void (*volatile g_VnSendHeldHook)(TN_SOCKET*);
// A send on a connection record holds the record's descriptor for as long
// as it may write to it, so that the number cannot be closed and handed to
// the next accepted connection under it. HoldRecordFd answers the
// descriptor, or -1 when the record has none (nothing is held then);
// ReleaseRecordFd ends the hold. CloseRecordFd closes a descriptor just
// taken out of the record: at once when no send holds it, else it is shut
// down (the sends fail) and the last send's release closes it.
int32_t HoldRecordFd(TN_SOCKET* s);
void ReleaseRecordFd(TN_SOCKET* s);
void CloseRecordFd(TN_SOCKET* s, int64_t fd);
// Whether any send holds the record's descriptor or a close waits for one.
bool RecordFdHeld(const TN_SOCKET* s);
// Ends the holds of the calling thread's sends that a fault leaves without
// returning (the script's catch resumes past them); the number ended.
uint64_t ReleaseFaultedSends();
int64_t AWrite(IpProto* p, TN_SOCKET* s, const void* buffer, int64_t* length);
void CountStaleIo(const TN_SOCKET* s, const char* operation);
uint64_t StaleIoCount();
void ResetStaleIo();  // tests: no call counted, no report made

// ---- Options, datagrams, addresses, timing ---------------------------------------------

uint64_t ReuseportEnabled();
void ResetReuseportCache();  // tests: read the environment again
int64_t SetRecvTimeout(int64_t fd, int64_t milliseconds);
// Small writes of the TCP socket fd leave at once; 1 when set, else 0.
int64_t SetNoDelay(int64_t fd);
int64_t SetNonBlocking(IpProto* p, int64_t fd, int64_t on);
int64_t BindUdp(IpProto* p);
int64_t SetDestAddr(IpProto* p, const char* host, int64_t length, int64_t port);
int64_t ReceiveFrom(IpProto* p, void* buffer, int64_t length, PlatformInetAddr* source);
int64_t SendTo(IpProto* p, const PlatformInetAddr* destination, const void* buffer, int64_t length);
// The peer's dotted IPv4 text into out (16 bytes).
void GetPeerAddress(IpProto* p, const TN_SOCKET* s, char out[16]);
struct VnTimespec {
  int64_t seconds;
  int64_t nanoseconds;
};
double TimespecDiffSeconds(const VnTimespec* stop, const VnTimespec* start);
void SleepPrecise(IpProto* p, int64_t milliseconds);
// The bound and listening descriptors are the one list listener_fds.
bool BoundSocketListed(int64_t fd);

// ---- Read path -------------------------------------------------------------------------

int64_t Recv(IpProto* p, TN_SOCKET* s, void* buffer, int64_t length, int64_t flags);
int64_t RecvHL(IpProto* p, TN_SOCKET* s, void* buffer, int64_t* length);
int64_t AReceive(IpProto* p, TN_SOCKET* s, void* buffer, int64_t* length);
void SetNoWaitMode(IpProto* p, int64_t on);
int64_t ReadPacket(IpProto* p, TN_SOCKET* s);
// Frees a socket record's packet descriptor and its buffer, if it has one.
void FreeSocketPacketBuffer(TN_SOCKET* s);

// ---- Preparation, listen, accept, connect ----------------------------------------------

int64_t PrepareSocket(IpProto* p);

// ---- Event-driven connect --------------------------------------------------------------

// 0 connected at once, -2 in progress (check with EpollCheckConnection),
// -1 failed (the socket closed).
int64_t IpProtoEpollConnect(IpProto* p);
// Waits at most 100 ms: 0 connected (also with no connect pending), -2
// still in progress, -1 failed (the socket closed).
int64_t EpollCheckConnection(IpProto* p);
// Closes the connect's instance and the socket, which leaves the client
// registry first.
void IpProtoAbortConnect(IpProto* p);
// Readability through the connection's own instance (0 or -1; the wait: 0
// data, -2 time-out or unexpected event, -1 error or peer gone).
int64_t SetupEpoll(IpProto* p);
int64_t RearmEpoll(IpProto* p);
int64_t EpollWaitRead(IpProto* p, int64_t timeout_ms);

// ---- VnWireFormat ----------------------------------------------------------------------

// Writers: the result of the last write performed (0 success).
int64_t SendInt(IpProto* p, TN_SOCKET* s, int64_t value);
int64_t SendFloat(IpProto* p, TN_SOCKET* s, double value);
int64_t SendPoint(IpProto* p, TN_SOCKET* s, const double xyz[3]);
int64_t SendStr(IpProto* p, TN_SOCKET* s, const char* text, uint64_t length);
// Readers: 0 success, -1 failure. who names the class in the messages
// ("V_Socket" or "V_Server").
int64_t ReceiveInt(IpProto* p, TN_SOCKET* s, int64_t* value, const char* who);
int64_t ReceiveFloat(IpProto* p, TN_SOCKET* s, double* value);
// The text goes into a buffer from VnAlloc (grown as needed) at *text;
// *length is set to the announced length.
int64_t ReceiveStr(IpProto* p, TN_SOCKET* s, char** text, uint64_t* length, const char* who);

}  // namespace zav::net

// ---- Files sent over the thread's send connection ---------------------------------------

namespace zav::net {
// The transfer of an open file of the given size (taken before it); the
// file is closed on every path. The peer's answer, or 0 when a write or the
// answer's read failed or the file yielded fewer bytes than the size.
int64_t SendOpenFile(IpProto* conn, TN_SOCKET* sock, int64_t file, uint64_t size);
// The connection and socket a server handler serves on the calling OS
// thread while it runs (both null outside a handler); the built-ins below
// send over it when the thread's words name no connection. Setting gives
// back the pair that was there, for the caller to put back.
struct ServedConnection {
  IpProto* conn;
  TN_SOCKET* sock;
};
ServedConnection SetServedConnection(ServedConnection served);
}  // namespace zav::net

// ---- Packed values over a connection -------------------------------------------------

namespace zav {
struct ConnectionPackPort;
}
namespace zav::net {
// Makes the record the pack engine's stream port over the connection
// (SendPackedVariant, SendPackedVariantCiphered, ReceivePackedVariant take
// its port, and a socket record or null).
void FillConnectionPackPort(ConnectionPackPort* port, IpProto* conn);
}  // namespace zav::net

// The built-ins over the connection in the thread's words CurSendConn and
// CurSendSock, else over the one a server handler serves on the thread;
// each gives 0 while the thread has neither.
extern "C" {
PLATFORM_REALIGN_STACK int64_t Bi_CorvSendFile(uint64_t* const* args, int64_t count,
                                                                 uint64_t* result);
PLATFORM_REALIGN_STACK int64_t Bi_CorvCloseSentFile(uint64_t* const* args, int64_t count,
                                                                      uint64_t* result);
}
