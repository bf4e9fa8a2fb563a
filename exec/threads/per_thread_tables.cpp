// The per-thread function-pointer table (FPT) and external-location block
// (ExtLoc) of a context: each sized to the largest need of the executive's
// loaded modules, never below a floor, so that one table serves every module
// the thread may enter. The executive contexts of the runners, with their
// two tables, and the thread's cache of them. Also the value-size query
// GetTypeSize.
#include "exec/detail/exec_internal.h"
#include "text/text.h"

namespace zav {
namespace {

// The largest image-header word at byte `at` over the modules that have an
// image, or floor when that is larger. The module table is read without the
// executive semaphore.
uint64_t LargestNeed(const TScriptExec* exec, uint64_t at, uint64_t floor) {
  uint64_t need = 0;
  if (exec != nullptr && exec->ModuleTable != nullptr) {
    for (uint64_t i = 0; i < exec->ModuleCount; ++i) {
      const uint64_t image = exec->ModuleTable[i].image;
      if (image == 0) continue;
      const uint64_t size = ImageWord(image, at);
      if (size > need) need = size;
    }
  }
  return need < floor ? floor : need;
}

// A function-pointer table reads all ones (no cell holds an address yet)
// over every byte a loaded module can reach. Its size holds the floor, but
// only the bytes that the modules loaded when it is made need (whole pages,
// at least one) are filled then; the rest waits, untouched, on the list of
// tables filled in part, and the link of a module that needs more fills
// every table on the list up to that need before the module's code can run
// (ExtendThreadFpts). Making a table, linking and freeing one take the
// list's lock, so a table made while a module links is either made with
// that module's need or on the list when the link fills.
struct PartFilledFpt {
  uint64_t table;
  uint64_t size;
  uint64_t filled;
  PartFilledFpt* next;
};
PlatformMutex g_PartFilledLock = {};
PartFilledFpt* g_PartFilled = nullptr;

void LockPartFilled() { platform_pthread_mutex_lock(&g_PartFilledLock); }
void UnlockPartFilled() { platform_pthread_mutex_unlock(&g_PartFilledLock); }
// A child of a fork runs on with the list as the forking thread left it,
// which held the lock across the fork.
void PartFilledForkChild() { g_PartFilledLock = {}; }
const int kPartFilledForkHandler = platform_pthread_atfork(LockPartFilled, UnlockPartFilled, PartFilledForkChild);

constexpr uint64_t kFptFillUnit = 4096;

// Fills the table's bytes from filled up to the need (within its size);
// the new filled mark.
uint64_t FillFptTo(uint64_t table, uint64_t size, uint64_t filled, uint64_t need) {
  uint64_t upto = (need + kFptFillUnit - 1) / kFptFillUnit * kFptFillUnit;
  if (upto < kFptFillUnit) upto = kFptFillUnit;
  if (upto > size) upto = size;
  if (upto <= filled) return filled;
  // Every page of the stretch is written at once: in one step, not a fault
  // a page.
  platform_prefault_write(reinterpret_cast<void*>(table + filled), upto - filled);
  g_StrUtil.FillMem(reinterpret_cast<void*>(table + filled), 0xFF, upto - filled);
  return upto;
}

void MakeFpt(ThreadContext* context, const TScriptExec* exec, uint64_t floor) {
  if (context == nullptr) return;
  LockPartFilled();
  const uint64_t need = LargestNeed(exec, kImageGlobDataSizeAt, 0);
  const uint64_t size = need < floor ? floor : need;
  const uint64_t table = reinterpret_cast<uint64_t>(AllocSLocked(static_cast<int64_t>(size)));
  const uint64_t filled = FillFptTo(table, size, 0, need);
  if (filled < size) {
    auto* entry = static_cast<PartFilledFpt*>(AllocSLocked(sizeof(PartFilledFpt)));
    *entry = {table, size, filled, g_PartFilled};
    g_PartFilled = entry;
  }
  UnlockPartFilled();
  context->FptPtr = table;
  context->FptSize = size;
}

// Frees a table, taking it off the list of tables filled in part.
void FreeFpt(uint64_t table) {
  LockPartFilled();
  for (PartFilledFpt** link = &g_PartFilled; *link != nullptr; link = &(*link)->next) {
    if ((*link)->table != table) continue;
    PartFilledFpt* const entry = *link;
    *link = entry->next;
    FreeS(entry);
    break;
  }
  UnlockPartFilled();
  FreeS(reinterpret_cast<void*>(table));
}

void MakeExtLoc(ThreadContext* context, const TScriptExec* exec, uint64_t floor) {
  if (context == nullptr) return;
  const uint64_t size = LargestNeed(exec, kImageExtLocDataSizeAt, floor);
  void* block = AllocSFill(static_cast<int64_t>(size), 0);
  context->ExtLocPtr = reinterpret_cast<uint64_t>(block);
  context->ExtLocSize = size;
}

// The floors of the object-release paths.
constexpr uint64_t kReleaseFptFloor = 8;
constexpr uint64_t kReleaseExtLocFloor = 64;

// The executive contexts a thread has given back, ready for its next run.
// A run nests another only through a destructor or a call from native code
// inside it, so a few cover the depth of ordinary scripts; past that a
// context is freed as it comes back. The cache is freed when the thread
// ends.
constexpr int kCachedContexts = 4;

void FreeContext(ThreadContext* context) {
  FreeThreadTables(context);
  FreeS(context);
}

// Set once the process is about to end (ExecProcessEnds).
bool g_ProcessEnds = false;

class ContextCache {
 public:
  ThreadContext* Take() { return count_ > 0 ? kept_[--count_] : nullptr; }
  bool Keep(ThreadContext* context) {
    if (count_ == kCachedContexts) return false;
    kept_[count_++] = context;
    return true;
  }
  // The tables of the kept contexts lose their access in one change; at the
  // process's end they go with the process.
  ~ContextCache() {
    if (__atomic_load_n(&g_ProcessEnds, __ATOMIC_ACQUIRE)) return;
    PgFreeBatchBegin();
    while (count_ > 0) FreeContext(kept_[--count_]);
    PgFreeBatchEnd();
  }

 private:
  ThreadContext* kept_[kCachedContexts] = {};
  int count_ = 0;
};
thread_local ContextCache t_contexts;

}  // namespace
}  // namespace zav

using namespace zav;

extern "C" {

void ExecProcessEnds() { __atomic_store_n(&g_ProcessEnds, true, __ATOMIC_RELEASE); }

}  // extern "C"

bool zav::exec::ExecProcessEnding() { return __atomic_load_n(&g_ProcessEnds, __ATOMIC_ACQUIRE); }

extern "C" {

void ExtendThreadFpts(uint64_t need) {
  LockPartFilled();
  for (PartFilledFpt** link = &g_PartFilled; *link != nullptr;) {
    PartFilledFpt* const entry = *link;
    entry->filled = FillFptTo(entry->table, entry->size, entry->filled, need);
    if (entry->filled < entry->size) {
      link = &entry->next;
      continue;
    }
    *link = entry->next;
    FreeS(entry);
  }
  UnlockPartFilled();
}

void AllocThreadFptFloor(ThreadContext* context, TScriptExec* exec) {
  MakeFpt(context, exec, kFptMinSize);
}

void AllocThreadExtLocFloor(ThreadContext* context, TScriptExec* exec) {
  MakeExtLoc(context, exec, kExtLocMinSize);
}

void AllocThreadFpt(ThreadContext* context, TScriptExec* exec) {
  MakeFpt(context, exec, kReleaseFptFloor);
}

void AllocThreadExtLoc(ThreadContext* context, TScriptExec* exec) {
  MakeExtLoc(context, exec, kReleaseExtLocFloor);
}

void FreeThreadTables(ThreadContext* context) {
  if (context->FptPtr != 0) FreeFpt(context->FptPtr);
  if (context->ExtLocPtr != 0) FreeS(reinterpret_cast<void*>(context->ExtLocPtr));
  context->FptPtr = 0;
  context->ExtLocPtr = 0;
}

// A zeroed executive context with its two tables. One from the thread's
// cache keeps the tables it had, as long as they are the
// sizes new ones would have now (a module loaded since may need more). The
// table's cells are written by the services that resolve a call site before
// the code reads them, so the cells of an earlier run need no new fill, as
// in a context that runs on for many calls; the external-location bytes the
// loaded modules use are cleared again.
ThreadContext* NewExecContext(TScriptExec* exec) {
  const uint64_t fpt = LargestNeed(exec, kImageGlobDataSizeAt, kFptMinSize);
  const uint64_t extloc = LargestNeed(exec, kImageExtLocDataSizeAt, kExtLocMinSize);
  while (ThreadContext* kept = t_contexts.Take()) {
    if (kept->FptSize != fpt || kept->ExtLocSize != extloc) {
      FreeContext(kept);
      continue;
    }
    const uint64_t table = kept->FptPtr;
    const uint64_t block = kept->ExtLocPtr;
    g_StrUtil.ZeroMem(kept, kExecContextBytes);
    kept->FptPtr = table;
    kept->FptSize = fpt;
    kept->ExtLocPtr = block;
    kept->ExtLocSize = extloc;
    g_StrUtil.ZeroMem(reinterpret_cast<void*>(block), LargestNeed(exec, kImageExtLocDataSizeAt, 0));
    return kept;
  }
  auto* context = static_cast<ThreadContext*>(AllocSLocked(kExecContextBytes));
  g_StrUtil.ZeroMem(context, kExecContextBytes);
  AllocThreadFptFloor(context, exec);
  AllocThreadExtLocFloor(context, exec);
  return context;
}

// Only an executive context (1024 bytes, SelfPtr naming itself, never a
// thread's own 16 KB context) is given back, with its two tables; a string
// result still in it loses its chunk, which nobody took out. One whose
// tables are the sizes a new context's would have goes to the thread's
// cache (NewExecContext checks the sizes again), any other is freed.
uint64_t ReleaseContextTables(ThreadContext* context) {
  if (context == nullptr || context->SelfPtr != reinterpret_cast<uint64_t>(context)) return 0;
  if (ExecContextSlot(context) >= 0) return 0;
  if (context->StrResultBuf != 0 && context->StrResultBuf != ~uint64_t{0}) FreeCh(&context->StrResultBuf);
  context->SelfPtr = 0;
  if (context->FptPtr != 0 && context->ExtLocPtr != 0 && context->FptSize >= kFptMinSize &&
      context->ExtLocSize >= kExtLocMinSize && t_contexts.Keep(context))
    return 0;
  FreeContext(context);
  return 0;
}

uint64_t GetThreadFptSize(const ThreadContext* context) {
  if (reinterpret_cast<uint64_t>(context) < kPlausibleAddressMin) return 0;
  const uint64_t size = context->FptSize;
  return size >= 8 && size <= 0x4000000 ? size : 0;
}

uint64_t GetTypeSize(uint64_t t) {
  if (t == 31) return 8;
  if (t <= 34) return ExecTypeSizeTable[1 + t];
  if (t >= 0x300) return 8;
  if (t == 0x104) return 4;
  if (t == 0x105) return 8;
  switch (t & 0xF) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    default: return 8;
  }
}

}  // extern "C"
