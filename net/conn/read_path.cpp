// The receiving side: one guarded receive (plain or TLS, on the object's
// own socket or on a socket record) and the reads built on it: exact
// count, up to a delimiter text or byte, one receive with a readiness wait,
// and one receive without waiting.
#include <algorithm>
#include <cstring>

#include "crypto/crypto.h"
#include "net/detail/net_internal.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/sync.h"

namespace zav::net {

namespace {

int Errno() { return static_cast<int>(*platform_errno_location()); }

VnTimespec Now() {
  PlatformTimespec t{};
  platform_monotonic_now(&t);
  return {t.tv_sec, t.tv_nsec};
}

bool WouldBlock(const IpProto* p, const TN_SOCKET* s, int64_t r) {
  if (r == -2) return true;
  const int64_t error = LastTlsError(p, s);
  if (p->useSsl == 1) return error == 2 || ((error == 5 || error == 0) && Errno() == PLATFORM_EAGAIN);
  return Errno() == PLATFORM_EAGAIN;
}

bool NoWait(const IpProto* p, const TN_SOCKET* s) {
  return p->noWaitMode == 1 || (s != nullptr && s->noWait == 1);
}

// The longest single wait of a read that would block. The read looks at
// its record again after each one, so that a record another thread has
// closed meanwhile (its descriptor gone from under the wait) ends the read
// within this time.
constexpr int64_t kReadWaitSliceMs = 100;

// A read's own time-out, counted from start: when it has passed, the
// bytes read so far are the length and the error is a would-block.
bool ReadTimedOut(IpProto* p, int64_t start, int64_t total, int64_t* length) {
  if (p->recvTimeoutMs <= 0 || GetMonotonicMs() - start < p->recvTimeoutMs) return false;
  *length = total;
  NoteLastError(p, PLATFORM_EAGAIN);
  return true;
}

// A receive result r (errno e) that ends a count or delimiter read with
// what it has: the stream's end in mode 0, or nothing to read in mode 1
// when the connection or the record asks for no waiting.
bool EndsWithNothingWaiting(const IpProto* p, const TN_SOCKET* s, int64_t r, int e) {
  return (r == 0 && p->mode == 0) ||
         (r == -1 && p->mode == 1 && (e == PLATFORM_EAGAIN || e == 0) && NoWait(p, s));
}

// A read that would block waits here instead of retrying at once: in poll
// on the descriptor it reads, until that can make progress (input, or
// room to write when the TLS library must write first), the read's own
// time-out is reached, or one slice has passed. The limits of the reads
// stay what they were; the wait only keeps a core from spinning while a
// peer holds back the rest of what was asked for.
void WaitForProgress(const IpProto* p, TN_SOCKET* s, int64_t start) {
  const int64_t fd = s != nullptr ? __atomic_load_n(&s->fd, __ATOMIC_ACQUIRE) : p->wsocket;
  if (static_cast<int32_t>(fd) <= 0) return;
  int64_t limit = kReadWaitSliceMs;
  if (p->recvTimeoutMs > 0) {
    const int64_t left = p->recvTimeoutMs - (GetMonotonicMs() - start);
    if (left < limit) limit = left > 0 ? left : 0;
  }
  const bool tls = s != nullptr ? s->ssl != nullptr : (p->useSsl == 1 && p->ssl != nullptr);
  const int16_t events = tls && LastTlsError(p, s) == 3 ? PLATFORM_POLLOUT : PLATFORM_POLLIN;
  (void)platform_poll_events(static_cast<int32_t>(fd), events, static_cast<int32_t>(limit));
}

// The record's TLS receive under its lock, with the drain of what the
// library already holds.
int64_t RecordTlsRecv(IpProto* p, TN_SOCKET* s, char* buffer, int64_t length) {
  Ssl_ERR_clear_error();
  (void)BSpinLock(p, &s->bSpin, 1);
  if (s->ssl == nullptr || s->closed == 1) {
    s->closed = 1;
    BSpinUnlock(&s->bSpin);
    return -5;
  }
  int64_t n = Ssl_SSL_read(s->ssl, buffer, length);
  if (static_cast<int32_t>(n) < 1) {
    const int64_t error = Ssl_SSL_get_error(s->ssl, n);
    NoteTlsError(p, error);
    s->sslError = error;
    if (error == 2 || error == 3) {
      BSpinUnlock(&s->bSpin);
      return -2;
    }
    if (error == 1) PrintTlsErrors();
    s->closed = 1;
    BSpinUnlock(&s->bSpin);
    return -5;
  }
  while (n < length && Ssl_SSL_pending(s->ssl) > 0) {
    Ssl_ERR_clear_error();
    const int64_t more = Ssl_SSL_read(s->ssl, buffer + n, length - n);
    if (more < 1) break;
    n += more;
  }
  if (p->activityLoop != nullptr) StampSocketActivity(p->activityLoop, s);
  BSpinUnlock(&s->bSpin);
  return n;
}

int64_t OwnTlsRecv(IpProto* p, char* buffer, int64_t length) {
  Ssl_ERR_clear_error();
  (void)BSpinLock(p, &p->bSpin, 1);
  if (p->ssl == nullptr) {  // given back by a Close on another thread
    BSpinUnlock(&p->bSpin);
    p->bSocketClosed = 1;
    return -5;
  }
  const int64_t n = Ssl_SSL_read(p->ssl, buffer, length);
  if (n < 0) {
    p->sslError = Ssl_SSL_get_error(p->ssl, n);
    if (p->sslError == 1) PrintTlsErrors();
  }
  BSpinUnlock(&p->bSpin);
  return n;
}

int64_t RecvBody(IpProto* p, TN_SOCKET* s, char* buffer, int64_t length) {
  if (s == nullptr && p->bSocketClosed == 1) return -5;
  int64_t fd = p->wsocket;
  if (s != nullptr) {
    fd = __atomic_load_n(&s->fd, __ATOMIC_ACQUIRE);
    if (s->closed == 1 || static_cast<int32_t>(fd) <= 0) {
      CountStaleIo(s, "Recv");
      return -5;
    }
    if (s->ssl != nullptr) return RecordTlsRecv(p, s, buffer, length);
    if (p->useSsl == 1) {
      CountStaleIo(s, "Recv/F1");
      return -5;
    }
  } else if (p->useSsl == 1 && p->ssl != nullptr) {
    return OwnTlsRecv(p, buffer, length);
  }
  *platform_errno_location() = 0;
  const int64_t n = platform_recv(static_cast<int32_t>(fd), buffer, static_cast<uint64_t>(length), 0);
  if (n != 0) return n;
  if (s != nullptr) {
    s->closed = 1;
  } else {
    p->bSocketClosed = 1;
  }
  return -5;
}

void LostLine(IpProto* p, TN_SOCKET* s) {
  const int e = Errno();
  const auto thread = static_cast<uint32_t>(platform_pthread_self());
  if (s == nullptr) {
    (void)VnTrace("IpProto::Recad 4->OnLostConnection, errno %d, socket(wsocket): %d, thread; %x\n", e,
                  static_cast<int>(p->wsocket), thread);
  } else {
    (void)platform_fprintf(platform_stderr, "IpProto::Recad 4->OnLostConnection, errno %d, sock: %d, thread; %x\n",
                           e, static_cast<int>(s->fd), thread);
  }
}

}  // namespace

void PrintTlsErrors() {
  char text[256];
  for (uint64_t e = Ssl_ERR_get_error(); e != 0; e = Ssl_ERR_get_error()) {
    Ssl_ERR_error_string_n(e, text, sizeof text);
    (void)platform_fprintf(platform_stderr, "%s\n", text);
  }
}

// The guard's jump lands here with the signal number; this frame owns no
// resources, so the jump crosses none.
int64_t Recv(IpProto* p, TN_SOCKET* s, void* buffer, int64_t length, int64_t) {
  if (s != nullptr) s->lastActivityMs = GetTickMs();
  InstallReceiveFaultGuard();
  ReadGuard* g = ThreadReadGuard();
  g->inRead = 1;
  if (platform_sigsetjmp(&g->jump, 1) != 0) {
    g->inRead = 0;
    if (s != nullptr) s->closed = 1;
    return -5;
  }
  const int64_t n = RecvBody(p, s, static_cast<char*>(buffer), length);
  g->inRead = 0;
  return n;
}

void SetNoWaitMode(IpProto* p, int64_t on) { p->noWaitMode = static_cast<int32_t>(on); }

int64_t ReadExact(IpProto* p, TN_SOCKET* s, void* buffer, int64_t* length) {
  const int64_t start = GetMonotonicMs();
  const int64_t wanted = *length;
  if (wanted == 0) return 0;
  *length = 0;
  int64_t total = 0;
  VnTimespec last_data = Now();
  for (;;) {
    const int64_t r = Recv(p, s, static_cast<char*>(buffer) + total, wanted - total, 0);
    if (r == -5) return -5;
    const int e = Errno();
    if (EndsWithNothingWaiting(p, s, r, e)) {
      *length = total;
      NoteLastError(p, 0);
      return 0;
    }
    if (r == 0 && p->mode == 1) {
      const VnTimespec now = Now();
      if (TimespecDiffSeconds(&now, &last_data) < 5.0) {
        (void)p->methods->CloseSocket(p, s);
        return -1;
      }
    }
    if (r == 0) {
      // A TLS stream that ended long after its last data, or in a mode the
      // reads do not know: ended as a lost connection instead of spinning.
      *length = total;
      (void)p->methods->OnLostConnection(p, s);
      return -1;
    }
    if (r < 0 && WouldBlock(p, s, r)) {
      if (p->againCallback != nullptr) p->againCallback(p);
      if (ReadTimedOut(p, start, total, length)) return -4;
      const VnTimespec now = Now();
      if (TimespecDiffSeconds(&now, &last_data) < 5.0 || p->keepWaiting == 1) {
        WaitForProgress(p, s, start);
        continue;
      }
    } else if (r < 0 && Errno() == PLATFORM_EINTR) {
      continue;
    }
    if (r < 0) {
      (void)platform_fprintf(platform_stderr, "IpProto::Read->OnLostConnection, error: %d\n", Errno());
      (void)p->methods->OnLostConnection(p, s);
      return -1;
    }
    last_data = Now();
    total += r;
    if (total >= wanted) {
      *length = total;
      NoteLastError(p, 0);
      return 0;
    }
  }
}

int64_t ReadDelimited(IpProto* p, TN_SOCKET* s, char* buffer, int64_t* length, const char* delimiter) {
  const int64_t start = GetMonotonicMs();
  if (length == nullptr || *length < 2) return 0;
  int64_t room = *length - 1;
  *length = 0;
  int64_t total = 0;
  for (;;) {
    const int64_t r = Recv(p, s, buffer + total, room, 0);
    if (r == -5) return -5;
    const int e = Errno();
    if (EndsWithNothingWaiting(p, s, r, e)) {
      *length = total;
      NoteLastError(p, 0);
      return 0;
    }
    if (r == 0) {
      if (total == 0) return -3;
      // Data came before the TLS stream ended: what arrived is the result.
      *length = total;
      return 1;
    }
    if (r < 0 && WouldBlock(p, s, r)) {
      if (p->againCallback != nullptr) p->againCallback(p);
      if (ReadTimedOut(p, start, total, length)) return -4;
      WaitForProgress(p, s, start);
      continue;
    }
    if (r < 0 && e == PLATFORM_EINTR) continue;
    if (r < 0) {
      LostLine(p, s);
      (void)p->methods->OnLostConnection(p, s);
      return -1;
    }
    buffer[total + r] = 0;
    // The delimiter may have begun in the bytes an earlier receive brought:
    // the search starts that many bytes back, less one, or at the start.
    // It runs over every byte received: a zero byte in the peer's data
    // hides nothing after it.
    const auto delimiterLength = static_cast<int64_t>(std::strlen(delimiter));
    const int64_t reach = std::max<int64_t>(delimiterLength - 1, 0);
    const char* from = buffer + (total > reach ? total - reach : 0);
    const char* end = buffer + total + r;
    if (std::search(from, end, delimiter, delimiter + delimiterLength) != end) {
      NoteLastError(p, 0);
      *length = total + r;
      return 0;
    }
    total += r;
    room -= r;
    if (room <= 0) {
      *length = total;
      return 1;
    }
  }
}

int64_t ReadDelimitedByte(IpProto* p, TN_SOCKET* s, char* buffer, int64_t* length, int32_t delimiter) {
  const int64_t start = GetMonotonicMs();
  if (length == nullptr || *length < 2) return 0;
  int64_t room = *length - 1;
  *length = 0;
  int64_t total = 0;
  const bool record_tls = s != nullptr && s->ssl != nullptr && p->useSsl == 1;
  for (;;) {
    const int64_t r = Recv(p, s, buffer + total, room, 0);
    if (r == -5) return -5;
    const int e = Errno();
    if (r == -1 && p->mode == 1 && e == PLATFORM_EAGAIN && NoWait(p, s)) {
      *length = total;
      NoteLastError(p, 0);
      return 0;
    }
    if (r < 0) {
      bool block = r == -2;
      bool call_back = r == -2;
      if (record_tls) {
        if (s->sslError == 2) block = true;
        if (s->sslError == 5 && e == PLATFORM_EAGAIN) block = call_back = true;
      } else if (e == PLATFORM_EAGAIN) {
        block = call_back = true;
      }
      if (!block && e == PLATFORM_EINTR) continue;
      if (!block) {
        (void)platform_fprintf(platform_stderr, "IpProto::Read 2->OnLostConnection\n");
        (void)p->methods->OnLostConnection(p, s);
        return -1;
      }
      if (call_back && p->againCallback != nullptr) p->againCallback(p);
      if (ReadTimedOut(p, start, total, length)) return -4;
      WaitForProgress(p, s, start);
      continue;
    }
    buffer[total + r] = 0;
    if (r > 0 && std::strchr(buffer + total, delimiter) != nullptr) {
      NoteLastError(p, 0);
      *length = total + r;
      return 0;
    }
    if (r == 0 && total == 0 && p->mode != 0) return -3;
    total += r;
    room -= r;
    if (room <= 0 || r == 0) {
      *length = total;
      return 1;
    }
  }
}

int64_t RecvHL(IpProto* p, TN_SOCKET* s, void* buffer, int64_t* length) {
  const int64_t size = *length;
  *length = 0;
  if (size == 0) return 0;
  for (;;) {
    const int64_t r = Recv(p, s, buffer, size, 0);
    if (r == -5) {
      NoteLastError(p, -5);
      return -1;
    }
    if (r == 0) {
      (void)p->methods->OnLostConnection(p, s);
      (void)platform_fprintf(platform_stderr, "IpProto::RecvHL->OnLostConnection\n");
      return -1;
    }
    if (r > 0) {
      *length = r;
      NoteLastError(p, 0);
      return 0;
    }
    void* tls = s != nullptr ? s->ssl : p->ssl;
    const int e = Errno();
    bool wait = r == -2;
    if (!wait && tls == nullptr && e == PLATFORM_EAGAIN) {
      if (p->againCallback != nullptr) p->againCallback(p);
      wait = true;
    } else if (!wait && tls != nullptr && LastTlsError(p, s) == 2) {
      wait = true;
    } else if (!wait && tls != nullptr && LastTlsError(p, s) == 5 && e == PLATFORM_EAGAIN) {
      if (p->againCallback != nullptr) p->againCallback(p);
      wait = true;
    }
    if (!wait && e == PLATFORM_EINTR) continue;
    if (!wait) {
      (void)platform_fprintf(platform_stderr, "IpProto::RecvHL->OnLostConnection\n");
      (void)p->methods->OnLostConnection(p, s);
      return -1;
    }
    if (tls == nullptr || Ssl_SSL_pending(tls) <= 0) {
      const int32_t fd = static_cast<int32_t>(s != nullptr ? s->fd : p->wsocket);
      int32_t limit = 30000;
      if (fd > 0) {
        PlatformTimeval tv{};
        uint32_t len = sizeof tv;
        if (platform_getsockopt(fd, PLATFORM_SOL_SOCKET, PLATFORM_SO_RCVTIMEO, &tv, &len) == 0 &&
            (tv.seconds != 0 || tv.microseconds != 0))
          limit = static_cast<int32_t>(tv.seconds * 1000 + tv.microseconds / 1000);
      }
      const int polled = fd > 0 ? platform_poll_input(fd, limit) : -1;
      if (polled == 0) {
        NoteLastError(p, PLATFORM_EAGAIN);
        return -1;
      }
      if (polled < 0 && Errno() != PLATFORM_EINTR) {
        (void)platform_fprintf(platform_stderr, "IpProto::RecvHL->OnLostConnection (poll)\n");
        (void)p->methods->OnLostConnection(p, s);
        return -1;
      }
    }
  }
}

int64_t AReceive(IpProto* p, TN_SOCKET* s, void* buffer, int64_t* length) {
  if (*length == 0) return 0;
  NoteTlsError(p, 0);
  if ((s != nullptr && s->closed != 0) || p->bSocketClosed != 0) {
    *length = 0;
    return -5;
  }
  const int64_t n = Recv(p, s, buffer, *length, 1);
  ClearReceiveGuard();
  const int64_t code = LastTlsError(p, s);
  const int e = Errno();
  if (n == -5) return -5;
  if (n == -2) return -2;
  if (n != -1) {
    if (p->activityLoop != nullptr && s != nullptr) StampSocketActivity(p->activityLoop, s);
    *length = n;
    return 0;
  }
  bool retry;
  if (p->useSsl == 1) {
    retry = code == 2 || code == 3 || ((code == 5 || code == 0) && (e == PLATFORM_EAGAIN || e == 0));
    if (!retry)
      (void)platform_fprintf(platform_stderr, "(%llx) %d %d ssl_error: %d errno: %d\n",
                             static_cast<unsigned long long>(reinterpret_cast<uint64_t>(s)), 0, 0,
                             static_cast<int>(code), e);
  } else {
    retry = e == PLATFORM_EAGAIN;
  }
  return retry ? -2 : -1;
}

}  // namespace zav::net
