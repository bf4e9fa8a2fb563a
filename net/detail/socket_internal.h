// Private to net/: how V_Socket's methods read their call, and the methods
// that its method table lists.
#pragma once

#include "net/net.h"
#include "platform/thread_context.h"

namespace zav::net {

inline VSocketNative* SocketRecordOf(const uint64_t* call) {
  return reinterpret_cast<VSocketNative*>(reinterpret_cast<const uint64_t*>(call[2])[2]);
}
// The address of argument n (from 1).
inline uint64_t* SocketArg(const uint64_t* call, int n) { return reinterpret_cast<uint64_t*>(call[3 + n]); }
inline void SetSocketResult(void* tc, int64_t value) {
  static_cast<ThreadContext*>(tc)->Result = static_cast<uint64_t>(value);
}
// A handler entry names a handler unless it is 0 or -1.
inline bool IsSocketHandler(int64_t entry) { return entry != 0 && entry != -1; }
// The entry of the object's script method of that name; 0 without one or
// without the host's lookup.
int64_t LookupHandler(uint64_t object, const char* name);
// Records the script object, the file index of its module and the current
// executive, in which the handlers run.
void RecordHandlerContext(VSocketNative* r, const uint64_t* call, const void* tc);
// Gives back the TLS session and context the socket's SSL_Init made (on
// Close and before a new SSL_Init): the session leaves the connection under
// its bSpin lock, and stays unfreed while the client event loop still names
// it; the context goes in any case (a session holds a reference of its own).
// A settings record that holds nothing a later call reads goes as well.
void TlsReleaseClientSession(VSocketNative* r);

#define VN_SOCKET_METHODS(X)                                                                                  \
  X(Connect) X(EpollConnect) X(CheckEpollConnection) X(OpenSession) X(Close) X(GetSocketFd) X(FutexWait)     \
  X(FutexWaitMs) X(FutexWake) X(SetWakeFutexAddr) X(SetBufferFlag) X(SetNoWaitMode) X(Flush) X(SendFloat)    \
  X(SendPoint) X(SendInt) X(SendBuf) X(SendBufTo) X(SendStr) X(SendRawStr) X(ASendBuf) X(AReceiveBuf)        \
  X(ReceivePacket) X(Receive) X(ReceiveFloat) X(ReceiveInt) X(ReceiveBuf) X(ReceiveBufFrom) X(ReceiveLBuf)   \
  X(ReceiveStr) X(SetMode) X(SetUdpMode) X(SetAsyncMode) X(SetDestAdr) X(Bind) X(AllocHandle) X(CopyHandle)  \
  X(SSL_Init) X(SSL_Connect) X(GetMxRec) X(Sha256B64) X(RsaSha256SignB64) X(StoreCallbackFileInd)           \
  X(RegisterClientEpoll) X(EnableClientWriteEpoll) X(EpollWaitOnce) X(SetClientExtInfo) X(RearmClientRead)   \
  X(GetEpollFlag) X(ClearEpollFlag) X(SetClientThreadPool) X(GetConnGen) X(CloseGen) X(SendBufGen)           \
  X(ASendBufGen) X(ReceiveBufGen) X(AReceiveBufGen) X(SetRecvTimeout) X(RsaSha256VerifyB64) X(SSL_SetVerify) \
  X(SSL_SetVerifyMode) X(SSL_SetCaFile) X(SSL_GetError) X(Reserved)

#define VN_DECLARE_SOCKET_METHOD(name) void V_Socket_##name(uint64_t*, uint64_t, void*);
VN_SOCKET_METHODS(VN_DECLARE_SOCKET_METHOD)
#undef VN_DECLARE_SOCKET_METHOD

}  // namespace zav::net
