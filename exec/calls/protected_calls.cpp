// Protected calls: the way native code calls a script function from any
// thread. Each call takes a stack block from the cache, a frame on it, a
// private copy of the module's globals, and runs on a private function
// table and a new context (ExecPrivateCall), so that several threads can
// run code of one module at once.
//
// On a worker thread the call can be covered by the base net: a recovery
// point in this routine's own frame that the fault handler resumes when no
// script try block of the called code catches a fault. The call is then
// dropped, counted and logged, and the native caller goes on. After the
// drop the thread's view is put back as the call found it (the current
// function table, executive and module, the thread call stack's height and
// the nesting word, the thread's current context), and what the call held is released as on the normal
// road: the stack block with its frame, the module data block, the private
// function table with its context, and the thread's array state.
#include "exec/detail/exec_internal.h"
#include "text/text.h"

namespace zav {

volatile int64_t BaseNetEnabled = 0;
volatile int64_t BaseNetDrops = 0;

namespace {

bool IsChunk(uint64_t word) { return word != 0 && word != ~uint64_t{0}; }

int64_t WorkerThread(ExecTableBlock* g) {
  if (g->IsWorkerThread < 0) g->IsWorkerThread = platform_gettid() != platform_getpid() ? 1 : 0;
  return g->IsWorkerThread;
}

// The frame size of a call of d with count argument words: its locals and
// the arguments after them, or its stack size when that is larger.
uint64_t CallFrameSize(const FuncDescriptor& d, uint64_t count) {
  const uint64_t size = d.LocVar + 8 * count;
  return d.StackSize > size ? d.StackSize : size;
}

// A frame of size bytes on the stack block (a page block: the guarded pair)
// with the count argument words copied in after d's locals; 0 when there is
// no frame to take.
uint64_t TakeFrame(ExecPageBlock* block, uint64_t size, const FuncDescriptor& d,
                   const uint64_t* args, uint64_t count) {
  if (size == 0 || block == nullptr) return 0;
  const uint64_t frame =
      reinterpret_cast<uint64_t>(AllocStackDataGuardedFor(block, size, 0, nullptr));
  if (frame != 0 && count != 0) CopyBytes(reinterpret_cast<void*>(frame + d.LocVar), args, 8 * count);
  return frame;
}

// Copies the callee's result into the record by the result kind.
void CopyResult(const ThreadContext* callee, uint64_t* result, int64_t kind) {
  if (result == nullptr || kind <= 0 || callee == nullptr) return;
  if (kind == 2) {
    result[0] = callee->Result;
    return;
  }
  if (!IsChunk(callee->StrResultBuf)) {
    result[0] = 0;
    result[1] = 0;
  } else {
    result[0] = callee->StrResultLen;
    char* chunk = AllocCh(&result[1], static_cast<int64_t>(callee->StrResultLen));
    CopyBytes(chunk, reinterpret_cast<const void*>(callee->StrResultBuf), callee->StrResultLen);
  }
  uint64_t* v = result + 0x48 / 8;
  const uint64_t* cv = callee->VariantResult;
  if ((cv[0] & kVariantTypeMask) == kTypeString && IsChunk(cv[2])) {
    v[0] = kTypeString;
    v[1] = cv[1];
    char* chunk = AllocCh(&v[2], static_cast<int64_t>(cv[1]));
    CopyBytes(chunk, reinterpret_cast<const void*>(cv[2]), cv[1]);
  } else {
    v[0] = 0;
    v[1] = 0;
    v[2] = 0;
  }
}

// The module index the call runs in: the object's module when its function
// table names a loaded module with an image.
uint64_t CallModule(const TScriptExec* exec, uint64_t index, uint64_t object) {
  if (object == 0) return index;
  const uint64_t table = reinterpret_cast<const uint64_t*>(object)[3];
  if (table == 0) return index;
  const uint64_t fi = reinterpret_cast<const ExecFuncTable*>(table)->ModuleFI;
  if (fi < exec->ModuleCount && exec->ModuleTable[fi].image != 0) return fi;
  return index;
}

// One protected run: what the base net's recovery point must survive.
struct ProtectedRun {
  TScriptExec* exec;
  ExecPageBlock* block;
  uint64_t frame;
  ModuleDataBlock* data;
  uint64_t fi;
  uint64_t code;
  uint64_t object;
  uint64_t remembered;  // CurTryRecord before the call
  ThreadContext* callee;
};

// Runs the call under the base net: a recovery point in this frame becomes
// the thread's CurTryRecord. False when the fault handler resumed it.
__attribute__((noinline)) bool RunUnderNet(ProtectedRun* run) {
  JumpContext recovery;
  if (platform_sigsetjmp(&recovery, 1) != 0) return false;
  ExecThreadGlobals()->CurTryRecord = reinterpret_cast<uint64_t>(&recovery);
  run->callee = run->exec->ExecPrivateCall(reinterpret_cast<uint64_t>(run->block), run->code, run->frame,
                                           run->data, run->fi, run->object);
  ExecThreadGlobals()->CurTryRecord = run->remembered;
  return true;
}

// After a drop: the private table that the abandoned call ran on (the
// thread's current table, when it is none of the modules' own tables),
// its external-location block and its context are freed.
void ReleaseAbandonedTable(const TScriptExec* exec, uint64_t current, uint64_t callers) {
  if (current == 0 || current == callers) return;
  for (uint64_t fi = 0; fi < exec->ModuleCount; ++fi)
    if (reinterpret_cast<uint64_t>(exec->ModuleTable[fi].funcTable) == current) return;
  auto* t = reinterpret_cast<ExecFuncTable*>(current);
  if (t->ExtLocData != 0) FreeS(reinterpret_cast<void*>(t->ExtLocData));
  t->ExtLocData = 0;
  (void)ReleaseContextTables(reinterpret_cast<ThreadContext*>(t->RunContext));
  t->RunContext = 0;
  FreeExecFuncTable(t);
}

// The protected call; with chunkAt 0 or more, argument word chunkAt is
// the chunk that the word at chunk holds, which moves to the frame.
uint64_t ProtectedCallOf(TScriptExec* exec, const FuncDescriptor* at, const uint64_t* args, uint64_t count,
                         int64_t chunkAt, uint64_t* chunk, uint64_t* result, int64_t kind, uint64_t index,
                         uint64_t object);

}  // namespace
}  // namespace zav

using namespace zav;

extern "C" {

uint64_t ExecProtectedCall(TScriptExec* exec, const FuncDescriptor* at, const uint64_t* args,
                           uint64_t count, uint64_t* result, int64_t kind, uint64_t index,
                           uint64_t object) {
  return ProtectedCallOf(exec, at, args, count, -1, nullptr, result, kind, index, object);
}

uint64_t ExecProtectedCallVariant(TScriptExec* exec, const FuncDescriptor* at, Variant* arg, uint64_t* result,
                                  int64_t kind, uint64_t index, uint64_t object) {
  const uint64_t words[3] = {arg->type, arg->value, arg->value2};
  const bool chunk = VariantTypeCode(arg) == kTypeString;
  const uint64_t r = ProtectedCallOf(exec, at, words, 3, chunk ? 2 : -1, &arg->value2, result, kind, index, object);
  *arg = Variant{0, 0, 0};
  return r;
}

uint64_t ExecProtectedCallMoving(TScriptExec* exec, const FuncDescriptor* at, const uint64_t* args, uint64_t count,
                                 int64_t chunkAt, uint64_t* chunk, uint64_t* result, int64_t kind, uint64_t index,
                                 uint64_t object) {
  return ProtectedCallOf(exec, at, args, count, chunkAt, chunk, result, kind, index, object);
}

}  // extern "C"

namespace zav {
namespace {

uint64_t ProtectedCallOf(TScriptExec* exec, const FuncDescriptor* at, const uint64_t* args, uint64_t count,
                         int64_t chunkAt, uint64_t* chunk, uint64_t* result, int64_t kind, uint64_t index,
                         uint64_t object) {
  const FuncDescriptor d = ReadFuncDescriptor(at);
  (void)EnsureSigAltStack();  // a thread that has one keeps it
  // The call's own block: no other thread reaches it.
  ExecPageBlock* const block = exec->GetStackBlock(1);
  ClaimStackBlock(block);
  const uint64_t size = CallFrameSize(d, count);
  const uint64_t frame = TakeFrame(block, size, d, args, count);
  // A string's chunk that the argument words carry now lies in the frame,
  // which owns it from here on: it names its new slot.
  if (chunkAt >= 0 && frame != 0 && IsChunk(*chunk))
    (void)MoveCh(chunk, reinterpret_cast<uint64_t*>(frame + d.LocVar + 8 * static_cast<uint64_t>(chunkAt)));
  const uint64_t fi = CallModule(exec, index, object);
  ModuleDataBlock* const data = exec->AllocModuleDataBlock(0, fi, 1);

  ExecTableBlock* g = ExecThreadGlobals();
  const uint64_t saved_start = g->FrameStart;
  const uint64_t saved_end = g->FrameEnd;
  if (frame != 0) {
    g->FrameStart = frame;
    g->FrameEnd = frame + size;
  }
  if (fi < exec->ModuleCount) {
    const ModuleRecord& m = exec->ModuleTable[fi];
    g->SiteFI = fi;
    g->SiteCodeOff = static_cast<uint64_t>(d.CodeOffset);
    g->SiteCodeBase = m.codeBase;
    g->SiteSource = reinterpret_cast<uint64_t>(m.name);
  }
  (void)WorkerThread(g);

  ProtectedRun run = {exec, block, frame, data, fi, static_cast<uint64_t>(d.CodeOffset), object,
                      g->CurTryRecord, nullptr};
  const uint64_t caller_table = g->CurFuncTable;
  const uint64_t caller_exec = g->CurExec;
  const uint64_t caller_fi = g->CurModuleFI;
  const uint64_t caller_height = g->ThrStackTop;
  const uint64_t caller_nesting = g->DontSetSem;
  const uint64_t caller_depth = g->TryDepth;
  ThreadContext* const caller_tc = platform_tc_installed() ? platform_current_tc() : nullptr;
  const bool net = BaseNetEnabled == 1 && g->IsWorkerThread == 1 && run.remembered == 0;
  if (net) {
    (void)EnsureSigAltStack();  // a thread that has one keeps it  // a thread that has one keeps it
    if (!RunUnderNet(&run)) {
      // The jump left the abandoned call's context as the current one.
      platform_set_current_tc(caller_tc);
      g = ExecThreadGlobals();
      g->CurTryRecord = run.remembered;
      g->FrameStart = 0;
      g->FrameEnd = 0;
      const int64_t n = __atomic_add_fetch(&BaseNetDrops, 1, __ATOMIC_SEQ_CST);
      platform_fprintf(platform_stderr,
                       "BASE-NET drop #%ld (uncovered fault caught; request dropped, DSM alive)\n",
                       static_cast<long>(n));
      platform_fflush(platform_stdout);

      const uint64_t current = g->CurFuncTable;
      g->CurFuncTable = caller_table;
      PutCurExec(g, caller_exec);
      g->CurModuleFI = caller_fi;
      g->ThrStackTop = caller_height;
      g->DontSetSem = caller_nesting;
      g->TryDepth = caller_depth;
      ReleaseAbandonedTable(exec, current, caller_table);
      if (block != nullptr) block->Top = 0;
      exec->FreeModuleDataBlock(data, 1);
      exec->PutStackBlock(block, 1);
      ArrFaultReset();
      return 0;
    }
  } else {
    run.callee = exec->ExecPrivateCall(reinterpret_cast<uint64_t>(block), run.code, frame, data, fi, object);
  }
  ThreadContext* callee = run.callee;
  g = ExecThreadGlobals();
  if (net) g->CurTryRecord = run.remembered;
  g->FrameStart = saved_start;
  g->FrameEnd = saved_end;
  if (frame != 0) (void)FreeStackDataGuarded(block);

  CopyResult(callee, result, kind);
  (void)ReleaseContextTables(callee);
  exec->FreeModuleDataBlock(data, 1);
  exec->PutStackBlock(block, 1);
  ArrFaultReset();
  return 1;
}

}  // namespace
}  // namespace zav

extern "C" {

uint64_t ExecProtectedCallByName(TScriptExec* exec, const char* name, const uint64_t* args,
                                 uint64_t count, uint64_t, uint64_t copy_mode, uint64_t object) {
  ExecPageBlock* block = exec->GetStackBlock(1);
  ClaimStackBlock(block);
  uint64_t index = 0;
  const uint64_t found = exec->FindFuncByName(name, &index);
  if (found == ~uint64_t{0}) {
    exec->PutStackBlock(block, 1);
    return 0;
  }
  const FuncDescriptor d = ReadFuncDescriptor(reinterpret_cast<const FuncDescriptor*>(found));
  const uint64_t size = CallFrameSize(d, count);
  const uint64_t frame = TakeFrame(block, size, d, args, count);
  index = CallModule(exec, index, object);
  ModuleDataBlock* data = exec->AllocModuleDataBlock(copy_mode, index, 1);
  ThreadContext* callee = exec->ExecPrivateCall(reinterpret_cast<uint64_t>(block),
                                                static_cast<uint64_t>(d.CodeOffset), frame, data,
                                                index, object);
  if (frame != 0) (void)FreeStackDataGuarded(block);
  (void)ReleaseContextTables(callee);
  exec->FreeModuleDataBlock(data, 1);
  exec->PutStackBlock(block, 1);
  ArrFaultReset();
  return 1;
}

uint64_t DescribeTryChain(char* buffer, uint64_t size, uint64_t fault_sp) {
  if (buffer == nullptr || size == 0) return 0;
  ExecTableBlock* g = ExecThreadGlobals();
  if (static_cast<int64_t>(g->TryDepth) <= 0 || g->TryDepth > kMaxTryRecords) {
    (void)platform_snprintf(buffer, size, "depth=0 (base-net or none)");
    return 0;
  }
  const TryRecord& r = g->TryRecords[g->TryDepth - 1];
  const uint64_t try_sp = r.Saved[kTryStackPos];
  (void)platform_snprintf(buffer, size, "depth=%d try@FI%lu+0x%lx trySp=0x%lx faultRsp=0x%lx %s",
                          static_cast<int>(g->TryDepth), static_cast<unsigned long>(r.Saved[kTrySiteFI]),
                          static_cast<unsigned long>(r.Saved[kTrySiteCodeOff]),
                          static_cast<unsigned long>(try_sp), static_cast<unsigned long>(fault_sp),
                          try_sp < fault_sp ? "FRAME-DEAD" : "live");
  return 0;
}

}  // extern "C"
