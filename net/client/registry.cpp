// The client registry: its creation on first use, registration and removal
// of descriptors in its 256 slots, lookups by descriptor and the per-slot
// flag word. Slot records are allocated once per slot and reused; the
// registry and its epoll instance live until the process ends.
#include <cstring>

#include "net/client.h"
#include "net/net.h"
#include "platform/files.h"
#include "platform/processes/process_services.h"
#include "platform/sync.h"

namespace zav::net {

static_assert(sizeof(EpollSocket) <= 4096, "the registry is one allocator page");

EpollSocket* client_epoll = nullptr;
int64_t client_epoll_ready = 0;

namespace {

PlatformMutex client_epoll_create_lock{};

ClientSlot* SlotAt(EpollSocket* registry, int i) { return static_cast<ClientSlot*>(registry->client_slots[i]); }

void Unlink(EpollSocket* registry, ClientSlot* c) {
  if (c->prev != nullptr) {
    c->prev->next = c->next;
  } else if (registry->client_head == c) {
    registry->client_head = c->next;
  }
  if (c->next != nullptr) {
    c->next->prev = c->prev;
  } else if (registry->client_tail == c) {
    registry->client_tail = c->prev;
  }
  c->next = c->prev = nullptr;
}

void AppendTail(EpollSocket* registry, ClientSlot* c) {
  auto* tail = static_cast<ClientSlot*>(registry->client_tail);
  c->prev = tail;
  c->next = nullptr;
  if (tail != nullptr) {
    tail->next = c;
  } else {
    registry->client_head = c;
  }
  registry->client_tail = c;
}

void FlushOut() { (void)platform_fflush(platform_stdout); }

}  // namespace

EpollSocket* GetClientEpoll() {
  if (__atomic_load_n(&client_epoll_ready, __ATOMIC_ACQUIRE) != 0) return client_epoll;
  (void)platform_pthread_mutex_lock(&client_epoll_create_lock);
  if (__atomic_load_n(&client_epoll_ready, __ATOMIC_ACQUIRE) != 0) {
    (void)platform_pthread_mutex_unlock(&client_epoll_create_lock);
    return client_epoll;
  }
  (void)VnTrace("GetClientEpoll: Creating dedicated client epoll instance\n");
  FlushOut();
  auto* loop = static_cast<EpollSocket*>(VnPgMemoryAlloc(1));
  if (loop == nullptr) {
    (void)platform_pthread_mutex_unlock(&client_epoll_create_lock);
    return nullptr;
  }
  std::memset(loop, 0, sizeof *loop);
  ConstructEpollSocket(loop);
  client_epoll = loop;
  const int fd = AvoidDescriptorZero(platform_epoll_create1(PLATFORM_EPOLL_CLOEXEC));
  if (fd == -1) {
    platform_perror("GetClientEpoll: epoll_create1 failed");
    (void)platform_pthread_mutex_unlock(&client_epoll_create_lock);
    return nullptr;
  }
  SetEpollFd(loop, fd);
  loop->running = 1;
  (void)VnTrace("GetClientEpoll: Created client epoll fd=%d\n", fd);
  FlushOut();
  (void)VnTrace("GetClientEpoll: efd ready (ZAV-driven via EpollWaitOnce, no V_Network thread)\n");
  FlushOut();
  __atomic_store_n(&client_epoll_ready, 1, __ATOMIC_RELEASE);
  (void)platform_pthread_mutex_unlock(&client_epoll_create_lock);
  return client_epoll;
}

int64_t AddClientSocket(EpollSocket* registry, int64_t fd, void* user_data, ClientCallback callback, void* ssl) {
  if (fd <= 0 || callback == nullptr) {
    (void)VnTrace("AddClientSocket: invalid parameters fd=%d callback=%p\n", static_cast<int>(fd),
                  reinterpret_cast<void*>(callback));
    return -1;
  }
  if (registry->efd == 0) {
    (void)VnTrace("AddClientSocket: epoll not initialized (efd=%d)\n", static_cast<int>(registry->efd));
    return -1;
  }
  (void)platform_pthread_mutex_lock(&registry->clients_lock);
  int i = 0;
  while (i < kClientSlotCount && SlotAt(registry, i) != nullptr && SlotAt(registry, i)->active != 0) ++i;
  if (i == kClientSlotCount) {
    (void)platform_pthread_mutex_unlock(&registry->clients_lock);
    (void)VnTrace("AddClientSocket: no free slots (max=%d)\n", kClientSlotCount);
    return -1;
  }
  ClientSlot* c = SlotAt(registry, i);
  if (c == nullptr) {
    c = static_cast<ClientSlot*>(VnAlloc(sizeof(ClientSlot)));
    if (c == nullptr) {
      // No record, no registration: the caller sees the refusal.
      (void)platform_pthread_mutex_unlock(&registry->clients_lock);
      (void)VnTrace("AddClientSocket: no memory for a slot record fd=%d\n", static_cast<int>(fd));
      return -1;
    }
    std::memset(c, 0, sizeof *c);
    registry->client_slots[i] = c;
  } else {
    Unlink(registry, c);
  }
  c->magic = kClientSlotMagic;
  c->fd = static_cast<int32_t>(fd);
  c->user_data = user_data;
  std::memset(c->ext_info, 0, sizeof c->ext_info);
  c->callback = callback;
  c->ssl = ssl;
  c->active = 1;
  AppendTail(registry, c);
  ++registry->total_clients;
  c->armed = 0;
  c->registered_ms = static_cast<uint64_t>(GetMonotonicMs());
  const int total = registry->total_clients;
  (void)platform_pthread_mutex_unlock(&registry->clients_lock);
  (void)VnTrace("AddClientSocket: SUCCESS fd=%d slot=%d user_data=%p ssl=%p total_clients=%d efd=%d\n",
                static_cast<int>(fd), i, user_data, ssl, total, static_cast<int>(registry->efd));
  FlushOut();
  return i;
}

bool ClientRegistryNamesTls(const void* ssl) {
  if (ssl == nullptr || __atomic_load_n(&client_epoll_ready, __ATOMIC_ACQUIRE) == 0) return false;
  EpollSocket* registry = client_epoll;
  bool named = false;
  (void)platform_pthread_mutex_lock(&registry->clients_lock);
  for (int i = 0; i < kClientSlotCount && !named; ++i) {
    const ClientSlot* c = SlotAt(registry, i);
    named = c != nullptr && c->active != 0 && c->ssl == ssl;
  }
  (void)platform_pthread_mutex_unlock(&registry->clients_lock);
  return named;
}

int64_t RemoveClientSocket(EpollSocket* registry, int64_t fd) {
  if (fd <= 0) return -1;
  (void)platform_pthread_mutex_lock(&registry->clients_lock);
  int i = 0;
  while (i < kClientSlotCount &&
         (SlotAt(registry, i) == nullptr || SlotAt(registry, i)->active == 0 || SlotAt(registry, i)->fd != fd))
    ++i;
  if (i == kClientSlotCount) {
    (void)platform_pthread_mutex_unlock(&registry->clients_lock);
    (void)VnTrace("RemoveClientSocket: fd=%d not found\n", static_cast<int>(fd));
    return -1;
  }
  ClientSlot* c = SlotAt(registry, i);
  int del_error = 0;
  bool del_failed = false;
  if (c->armed != 0 &&
      platform_epoll_ctl(static_cast<int>(registry->efd), PLATFORM_EPOLL_CTL_DEL, static_cast<int>(fd), nullptr) == -1) {
    del_failed = true;
    del_error = static_cast<int>(*platform_errno_location());
  }
  Unlink(registry, c);
  uint64_t value[3];
  std::memcpy(value, c->ext_info, sizeof value);
  std::memset(c->ext_info, 0, sizeof c->ext_info);
  c->active = 0;
  const int total = --registry->total_clients;
  (void)platform_pthread_mutex_unlock(&registry->clients_lock);
  if (g_VnHost.ExecEq_Variant != 0 && (value[0] != 0 || value[1] != 0)) {
    const uint64_t empty[3] = {0, 0, 0};
    (void)reinterpret_cast<uint64_t (*)(void*, const void*)>(g_VnHost.ExecEq_Variant)(value, empty);
  }
  if (del_failed)
    (void)VnTrace("RemoveClientSocket: epoll_ctl DEL failed fd=%d errno=%d\n", static_cast<int>(fd), del_error);
  (void)VnTrace("RemoveClientSocket: fd=%d slot=%d removed, total_clients=%d\n", static_cast<int>(fd), i, total);
  return 0;
}

ClientSlot* FindClientSlot(EpollSocket* registry, int64_t fd) {
  for (int i = 0; i < kClientSlotCount; ++i) {
    ClientSlot* c = SlotAt(registry, i);
    if (c != nullptr && c->active != 0 && c->fd == fd) return c;
  }
  return nullptr;
}

int64_t GetClientEpollFlag(EpollSocket* registry, int64_t fd) {
  const ClientSlot* c = FindClientSlot(registry, fd);
  return c != nullptr ? c->epoll_flag : 0;
}

void ClearClientEpollFlag(EpollSocket* registry, int64_t fd) {
  ClientSlot* c = FindClientSlot(registry, fd);
  if (c != nullptr) c->epoll_flag = 0;
}

int64_t GetEpollFd(const EpollSocket* loop) { return loop->efd; }

void SetEpollFd(EpollSocket* loop, int64_t fd) { loop->efd = fd; }

int64_t SysResult(int64_t value) { return value < 0 ? -1 : value; }

void ClientSlotEvent(void* slot, int64_t event) {
  auto* c = static_cast<ClientSlot*>(slot);
  if (c->active == 0 || c->callback == nullptr) return;
  (void)c->callback(c->user_data, c->fd, event);
}

}  // namespace zav::net
