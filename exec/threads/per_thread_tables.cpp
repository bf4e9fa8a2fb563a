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

void MakeFpt(ThreadContext* context, const TScriptExec* exec, uint64_t floor) {
  if (context == nullptr) return;
  const uint64_t size = LargestNeed(exec, kImageGlobDataSizeAt, floor);
  void* table = AllocSLocked(static_cast<int64_t>(size));
  // Every page of a new table is written at once: in one step, not a fault
  // a page.
  platform_prefault_write(table, size);
  g_StrUtil.FillMem(table, 0xFF, size);
  context->FptPtr = reinterpret_cast<uint64_t>(table);
  context->FptSize = size;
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
  if (context->FptPtr != 0) FreeS(reinterpret_cast<void*>(context->FptPtr));
  if (context->ExtLocPtr != 0) FreeS(reinterpret_cast<void*>(context->ExtLocPtr));
  FreeS(context);
}

class ContextCache {
 public:
  ThreadContext* Take() { return count_ > 0 ? kept_[--count_] : nullptr; }
  bool Keep(ThreadContext* context) {
    if (count_ == kCachedContexts) return false;
    kept_[count_++] = context;
    return true;
  }
  // The tables of the kept contexts lose their access in one change.
  ~ContextCache() {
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
