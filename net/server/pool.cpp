// The socket-record pool: hand-out past the reuse quarantine (early reuse
// only at the soft maximum), release of connection records and of
// client-descriptor records, the two settings and the small record
// operations.
#include <cstring>

#include "crypto/crypto.h"
#include "net/detail/net_internal.h"
#include "net/server.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/processes/process_services.h"
#include "platform/signals.h"

namespace zav::net {

uint64_t pool_allocated = 0;
uint64_t pool_early_reuses = 0;
int64_t pool_early_report_ms = 0;

namespace {

// The settings, read at their first use by whichever thread comes first:
// each word is loaded and stored whole (every thread reads the same value).
uint64_t reuse_quarantine_ms = 0;
uint64_t pool_softmax = 0;

uint64_t SettingOnce(uint64_t* word, const char* name, uint64_t fallback, uint64_t minimum);

uint64_t ReadSetting(const char* name, uint64_t fallback, uint64_t minimum) {
  uint64_t value = fallback;
  const char* text = platform_getenv(name);
  if (text != nullptr && text[0] >= '0' && text[0] <= '9') {
    value = 0;
    for (const char* c = text; *c >= '0' && *c <= '9'; ++c) value = value * 10 + static_cast<uint64_t>(*c - '0');
  }
  return value < minimum ? minimum : value;
}

void Append(TN_SOCKET** head, TN_SOCKET** tail, TN_SOCKET* s) {
  s->next = nullptr;
  s->prev = *tail;
  if (*tail != nullptr) {
    (*tail)->next = s;
  } else {
    *head = s;
  }
  *tail = s;
}

void FreeTlsUnderLock(TN_SOCKET* s) {
  (void)BSpinLock(s->proto, &s->bSpin, 1);
  Ssl_SSL_free(s->ssl);
  s->ssl = nullptr;
  BSpinUnlock(&s->bSpin);
}

// A reused record: a stale spin word is reported and reset; the last
// connection's packet buffer is freed (only the built-in hang-up task frees
// it at the close, and the other ways a connection ends leave it on the
// record); a record with a TLS object loses it and is cleared but for its
// list links, permanence and generation.
void PrepareReused(TN_SOCKET* s) {
  const uint64_t spin = __atomic_load_n(&s->bSpin, __ATOMIC_SEQ_CST);
  if (spin != 0) {
    (void)platform_fprintf(platform_stderr, "[VNET] stale bSpin (owner tid %d) on socket reuse sock=%p: reset\n",
                           static_cast<int>(static_cast<uint32_t>(spin)), static_cast<void*>(s));
    BSpinUnlock(&s->bSpin);
  }
  FreeSocketPacketBuffer(s);
  if (s->ssl == nullptr) return;
  FreeTlsUnderLock(s);
  TN_SOCKET* const prev = s->prev;
  TN_SOCKET* const next = s->next;
  const uint64_t permanent = s->permanent;
  const uint64_t gen = s->gen;
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->prev = prev;
  s->next = next;
  s->permanent = permanent;
  s->gen = gen;
  s->tag = kSocketTag;
}

void ReportEarlyReuse(int64_t now, uint64_t n) {
  int64_t last = __atomic_load_n(&pool_early_report_ms, __ATOMIC_ACQUIRE);
  if (static_cast<uint64_t>(now - last) < 60000) return;
  if (!__atomic_compare_exchange_n(&pool_early_report_ms, &last, now, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return;
  (void)platform_fprintf(platform_stderr,
                         "[VN-POOL] %lu early reuse(s) inside the quarantine (pool %lu at the soft max %lu)\n", n,
                         __atomic_load_n(&pool_allocated, __ATOMIC_ACQUIRE), PoolSoftMax());
  (void)platform_fflush(platform_stderr);
}

}  // namespace

namespace {

uint64_t SettingOnce(uint64_t* word, const char* name, uint64_t fallback, uint64_t minimum) {
  uint64_t value = __atomic_load_n(word, __ATOMIC_RELAXED);
  if (value == 0) {
    value = ReadSetting(name, fallback, minimum);
    __atomic_store_n(word, value, __ATOMIC_RELAXED);
  }
  return value;
}

}  // namespace

uint64_t ReuseQuarantineMs() { return SettingOnce(&reuse_quarantine_ms, "VN_REUSE_QUARANTINE_MS", 30000, 2000); }

uint64_t PoolSoftMax() { return SettingOnce(&pool_softmax, "VN_POOL_SOFTMAX", 16384, 64); }

void ResetPoolSettings() {
  __atomic_store_n(&reuse_quarantine_ms, uint64_t{0}, __ATOMIC_RELAXED);
  __atomic_store_n(&pool_softmax, uint64_t{0}, __ATOMIC_RELAXED);
}

int PoolLock(EpollSocket* loop) { return platform_pthread_mutex_lock(&loop->pool_lock); }
int PoolUnlock(EpollSocket* loop) { return platform_pthread_mutex_unlock(&loop->pool_lock); }

TN_SOCKET* GetPooledSocket(EpollSocket* loop) {
  (void)PoolLock(loop);
  TN_SOCKET* s = loop->always_permanent == 1 ? loop->perm_head : loop->pool_head;
  (void)PoolUnlock(loop);
  const int64_t now = GetTickMs();
  const uint64_t quarantine = ReuseQuarantineMs();
  TN_SOCKET* taken = nullptr;
  TN_SOCKET* candidate = nullptr;
  while (s != nullptr) {
    (void)PoolLock(loop);
    // A record whose old descriptor a send still holds waits: its hold word
    // belongs to that descriptor until the send ends.
    if (s->released != 0 && static_cast<uint64_t>(now - s->lastActivityMs) > quarantine && !RecordFdHeld(s)) {
      s->released = 0;
      (void)PoolUnlock(loop);
      taken = s;
      break;
    }
    if (s->released != 0 && !RecordFdHeld(s) &&
        (candidate == nullptr || s->lastActivityMs - candidate->lastActivityMs < 0))
      candidate = s;
    (void)PoolUnlock(loop);
    s = s->next;
  }
  if (taken == nullptr && candidate != nullptr &&
      __atomic_load_n(&pool_allocated, __ATOMIC_ACQUIRE) >= PoolSoftMax()) {
    (void)PoolLock(loop);
    if (candidate->released != 0 && !RecordFdHeld(candidate)) {
      candidate->released = 0;
      taken = candidate;
    }
    (void)PoolUnlock(loop);
    if (taken != nullptr) ReportEarlyReuse(now, __atomic_add_fetch(&pool_early_reuses, 1, __ATOMIC_ACQ_REL));
  }
  const bool fresh = taken == nullptr;
  if (fresh) {
    taken = NewSocketRecord();
    if (taken == nullptr) return nullptr;
    const uint64_t n = __atomic_add_fetch(&pool_allocated, 1, __ATOMIC_ACQ_REL);
    if (n % 1024 == 0) {
      (void)platform_fprintf(platform_stderr, "[VN-POOL] %lu TN_SOCKETs allocated\n", n);
      (void)platform_fflush(platform_stderr);
    }
  } else {
    PrepareReused(taken);
  }
  taken->lastActivityMs = GetTickMs();
  taken->closed = 0;
  taken->releasePending = 0;
  taken->state = 1;
  // The last connection's TLS error is not the new one's: a stale fatal
  // code would keep its close from ending its session.
  taken->sslError = 0;
  if (fresh) {
    (void)PoolLock(loop);
    if (loop->always_permanent == 1) {
      taken->permanent = 1;
      Append(&loop->perm_head, &loop->perm_tail, taken);
    } else {
      Append(&loop->pool_head, &loop->pool_tail, taken);
    }
    (void)PoolUnlock(loop);
  }
  if (__atomic_add_fetch(&taken->gen, 1, __ATOMIC_ACQ_REL) == 0) (void)__atomic_add_fetch(&taken->gen, 1, __ATOMIC_ACQ_REL);
  return taken;
}

// The session leaves the record under its bSpin lock, which a reader on
// the connection holds while it uses the session.
void FreeSocketTls(TN_SOCKET* s) {
  void* tls = nullptr;
  if (s->ssl != nullptr && s->proto != nullptr) {
    (void)BSpinLock(s->proto, &s->bSpin, 1);
    tls = __atomic_exchange_n(&s->ssl, nullptr, __ATOMIC_ACQ_REL);
    BSpinUnlock(&s->bSpin);
  } else {
    tls = __atomic_exchange_n(&s->ssl, nullptr, __ATOMIC_ACQ_REL);
  }
  if (tls != nullptr) Ssl_SSL_free(tls);
}

namespace {
uint32_t thread_road_lock = 0;
TN_SOCKET* thread_road_kept[kThreadRoadKept] = {};
uint64_t thread_road_next = 0;   // the slot the next record takes
uint64_t thread_road_count = 0;  // slots that hold a record

void ClearExtension(TN_SOCKET* s) {
  s->extType = 0;
  if (g_VnHost.ExecEq_Variant != 0) {
    const uint64_t empty[2] = {0, 0};
    reinterpret_cast<uint64_t (*)(void*, const void*)>(g_VnHost.ExecEq_Variant)(s->context, empty);
  } else {
    s->context[0] = 0;
    s->context[1] = 0;
  }
  s->context[2] = 0;
}
}  // namespace

void RetireThreadRoadRecord(TN_SOCKET* s) {
  FreeSocketPacketBuffer(s);
  ClearExtension(s);
  VnFree(s->peerText);
  s->peerText = nullptr;
  while (__atomic_exchange_n(&thread_road_lock, 1, __ATOMIC_ACQUIRE) != 0) platform_cpu_relax(0);
  TN_SOCKET* const oldest = thread_road_kept[thread_road_next];
  thread_road_kept[thread_road_next] = s;
  thread_road_next = (thread_road_next + 1) % kThreadRoadKept;
  if (oldest == nullptr) thread_road_count += 1;
  __atomic_store_n(&thread_road_lock, 0, __ATOMIC_RELEASE);
  // A send that began before the close and still holds the record keeps
  // it: such a record stays, as every record of this road once did.
  if (oldest == nullptr || RecordFdHeld(oldest)) return;
  oldest->tag = 0;
  VnFree(oldest);
}

uint64_t ThreadRoadRecordsKept() { return __atomic_load_n(&thread_road_count, __ATOMIC_RELAXED); }

void NotifyTlsPeerBeforeClose(TN_SOCKET* s, int64_t fd) {
  if (fd <= 0 || s->ssl == nullptr) return;
  constexpr int64_t kErrorSsl = 1;
  constexpr int64_t kErrorSyscall = 5;
  uint64_t* word = s->proto != nullptr ? BSpinLock(s->proto, &s->bSpin, 1) : nullptr;
  void* tls = __atomic_load_n(&s->ssl, __ATOMIC_ACQUIRE);
  if (tls != nullptr && s->sslError != kErrorSsl && s->sslError != kErrorSyscall && Ssl_SSL_get_fd(tls) == fd &&
      Ssl_SSL_is_init_finished(tls) == 1) {
    // The descriptor is closed next, so it may lose its blocking mode; a
    // peer that went away meets EPIPE, never SIGPIPE.
    (void)platform_set_nonblocking(static_cast<int32_t>(fd));
    (void)platform_signal_ignore_if_default(PLATFORM_SIGPIPE);
    Ssl_ERR_clear_error();
    (void)Ssl_SSL_shutdown(tls);
    Ssl_ERR_clear_error();
  }
  if (word != nullptr) BSpinUnlock(word);
}

int64_t ReleasePooledSocket(EpollSocket* loop, TN_SOCKET* s) {
  if (s->recordMode == 1) return ReleaseClientFdSocket(loop, s);
  s->lastActivityMs = GetTickMs();
  uint64_t expected = 0;
  if (!__atomic_compare_exchange_n(&s->released, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return 0;
  s->closed = 1;
  const int64_t fd = __atomic_exchange_n(&s->fd, 0, __ATOMIC_ACQ_REL);
  if (fd > 0) (void)platform_epoll_ctl(static_cast<int>(loop->efd), PLATFORM_EPOLL_CTL_DEL, static_cast<int>(fd), nullptr);
  NotifyTlsPeerBeforeClose(s, fd);
  FreeSocketTls(s);
  CloseRecordFd(s, fd);
  s->permanent = 0;
  ClearExtension(s);
  __atomic_store_n(&s->callbackData[1], 0, __ATOMIC_RELEASE);
  s->callbackData[0] = 0;
  s->callbackData[2] = 0;
  s->callbackData[3] = 0;
  return 0;
}

void LinkClientFdRecord(EpollSocket* loop, TN_SOCKET* s) {
  while (__atomic_test_and_set(&loop->fd_sockets_spin, __ATOMIC_ACQUIRE)) {
  }
  s->fdPrev = loop->fd_sockets_tail;
  s->fdNext = nullptr;
  if (loop->fd_sockets_tail != nullptr) {
    loop->fd_sockets_tail->fdNext = s;
  } else {
    loop->fd_sockets_head = s;
  }
  loop->fd_sockets_tail = s;
  ++loop->fd_sockets_count;
  __atomic_store_n(&loop->fd_sockets_spin, 0, __ATOMIC_RELEASE);
}

void UnlinkClientFdRecord(EpollSocket* loop, TN_SOCKET* s) {
  while (__atomic_test_and_set(&loop->fd_sockets_spin, __ATOMIC_ACQUIRE)) {
  }
  if (s->fdPrev != nullptr) {
    s->fdPrev->fdNext = s->fdNext;
  } else {
    loop->fd_sockets_head = s->fdNext;
  }
  if (s->fdNext != nullptr) {
    s->fdNext->fdPrev = s->fdPrev;
  } else {
    loop->fd_sockets_tail = s->fdPrev;
  }
  --loop->fd_sockets_count;
  __atomic_store_n(&loop->fd_sockets_spin, 0, __ATOMIC_RELEASE);
}

int64_t ReleaseClientFdSocket(EpollSocket* loop, TN_SOCKET* s) {
  if (s == nullptr || s->recordMode != 1) return 0;
  uint64_t expected = 0;
  if (!__atomic_compare_exchange_n(&s->released, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return 0;
  s->closed = 1;
  const int64_t fd = __atomic_exchange_n(&s->fd, 0, __ATOMIC_ACQ_REL);
  if (fd > 0) (void)platform_epoll_ctl(static_cast<int>(loop->efd), PLATFORM_EPOLL_CTL_DEL, static_cast<int>(fd), nullptr);
  __atomic_store_n(&s->callbackData[1], 0, __ATOMIC_RELEASE);
  __atomic_store_n(&s->context[0], 0, __ATOMIC_RELEASE);
  UnlinkClientFdRecord(loop, s);
  CloseRecordFd(s, fd);
  s->lastActivityMs = GetTickMs();
  while (__atomic_test_and_set(&loop->fd_sockets_spin, __ATOMIC_ACQUIRE)) {
  }
  s->fdNext = loop->retired_sockets;
  s->fdPrev = nullptr;
  loop->retired_sockets = s;
  __atomic_store_n(&loop->fd_sockets_spin, 0, __ATOMIC_RELEASE);
  return 0;
}

uint64_t* StampSocketActivity(void*, TN_SOCKET* s) {
  s->lastActivityMs = GetTickMs();
  return reinterpret_cast<uint64_t*>(&s->lastActivityMs);
}

int64_t MakeSocketPermanent(void*, TN_SOCKET* s) {
  s->permanent = 1;
  return 0;
}

}  // namespace zav::net
