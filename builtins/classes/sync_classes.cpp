// The script classes V_Semaphore and V_Event (system_classes.h). Every
// method passes its handle straight to the synchronisation service; V_Event
// checks its handles against the process-wide record of events first.
#include <cerrno>

#include "builtins/classes/address_map.h"
#include "builtins/classes/system_classes.h"
#include "exec/builtin_frame.h"
#include "exec/values.h"
#include "memory/memory.h"
#include "platform/threads.h"

namespace zav {
namespace {

builtins_detail::AddressMap g_LiveEvents;  // event address -> 1
constexpr uint64_t kEventLive = 1;
constexpr uint32_t kEventFirstCount = 1;  // the first WaitFor on a new event returns at once

int64_t ArgWord(uint64_t* args, int i) {
  const auto* at = reinterpret_cast<const int64_t*>(args[4 + i]);
  return at != nullptr ? static_cast<int64_t>(LoadWordAt(at)) : 0;
}

int64_t Answer(uint64_t* result, int64_t value) {
  if (result != nullptr) result[kBuiltinScalar] = static_cast<uint64_t>(value);
  return value;
}

template <class T>
T* PrivateOf(uint64_t* args) {
  const auto* object = reinterpret_cast<const uint64_t*>(args[2]);
  return object != nullptr ? reinterpret_cast<T*>(object[2]) : nullptr;
}

EventRecord* LiveEvent(uint64_t handle) {
  if (g_LiveEvents.Get(handle) == kEventLive) return reinterpret_cast<EventRecord*>(handle);
  platform_set_errno(EINVAL);
  return nullptr;
}

// ---- V_Semaphore ------------------------------------------------------------------

ZAV_ENTRY int64_t Sem_Create(uint64_t*, uint64_t, uint64_t* result) {
  return Answer(result, static_cast<int64_t>(CeCreateSemaphore()));
}

// The waits take their handle first and then give back the thread's held
// array cell (the before-block hook), as the futex lock does: a thread that
// waited while it kept a cell would keep out a thread that must reach the
// cell before it can wake this one. The handle may itself lie in that cell.
ZAV_ENTRY int64_t Sem_WaitFor(uint64_t* args, uint64_t, uint64_t* result) {
  const auto handle = static_cast<uint64_t>(ArgWord(args, 0));
  (void)platform_run_block_hook();
  return Answer(result, static_cast<int64_t>(CeWaitForSemaphore(handle)));
}

ZAV_ENTRY int64_t Sem_Set(uint64_t* args, uint64_t, uint64_t* result) {
  (void)CeSetSemaphore(static_cast<uint64_t>(ArgWord(args, 0)), static_cast<uint32_t>(ArgWord(args, 1)));
  return Answer(result, 0);
}

ZAV_ENTRY int64_t Sem_Delete(uint64_t* args, uint64_t, uint64_t* result) {
  (void)CeDeleteSemaphore(static_cast<uint64_t>(ArgWord(args, 0)));
  return Answer(result, 0);
}

const uint64_t kSemaphoreMethods[] = {
    reinterpret_cast<uint64_t>("int Create"), reinterpret_cast<uint64_t>(&Sem_Create),
    reinterpret_cast<uint64_t>("int WaitFor int ptr"), reinterpret_cast<uint64_t>(&Sem_WaitFor),
    reinterpret_cast<uint64_t>("int Set int ptr int ptr"), reinterpret_cast<uint64_t>(&Sem_Set),
    reinterpret_cast<uint64_t>("int Delete int ptr"), reinterpret_cast<uint64_t>(&Sem_Delete),
    0, 0,
};

uint64_t SemaphoreConstruct() { return reinterpret_cast<uint64_t>(AllocS(sizeof(TSemaphoreObj))); }

// ---- V_Event ----------------------------------------------------------------------

ZAV_ENTRY int64_t Event_WaitFor(uint64_t* args, uint64_t, uint64_t* result) {
  const auto handle = static_cast<uint64_t>(ArgWord(args, 0));
  (void)platform_run_block_hook();
  return Answer(result, EventWait(handle));
}

ZAV_ENTRY int64_t Event_Create(uint64_t* args, uint64_t, uint64_t* result) {
  return Answer(result, static_cast<int64_t>(EventCreate(PrivateOf<TEventObj>(args))));
}

ZAV_ENTRY int64_t Event_Send(uint64_t* args, uint64_t, uint64_t* result) {
  return Answer(result, EventSend(static_cast<uint64_t>(ArgWord(args, 0))));
}

const uint64_t kEventMethods[] = {
    reinterpret_cast<uint64_t>("int WaitFor int ptr"), reinterpret_cast<uint64_t>(&Event_WaitFor),
    reinterpret_cast<uint64_t>("int Create"), reinterpret_cast<uint64_t>(&Event_Create),
    reinterpret_cast<uint64_t>("int Send int ptr"), reinterpret_cast<uint64_t>(&Event_Send),
    0, 0,
};

uint64_t EventConstruct() {
  auto* obj = static_cast<TEventObj*>(AllocS(sizeof(TEventObj)));
  if (obj == nullptr) return 0;
  obj->ListLock = CeCreateSemaphore();
  obj->NewestEvent = nullptr;
  return reinterpret_cast<uint64_t>(obj);
}

}  // namespace

// Create: 1. a zero-filled record; 2. its semaphore private to the process
// with the count 1; 3. linked in front of the object's list under the
// list's lock; 4. recorded as live, and its address is the handle.
uint64_t EventCreate(TEventObj* owner) {
  auto* event = static_cast<EventRecord*>(AllocSFill(sizeof(EventRecord), 0));
  if (event == nullptr) return 0;
  (void)platform_sem_init(&event->sem, 0, kEventFirstCount);  // the count is in range: cannot fail
  if (owner != nullptr) {
    const uint32_t code = CeWaitForSemaphore(owner->ListLock);
    event->older = owner->NewestEvent;
    owner->NewestEvent = event;
    (void)CeSetSemaphore(owner->ListLock, code);  // 0 always
  }
  if (!g_LiveEvents.Put(reinterpret_cast<uint64_t>(event), kEventLive)) return 0;
  return reinterpret_cast<uint64_t>(event);
}

int64_t EventWait(uint64_t handle) {
  EventRecord* event = LiveEvent(handle);
  return event != nullptr ? platform_sem_wait(&event->sem) : -1;
}

int64_t EventSend(uint64_t handle) {
  EventRecord* event = LiveEvent(handle);
  return event != nullptr ? platform_sem_post(&event->sem) : -1;
}

const BinaryClassDesc* SemaphoreClassDescriptor() {
  static const BinaryClassDesc desc = [] {
    BinaryClassDesc d{};
    d.Name = "V_Semaphore";
    d.Constructor = reinterpret_cast<uint64_t>(&SemaphoreConstruct);
    d.Methods = kSemaphoreMethods;
    return d;
  }();
  return &desc;
}

const BinaryClassDesc* EventClassDescriptor() {
  static const BinaryClassDesc desc = [] {
    BinaryClassDesc d{};
    d.Name = "V_Event";
    d.Constructor = reinterpret_cast<uint64_t>(&EventConstruct);
    d.Methods = kEventMethods;
    return d;
  }();
  return &desc;
}

}  // namespace zav
