// The executive semaphore with its holder bookkeeping, and the lookup of an
// object-table entry, which is legal only while the semaphore is held.
//
// One semaphore per executive serialises the shared tables. The holder
// fields are written only by the holder; nesting on one thread goes through
// the thread's DontSetSem (ExecSemEnter), never through a second wait. A
// wait that finds the bookkeeping still marked is a broken discipline: it
// reports who held the semaphore, gives it back and raises a fault.
#include "exec/detail/exec_internal.h"
#include "text/text.h"

namespace zav {

ObjEntry ExecEmptyObjEntry = {~0ull, 0, 0, 0, 0};

namespace {
constinit thread_local uint64_t t_SemaphoreWaits = 0;
}  // namespace

namespace exec {
uint64_t ExecSemaphoreWaitsHere() { return t_SemaphoreWaits; }
}  // namespace exec

__attribute__((noinline)) void TScriptExec::WaitForSemaphore() {
  const uint64_t my_ra = reinterpret_cast<uint64_t>(__builtin_return_address(0));
  ExecTableBlock* g = ExecThreadGlobalsHere();
  uint32_t token = CeWaitForSemaphore(Semaphore);
  t_SemaphoreWaits += 1;
  g->lastWaitSemRA = my_ra;
  const bool dirty = g->ExecSemHeld == 1 || SemToken != 0;
  g->ExecSemHeld = 1;
  SemToken = static_cast<int32_t>(token);
  if (dirty) {
    const uint64_t holder = HolderThread;
    const uint64_t site = HolderSite;
    const uint64_t cur = CurThreadId();
    const int32_t held = SemToken;
    SemToken = 0;
    g->ExecSemHeld = 0;
    CeSetSemaphore(Semaphore, static_cast<uint32_t>(held));
    const char* verdict = holder == cur ? "SAME-THREAD-NESTED" : "FOREIGN-HOLDER";
    platform_fprintf(platform_stderr,
                     "TScriptExec::WaitForSemaphore DIRTY-TRAP: prev holder tid=%u acquiredAt=%p "
                     "cur tid=%u verdict=%s myRA=%p\n",
                     static_cast<unsigned>(holder), reinterpret_cast<void*>(site),
                     static_cast<unsigned>(cur), verdict, reinterpret_cast<void*>(my_ra));
    ExecRaiseFault();
  }
  HolderThread = CurThreadId();
  HolderSite = my_ra;
}

__attribute__((noinline)) uint64_t TScriptExec::SetSemaphore() {
  ExecTableBlock* g = ExecThreadGlobalsHere();
  g->lastSetSemRA = reinterpret_cast<uint64_t>(__builtin_return_address(0));
  HolderThread = 0;
  HolderSite = 0;
  g->ExecSemHeld = 0;
  const int64_t token = SemToken;
  SemToken = 0;
  return CeSetSemaphore(Semaphore, static_cast<uint32_t>(token));
}

void TScriptExec::ForceReleaseSemaphore() {
  SemToken = 0;
  HolderThread = 0;
  HolderSite = 0;
  ExecThreadGlobals()->ExecSemHeld = 0;
  if (Semaphore != 0) CeForceReleaseSemaphore(Semaphore);
}

__attribute__((noinline)) ObjEntry* TScriptExec::GetObject(uint64_t index) {
  const ExecTableBlock* g = ExecThreadGlobalsHere();
  if (g->ExecSemHeld == 0) {
    PrintfStdout(
        "TScriptExec::GetObject ASSERT no-exec-sem: Num=%d DontSetSem=%d dssSite=%d dssRA=%d "
        "lastSetSemRA=%d lastWaitSemRA=%d getObjRA=%d tid=%d\n",
        index, g->DontSetSem, g->dssSite, g->dssRA, g->lastSetSemRA, g->lastWaitSemRA,
        reinterpret_cast<uint64_t>(__builtin_return_address(0)), CurThreadId());
    ExecRaiseFault();
  }
  if (index >= ObjCount) return &ExecEmptyObjEntry;
  ObjEntry* entry = ObjTable + index;
  if (entry->ThreadOwned == 1 && entry->OwnerThread != 0) {
    const uint64_t cur = CurThreadId();
    if (entry->OwnerThread != cur) {
      platform_fprintf(platform_stderr,
                       "THREAD_OBJ: cross-thread access Num=%d ownerTid=0x%lx curTid=0x%lx\n",
                       static_cast<int>(index), static_cast<unsigned long>(entry->OwnerThread),
                       static_cast<unsigned long>(cur));
    }
  }
  return entry;
}

uint64_t TScriptExec::GetObjectBody(uint64_t index) {
  WaitForSemaphore();
  const uint64_t body = index < ObjCount ? ObjTable[index].Body : 0;
  SetSemaphore();
  return body;
}

}  // namespace zav
