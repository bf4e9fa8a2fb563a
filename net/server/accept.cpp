// The built-in event task of the server loop: the accept of new
// connections with the per-source rate window, and the claim of a
// connection's record before its data or hang-up hook runs.
#include <cstring>

#include "crypto/crypto.h"
#include "net/detail/net_internal.h"
#include "net/detail/server_internal.h"
#include "platform/files.h"
#include "platform/processes/process_services.h"
#include "platform/threads.h"
#include "platform/base/large_data.h"

namespace zav::net {

int64_t accept_window_start[256] ZAV_LARGE_ZEROED = {};
// Connections counted in the bucket's current window, including those refused over the limit.
int64_t accept_window_count[256] ZAV_LARGE_ZEROED = {};

namespace {

int Errno() { return static_cast<int>(*platform_errno_location()); }

// Sources 10.1.x.x and 11.0.x.x both fall in bucket 11 and share one limit. Addresses other than
// IPv4 all use bucket 0, together with IPv4 sources whose first two octets are equal.
uint32_t SourceBucket(const uint8_t* address) {
  const auto* a = reinterpret_cast<const PlatformInetAddr*>(address);
  if (a->family != PLATFORM_AF_INET) return 0;
  const auto* octets = reinterpret_cast<const uint8_t*>(&a->address);
  return static_cast<uint32_t>(octets[0] ^ octets[1]);
}

void RearmBufferedTls(EpollSocket* loop, TN_SOCKET* s) {
  (void)BSpinLock(s->proto, &s->bSpin, 1);
  // The flags, the pending count and the descriptor are all read within one hold of bSpin.
  if (s->closed == 0 && s->released == 0 && Ssl_SSL_pending(s->ssl) > 0) {
    EpollEventRecord ev{PLATFORM_EPOLLIN | PLATFORM_EPOLLRDHUP, 0, reinterpret_cast<uint64_t>(s)};
    (void)platform_epoll_ctl(static_cast<int>(loop->efd), PLATFORM_EPOLL_CTL_MOD, static_cast<int>(s->fd), &ev);
  }
  BSpinUnlock(&s->bSpin);
}

// One listen event less owed to the loop; never below none, so a round
// that was not counted in leaves the count as it is.
void TakeBackPendingAccept(EpollSocket* loop) {
  int32_t owed = __atomic_load_n(&loop->pending_accepts, __ATOMIC_ACQUIRE);
  // A failed exchange reloads owed, so the test against 0 is made afresh: of two takers of a count
  // of 1, one stores 0 and the other then stops.
  while (owed > 0 && !__atomic_compare_exchange_n(&loop->pending_accepts, &owed, owed - 1, false,
                                                  __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
  }
}

}  // namespace

int64_t BufferedTlsBytes(TN_SOCKET* s) {
  // Taking the lock needs proto, so this test comes before it; ssl is tested again under the lock
  // because the session may have gone in between.
  if (s->ssl == nullptr || s->proto == nullptr) return 0;
  (void)BSpinLock(s->proto, &s->bSpin, 1);
  const int64_t n = s->closed == 0 && s->released == 0 && s->ssl != nullptr ? Ssl_SSL_pending(s->ssl) : 0;
  BSpinUnlock(&s->bSpin);
  return n > 0 ? n : 0;
}

int64_t AcceptOne(EpollSocket* loop, TN_SOCKET* listen_record, int64_t wait_fd, TN_SOCKET** out) {
  // The reserve has to be opened before descriptors run out; once that was tried, further calls
  // return at once.
  EmfileReserveInit();
  uint8_t address[128] = {};
  uint32_t length = sizeof address;
  const int fd = platform_accept4(static_cast<int>(listen_record->fd), address, &length, PLATFORM_EFD_NONBLOCK | PLATFORM_EPOLL_CLOEXEC);
  if (fd < 0) {
    const int e = Errno();
    if (e == PLATFORM_EAGAIN) return 1;
    // The shortage may have shed waiting connections, but none was accepted for the caller, so
    // this counts as no connection.
    if (e == PLATFORM_EMFILE || e == PLATFORM_ENFILE) {
      EmfileShed(listen_record->fd, e);
      return 1;
    }
    platform_perror("accept");
    return 2;
  }
  EmfileAcceptOk();
  const uint32_t b = SourceBucket(address);
  const int64_t now = GetTickMs();
  // The window starts at its first connection and does not slide: within 2000 ms 100 connections
  // pass and the 101st is closed. The unsigned cast makes a clock reading before the start look
  // huge, which opens a new window.
  if (static_cast<uint64_t>(now - accept_window_start[b]) <= 2000) {
    if (++accept_window_count[b] > 100) {
      (void)CloseSocketFd(fd);
      return 1;
    }
  } else {
    accept_window_start[b] = now;
    accept_window_count[b] = 1;
  }
  TN_SOCKET* s = GetPooledSocket(loop);
  if (s == nullptr) {
    (void)CloseSocketFd(fd);
    return 2;
  }
  // A pooled record can still hold an earlier connection's values, so these are reset before the
  // TLS set-up works on it.
  s->extType = 0;
  s->closed = 0;
  s->releasePending = 0;
  s->readCount = 0;
  s->busyHits = 0;
  s->packetBuf = nullptr;
  s->recordMode = 0;
  s->peerText = nullptr;
  s->io0 = 0;
  s->userValue = 0;
  s->bufferFlag = 0;
  s->proto = listen_record->proto;
  s->fd = fd;
  *out = s;
  // The handshake runs before the descriptor joins epoll, so its bytes raise no events in the
  // loop.
  if (s->proto != nullptr && s->proto->useSsl == 1) {
    const int64_t r = SslAcceptWithTimeout(loop, s);
    if (r != 0) {
      (void)ReleasePooledSocket(loop, s);
      return r;
    }
  }
  // The data word is the record's address, which HandleEvent casts back to reach the connection.
  EpollEventRecord ev{PLATFORM_EPOLLIN | PLATFORM_EPOLLRDHUP, 0, reinterpret_cast<uint64_t>(s)};
  (void)platform_epoll_ctl(static_cast<int>(wait_fd), PLATFORM_EPOLL_CTL_ADD, fd, &ev);
  s->state = 0;
  s->lastActivityMs = GetTickMs();
  s->released = 0;
  s->closed = 0;
  s->extType = 0;
  // A leftover 1 in the first word would make DispatchOnData call an earlier connection's object
  // instead of OnAccept.
  std::memset(s->callbackData, 0, sizeof s->callbackData);
  return 0;
}

int64_t EventTaskEntry(EventTask* task) { return RunEventTask(task->owner, task); }

int64_t RunEventTask(EpollSocket* loop, EventTask* task) {
  TN_SOCKET* s = task->target;
  if (task->kind == 2) {
    const int64_t start = GetTickMs();
    TN_SOCKET* accepted = nullptr;
    for (int tries = 0; tries < 10; ++tries) {
      const int64_t r = AcceptOne(loop, task->target, task->wait_fd, &accepted);
      if (r == 0) break;
      // AcceptOne sets the pointer before the handshake, so after a failed one it names a record
      // already given back to the pool.
      accepted = nullptr;
      if (r == 1 && GetTickMs() - start > 500) break;
      // No listen event is owed any more, so further tries are pointless and there is no count to
      // take back.
      if (__atomic_load_n(&loop->pending_accepts, __ATOMIC_ACQUIRE) == 0) {
        task->target->state = 0;
        return 0;
      }
      SleepMs(1);
    }
    // The listen event is used up whether or not a connection came of it:
    // a round that took nothing (an empty backlog, a full descriptor table,
    // a refused source, a failed handshake) takes its count back as well.
    TakeBackPendingAccept(loop);
    if (accepted == nullptr || loop->on_accept == nullptr) {
      task->target->state = 0;
      return 0;
    }
    s = accepted;
  }
  bool claimed = false;
  // State changes from 0 to 1 under the pool lock, so one task at a time owns the record. Data
  // that finds it owned is dropped, while a hang-up retries up to 1000 times for the owner to
  // finish.
  for (int tries = 0; tries < 1000 && !claimed; ++tries) {
    (void)PoolLock(loop);
    const uint64_t state = s->state;
    // State 3 marks a permanent record, whose data is served without a claim. HandleEvent sets
    // state to 0 before a hang-up task, which is how that task gets past this branch.
    if (state == 3) {
      (void)PoolUnlock(loop);
      if (s->closed == 0 && task->kind == 0 && loop->on_data != nullptr) (void)loop->on_data(s, task->arg);
      return 0;
    }
    if ((state == 2 || state == 1) && task->kind != 1) {
      (void)PoolUnlock(loop);
      return 0;
    }
    if (state == 0) {
      s->state = 1;
      (void)PoolUnlock(loop);
      claimed = true;
      break;
    }
    if (s->callbackData[0] == 1) {
      (void)PoolUnlock(loop);
      return 0;
    }
    (void)platform_usleep(50);
    (void)PoolUnlock(loop);
  }
  if (!claimed) return 0;
  if (task->kind == 2) {
    (void)loop->on_accept(s);
    s->state = 0;
  } else if (task->kind == 0) {
    if (s->closed == 0) {
      if (loop->on_data != nullptr) (void)loop->on_data(s, task->arg);
      if (s->permanent != 0 && s->closed == 0 && s->ssl != nullptr && s->proto != nullptr) RearmBufferedTls(loop, s);
    }
    // The handler may have made the record permanent while it ran, so the flag is read after the
    // call.
    if (s->permanent != 0) {
      s->state = 3;
    } else if (s->state != 3) {
      s->state = 0;
    }
  } else {
    // State 2 turns later data tasks away, and clearing the object word leaves later dispatches no
    // script object to call.
    s->state = 2;
    s->closed = 1;
    __atomic_store_n(&s->callbackData[1], 0, __ATOMIC_RELEASE);
    // The empty hold is deliberate: it waits until a current holder of bSpin has left before
    // on_close runs. Whoever locks afterwards can see closed set, as RearmBufferedTls checks.
    if (s->ssl != nullptr && s->proto != nullptr) {
      (void)BSpinLock(s->proto, &s->bSpin, 1);
      BSpinUnlock(&s->bSpin);
    }
    if (loop->on_close != nullptr) (void)loop->on_close(s, task->arg);
    FreeSocketPacketBuffer(s);
    // Set last, once the close hook has returned and the packet buffer is freed.
    s->releasePending = 1;
  }
  return 0;
}

}  // namespace zav::net
