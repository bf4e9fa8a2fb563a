// The sending side: the blocking write that returns once the whole buffer
// is out or the connection is lost, the single non-blocking attempt, and
// the rate-limited count of I/O calls on sockets that are already closed.
#include "crypto/crypto.h"
#include "net/detail/net_internal.h"
#include "platform/files.h"

namespace zav::net {

namespace {

uint64_t g_staleCount;
int64_t g_staleLastReport;

enum class Transfer { kRecordTls, kRecordTlsGone, kOwnTls, kOwnPlain, kRecordPlain };

Transfer ChooseTransfer(const IpProto* p, const TN_SOCKET* s) {
  if (s != nullptr && s->ssl != nullptr) return Transfer::kRecordTls;
  if (s != nullptr && p->useSsl == 1) return Transfer::kRecordTlsGone;
  if (s == nullptr && p->useSsl == 1 && p->ssl != nullptr) return Transfer::kOwnTls;
  if (s == nullptr) return Transfer::kOwnPlain;
  return Transfer::kRecordPlain;
}

// The record's hang-up word and descriptor are the loop thread's to change
// when the peer goes: both are loaded whole.
bool IsStale(const IpProto* p, const TN_SOCKET* s) {
  if (s != nullptr && (__atomic_load_n(&s->closed, __ATOMIC_RELAXED) == 1 ||
                       static_cast<int32_t>(__atomic_load_n(&s->fd, __ATOMIC_ACQUIRE)) <= 0))
    return true;
  if (s == nullptr && p->wsocket == 0) return true;
  return p->wsocket != 0 && p->bSocketClosed == 1;
}

int Errno() { return static_cast<int>(*platform_errno_location()); }

constexpr int64_t kTlsWantWrite = 3;
constexpr int64_t kTlsSyscall = 5;

// The records whose descriptors this thread's sends hold, in the order
// taken, so that a fault caught out of a send still ends its hold. Script
// code that a send calls while it holds (the again and lost-connection
// handlers) is fenced: a fault caught inside it ends only the holds taken
// in there, and the send around it goes on holding.
constexpr uint32_t kTrackedSends = 8;
struct HeldSends {
  TN_SOCKET* records[kTrackedSends];
  uint32_t count;
  uint32_t fence;
};
thread_local HeldSends t_sends;

// The hold of a record's descriptor for one write call (none for a write
// on the connection object's own socket).
class SendHold {
 public:
  explicit SendHold(TN_SOCKET* s) : s_(s) {
    if (s == nullptr) return;
    InstallReceiveFaultGuard();  // the fault release below runs from it
    fd_ = HoldRecordFd(s);
    if (fd_ <= 0 || t_sends.count >= kTrackedSends) return;
    slot_ = static_cast<int32_t>(t_sends.count);
    t_sends.records[t_sends.count] = s;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    ++t_sends.count;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
  }
  SendHold(const SendHold&) = delete;
  SendHold& operator=(const SendHold&) = delete;
  ~SendHold() {
    if (fd_ <= 0) return;
    if (slot_ >= 0) {
      const auto slot = static_cast<uint32_t>(slot_);
      if (slot >= t_sends.count || t_sends.records[slot] != s_) return;  // a fault's release ended it
      t_sends.count = slot;
      __atomic_signal_fence(__ATOMIC_SEQ_CST);
    }
    ReleaseRecordFd(s_);
  }
  int32_t fd() const { return fd_; }

 private:
  TN_SOCKET* s_;
  int32_t fd_ = -1;
  int32_t slot_ = -1;  // the entry in t_sends, or -1 when not tracked
};

// Around script code called while this thread's sends hold descriptors.
class HoldFence {
 public:
  HoldFence() : saved_(t_sends.fence) {
    t_sends.fence = t_sends.count;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
  }
  HoldFence(const HoldFence&) = delete;
  HoldFence& operator=(const HoldFence&) = delete;
  ~HoldFence() {
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    t_sends.fence = saved_;
  }

 private:
  uint32_t saved_;
};

int64_t LoseConnection(IpProto* p, TN_SOCKET* s) {
  const HoldFence fence;
  return p->methods->OnLostConnection(p, s);
}

void CallAgainHandler(IpProto* p) {
  const HoldFence fence;
  p->againCallback(p);
}

// One TLS write on the record's handle under its lock: the bytes, -1 when
// the library wrote nothing, -2 when the handle went away or the record
// closed while the lock was taken. On a TLS connection object a failure's
// code is read while the handle is surely still the record's, and left in
// the object and the record; errno stays the write's. without_waiting
// turns a descriptor in blocking mode to non-blocking for the write, and
// back before the lock is let go: a peer that takes nothing then makes the
// write answer at once instead of blocking everyone who needs the lock.
int64_t RecordTlsWrite(IpProto* p, TN_SOCKET* s, int32_t fd, const void* buffer, int64_t length,
                       bool without_waiting) {
  Ssl_ERR_clear_error();
  (void)BSpinLock(p, &s->bSpin, 1);
  if (s->ssl == nullptr || s->closed == 1) {
    BSpinUnlock(&s->bSpin);
    (void)LoseConnection(p, s);
    return -2;
  }
  int restore = -1;
  if (without_waiting) {
    const int flags = platform_get_status_flags(fd);
    if (flags >= 0 && (flags & PLATFORM_O_NONBLOCK) == 0 &&
        platform_set_status_flags(fd, flags | PLATFORM_O_NONBLOCK) == 0)
      restore = flags;
  }
  const int64_t n = Ssl_SSL_write(s->ssl, buffer, length);
  const int e = Errno();
  if (n <= 0 && p->useSsl == 1) {
    const int64_t error = Ssl_SSL_get_error(s->ssl, -1);
    NoteTlsError(p, error);
    s->sslError = error;
  }
  if (restore >= 0) (void)platform_set_status_flags(fd, restore);
  BSpinUnlock(&s->bSpin);
  *platform_errno_location() = e;
  return n <= 0 ? -1 : n;
}

int64_t OwnTlsWrite(IpProto* p, const void* buffer, int64_t length) {
  Ssl_ERR_clear_error();
  (void)BSpinLock(p, &p->bSpin, 1);
  // A Close on another thread may have given the session back meanwhile.
  const int64_t n = p->ssl != nullptr ? Ssl_SSL_write(p->ssl, buffer, length) : -1;
  BSpinUnlock(&p->bSpin);
  return n <= 0 ? -1 : n;
}

void BeforeRecordSend(TN_SOCKET* s) {
  if (void (*hook)(TN_SOCKET*) = g_VnSendHeldHook; hook != nullptr) hook(s);
}

constexpr uint64_t kHoldCountMask = 0xFFFFFFFFull;

}  // namespace

void (*volatile g_VnSendHeldHook)(TN_SOCKET*) = nullptr;

// The hold word keeps the number of holding sends in its low half and, in
// its high half, a descriptor whose close waits for them. A send counts
// itself before it reads the descriptor and a close takes the descriptor
// out of the record before it looks at the count, both in one total order:
// so either the send sees no descriptor, or the close sees the send.
int32_t HoldRecordFd(TN_SOCKET* s) {
  (void)__atomic_add_fetch(&s->sendHold, 1, __ATOMIC_SEQ_CST);
  const int64_t fd = __atomic_load_n(&s->fd, __ATOMIC_SEQ_CST);
  if (static_cast<int32_t>(fd) > 0) return static_cast<int32_t>(fd);
  ReleaseRecordFd(s);
  return -1;
}

void ReleaseRecordFd(TN_SOCKET* s) {
  uint64_t word = __atomic_sub_fetch(&s->sendHold, 1, __ATOMIC_SEQ_CST);
  while ((word & kHoldCountMask) == 0 && (word >> 32) != 0) {
    if (__atomic_compare_exchange_n(&s->sendHold, &word, uint64_t{0}, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
      (void)CloseSocketFd(static_cast<int64_t>(word >> 32));
      return;
    }
  }
}

void CloseRecordFd(TN_SOCKET* s, int64_t fd) {
  if (static_cast<int32_t>(fd) <= 0) return;
  uint64_t word = __atomic_load_n(&s->sendHold, __ATOMIC_SEQ_CST);
  bool shut = false;
  for (;;) {
    if ((word & kHoldCountMask) == 0) {
      (void)CloseSocketFd(fd);
      return;
    }
    if (!shut) {
      // The holding sends fail from now on, and a wait for room ends.
      (void)platform_shutdown(static_cast<int32_t>(fd), PLATFORM_SHUT_RDWR);
      shut = true;
      word = __atomic_load_n(&s->sendHold, __ATOMIC_SEQ_CST);
      continue;
    }
    const uint64_t deferred = word | (static_cast<uint64_t>(static_cast<uint32_t>(fd)) << 32);
    if (__atomic_compare_exchange_n(&s->sendHold, &word, deferred, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
      return;
  }
}

bool RecordFdHeld(const TN_SOCKET* s) { return __atomic_load_n(&s->sendHold, __ATOMIC_SEQ_CST) != 0; }

// Runs inside a signal handler, for a fault the engine resumes from: the
// sends it unwinds are the ones since the innermost fence.
uint64_t ReleaseFaultedSends() {
  uint64_t released = 0;
  while (t_sends.count > t_sends.fence) {
    TN_SOCKET* const s = t_sends.records[t_sends.count - 1];
    --t_sends.count;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    ReleaseRecordFd(s);
    ++released;
  }
  return released;
}

// A client that never reads would otherwise hold the sending thread, and
// with it the event loop and every other client, for as long as it stays
// connected.
int32_t g_VnSendStallMs = 60000;

uint64_t StaleIoCount() { return __atomic_load_n(&g_staleCount, __ATOMIC_SEQ_CST); }

void ResetStaleIo() {
  __atomic_store_n(&g_staleCount, uint64_t{0}, __ATOMIC_SEQ_CST);
  __atomic_store_n(&g_staleLastReport, int64_t{0}, __ATOMIC_SEQ_CST);
}

void CountStaleIo(const TN_SOCKET* s, const char* operation) {
  const uint64_t count = __atomic_add_fetch(&g_staleCount, 1, __ATOMIC_SEQ_CST);
  const int64_t now = GetTickMs();
  int64_t last = __atomic_load_n(&g_staleLastReport, __ATOMIC_SEQ_CST);
  if (now - last < 1000) return;
  if (!__atomic_compare_exchange_n(&g_staleLastReport, &last, now, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
    return;
  (void)platform_fprintf(platform_stderr,
                         "[VN-STALE] %lu I/O call(s) on closed sockets so far; last: %s sock=%p gen=%lu\n", count,
                         operation, static_cast<const void*>(s), s != nullptr ? s->gen : 0);
  (void)platform_fflush(platform_stderr);
}

int64_t AWrite(IpProto* p, TN_SOCKET* s, const void* buffer, int64_t* length) {
  if (IsStale(p, s)) {
    if (s != nullptr) CountStaleIo(s, "AWrite");
    return -2;
  }
  const int64_t size = *length;
  if (s == nullptr && vn_trace_level >= 3)
    (void)platform_fprintf(platform_stderr, "AWrite_DBG: wsocket=%d bSocketClosed=%d size=%lu this=%p\n",
                           static_cast<int>(p->wsocket), static_cast<int>(p->bSocketClosed), size,
                           static_cast<void*>(p));
  const SendHold hold(s);
  if (s != nullptr && hold.fd() <= 0) {
    CountStaleIo(s, "AWrite");
    return -2;
  }
  int64_t n;
  const Transfer t = ChooseTransfer(p, s);
  switch (t) {
    case Transfer::kRecordTls:
      BeforeRecordSend(s);
      n = RecordTlsWrite(p, s, hold.fd(), buffer, size, false);
      if (n == -2) return -2;
      break;
    case Transfer::kRecordTlsGone:
      CountStaleIo(s, "AWrite/F1");
      return -2;
    case Transfer::kOwnTls:
      n = OwnTlsWrite(p, buffer, size);
      break;
    case Transfer::kOwnPlain:
      n = platform_send(static_cast<int32_t>(p->wsocket), buffer, static_cast<uint64_t>(size), 0);
      break;
    case Transfer::kRecordPlain:
    default:
      if (s->closed == 1) {
        (void)platform_fprintf(platform_stderr, "IpProto::AWrite 2->OnLostConnection\n");
        (void)LoseConnection(p, s);
        return -2;
      }
      BeforeRecordSend(s);
      n = platform_send(hold.fd(), buffer, static_cast<uint64_t>(size), PLATFORM_MSG_NOSIGNAL);
      break;
  }
  if (n != -1) {
    if (s == nullptr && p->wsocket != 0) RearmClientFdIfRegistered(p->wsocket);
    return n;
  }
  const int e = Errno();
  if (t == Transfer::kRecordTls && p->useSsl == 1) {
    if (s->sslError == kTlsWantWrite) return -1;
    if ((s->sslError == 5 || s->sslError == 1) && e == PLATFORM_EAGAIN) return -1;
  } else if (e == PLATFORM_EAGAIN) {
    return -1;
  }
  (void)platform_fprintf(platform_stderr, "IpProto::AWrite->OnLostConnection: %d %d\n",
                         static_cast<int>(LastTlsError(p, s)), e);
  (void)LoseConnection(p, s);
  return -2;
}

int64_t WriteLL(IpProto* p, TN_SOCKET* s, const void* buffer, int64_t* length) {
  if (IsStale(p, s)) {
    if (s != nullptr) CountStaleIo(s, "WriteLL");
    return -1;
  }
  const SendHold hold(s);
  if (s != nullptr && hold.fd() <= 0) {
    CountStaleIo(s, "WriteLL");
    return -1;
  }
  int64_t remaining = *length;
  const char* position = static_cast<const char*>(buffer);
  int64_t last = 0;
  while (remaining != 0) {
    int64_t n;
    const Transfer t = ChooseTransfer(p, s);
    switch (t) {
      case Transfer::kRecordTls:
        BeforeRecordSend(s);
        n = RecordTlsWrite(p, s, hold.fd(), position, remaining, p->againCallback == nullptr);
        if (n == -2) return -2;
        break;
      case Transfer::kRecordTlsGone:
        CountStaleIo(s, "WriteLL/F1");
        return -2;
      case Transfer::kOwnTls:
        n = OwnTlsWrite(p, position, *length);
        break;
      case Transfer::kOwnPlain:
        n = platform_send(static_cast<int32_t>(p->wsocket), position, static_cast<uint64_t>(remaining), 0);
        break;
      case Transfer::kRecordPlain:
      default:
        if (__atomic_load_n(&s->closed, __ATOMIC_RELAXED) == 1) {
          (void)platform_fprintf(platform_stderr, "IpProto::WriteLL 2->OnLostConnection\n");
          (void)LoseConnection(p, s);
          return -1;
        }
        if (p->againCallback == nullptr) {
          // Each send takes what the peer's window holds, and the wait for
          // room is bounded: a peer that takes nothing for g_VnSendStallMs
          // loses the connection.
          const int32_t fd = hold.fd();
          BeforeRecordSend(s);
          n = platform_send(fd, position, static_cast<uint64_t>(remaining),
                            PLATFORM_MSG_NOSIGNAL | PLATFORM_MSG_DONTWAIT);
          if (n < 0 && Errno() == PLATFORM_EAGAIN) {
            if (platform_poll_events(fd, PLATFORM_POLLOUT, g_VnSendStallMs) != 0) continue;
            (void)platform_fprintf(platform_stderr,
                                   "IpProto::WriteLL->OnLostConnection: the peer took nothing for %d ms\n",
                                   static_cast<int>(g_VnSendStallMs));
            (void)LoseConnection(p, s);
            return -1;
          }
          break;
        }
        BeforeRecordSend(s);
        n = platform_send(hold.fd(), position, static_cast<uint64_t>(remaining), PLATFORM_MSG_NOSIGNAL);
        break;
    }
    if (n >= 0) {
      position += n;
      remaining -= n;
      last = n;
      continue;
    }
    const int e = Errno();
    bool again = false;
    if (t == Transfer::kRecordTls && p->useSsl == 1) {
      if (s->sslError == kTlsWantWrite && p->againCallback == nullptr) {
        // The library keeps the part of its record that did not go out and
        // is given the same bytes again once there is room. The wait for
        // room is bounded as a plain send's is, without the record's lock.
        // A send given up has left part of a record unsent: the session
        // is marked broken, so that no end of session is written after it.
        if (platform_poll_events(hold.fd(), PLATFORM_POLLOUT, g_VnSendStallMs) != 0) continue;
        (void)BSpinLock(p, &s->bSpin, 1);
        s->sslError = kTlsSyscall;
        BSpinUnlock(&s->bSpin);
        (void)platform_fprintf(platform_stderr,
                               "IpProto::WriteLL->OnLostConnection: the peer took nothing for %d ms\n",
                               static_cast<int>(g_VnSendStallMs));
        (void)LoseConnection(p, s);
        return -1;
      }
      if (s->sslError == kTlsWantWrite) continue;
      again = (s->sslError == 5 || s->sslError == 1) && e == PLATFORM_EAGAIN;
    } else {
      again = e == PLATFORM_EAGAIN || e == PLATFORM_EINTR;
    }
    if (again) {
      if (p->againCallback != nullptr) CallAgainHandler(p);
      continue;
    }
    (void)platform_fprintf(platform_stderr, "IpProto::WriteLL->OnLostConnection: %d %d\n",
                           static_cast<int>(LastTlsError(p, s)), e);
    (void)LoseConnection(p, s);
    return -1;
  }
  *length = last;
  NoteLastError(p, 0);
  return 0;
}

int64_t WriteSlot(IpProto* p, TN_SOCKET* s, const void* buffer, int64_t* length) {
  if (buffer == nullptr) return 0;
  return WriteLL(p, s, buffer, length);
}

}  // namespace zav::net
