// The per-thread function-pointer table (FPT) and external-location block
// (ExtLoc) of a context: each sized to the largest need of the executive's
// loaded modules, never below a floor, so that one table serves every module
// the thread may enter. Also the value-size query GetTypeSize.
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

// Only an executive context (1024 bytes, SelfPtr naming itself, never a
// thread's own 16 KB context) is freed, with its two tables; a string
// result still in it loses its chunk, which nobody took out.
uint64_t ReleaseContextTables(ThreadContext* context) {
  if (context == nullptr || context->SelfPtr != reinterpret_cast<uint64_t>(context)) return 0;
  if (ExecContextSlot(context) >= 0) return 0;
  if (context->StrResultBuf != 0 && context->StrResultBuf != ~uint64_t{0}) FreeCh(&context->StrResultBuf);
  if (context->FptPtr != 0) FreeS(reinterpret_cast<void*>(context->FptPtr));
  if (context->ExtLocPtr != 0) FreeS(reinterpret_cast<void*>(context->ExtLocPtr));
  context->SelfPtr = 0;
  FreeS(context);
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
