// The script class V_NetConn: one outgoing TCP connection with time-outs,
// its own resolver and connect loop, reads and writes that wait with poll
// on one deadline per call, and its own error texts. It starts no thread
// and uses no event loop; a call blocks at most for the time-out it gets.
//
// Contract: a built-in class (constructor, destructor, method table); every
// failure is reported by the method's result and by LastError, never by a
// script error. Texts in both records are always NUL-terminated.
#pragma once

#include <cstdint>

#include "exec/modules.h"

namespace zav::net {

constexpr uint64_t kNetConnTextBytes = 256;

// One open connection.
struct NetConnLink {
  int32_t fd;                     // -1 once closed
  int32_t tlsOn;
  void* ssl;
  void* ctx;
  char host[kNetConnTextBytes];   // the host as the script passed it
  char error[kNetConnTextBytes];  // the last error of this link
};

// The native record of one V_NetConn object.
struct NetConnState {
  NetConnLink* link;
  int64_t closed;
  char lastError[kNetConnTextBytes];
};

// Opens a link: host:port within timeout_ms; the link, or null with the
// reason in error_text (which a success empties).
NetConnLink* NcOpen(const char* host, int64_t port, int64_t timeout_ms, char* error_text);
// length, or -1 with the link's error text set.
int64_t NcSend(NetConnLink* link, const void* bytes, int64_t length, int64_t timeout_ms);
// The count of one read (1 or more), 0 when the peer closed, -1 failure,
// -2 time-out.
int64_t NcRecv(NetConnLink* link, void* buffer, int64_t size, int64_t timeout_ms);
void NcCloseLink(NetConnLink* link);
// The parts present, one after another, cut at 255 characters.
void NcJoinError(char* buffer, const char* a, const char* b, const char* c);
uint64_t NcMonotonicMs();
// 0 once the clock has reached the deadline (compared unsigned), else the
// milliseconds left.
uint64_t NcRemainingMs(uint64_t deadline);

const BinaryClassDesc* NetConnClassDescriptor();

}  // namespace zav::net
