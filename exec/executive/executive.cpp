// The executive object: start-up, the math entries of the built-in function
// table and the tear-down.
#include "exec/detail/array_internal.h"
#include "exec/detail/exec_internal.h"
#include "text/text.h"

namespace zav {

void TScriptExec::Init() {
  if (Semaphore == 0) Semaphore = CeCreateSemaphore();
  HolderThread = 0;
  HolderSite = 0;
  exec::FillTypedOpTemplate();
  NativeRun = 1;
  GuardedStack = 1;
  if (EngineQuietFlag == 0) PrintfStdout("Corvane executive machine, Version %s.\n", GetEngineVersion());
}

uint64_t* TScriptExec::InitMathTable(uint64_t* table) {
  for (uint64_t n = 1; n < exec::kMathNumbers; ++n) {
    exec::MathRoutine routine = exec::MathRoutineAt(n);
    if (routine != nullptr) table[n] = reinterpret_cast<uint64_t>(routine);
  }
  MathTable = table;
  return table;
}

namespace {

// Frees every node of a list of S-heap nodes linked through their word 1.
void FreeNodeList(uint64_t head) {
  while (head != 0) {
    uint64_t next = reinterpret_cast<const uint64_t*>(head)[1];
    FreeS(reinterpret_cast<void*>(head));
    head = next;
  }
}

}  // namespace

// The object table's address range stays reserved: the page allocator has
// no call that gives a reserved region back. A destructor that runs here
// finds this executive current on the calling thread.
void TScriptExec::Destroy() {
  // The thread's one-thread cell entries may name this executive's arrays,
  // and one made later at this address would take their numbers again.
  if (const ThreadContext* tc = platform_installed_tc(); tc != nullptr && tc->ExecTable != 0)
    exec::ArrAloneForgetAll(reinterpret_cast<ExecTableBlock*>(tc->ExecTable));
  // The objects go first, while their classes, destructors and modules are
  // still there.
  if (ObjTable != nullptr) {
    ExecTableBlock* g = ExecThreadGlobals();
    const uint64_t saved_exec = g->CurExec;
    PutCurExec(g, reinterpret_cast<uint64_t>(this));
    WaitForSemaphore();
    for (uint64_t index = kFirstCountedObject; index < ObjCount; ++index) {
      const ObjEntry& entry = ObjTable[index];
      if (entry.RefNum != 0 && entry.Body != 0) TryToFreeObject(entry.Body);
    }
    SetSemaphore();
    PutCurExec(g, saved_exec == reinterpret_cast<uint64_t>(this) ? 0 : saved_exec);
  }
  ClearObjFreeList(this);
  ObjCount = 0;
  // Contexts threads made of their own for calls into this executive.
  exec::ExecForgetOwnContexts(this);

  ReleaseExecutableCopies(this, 0, 1);

  exec::ForgetPrivateGlobals(this, exec::kAllModules);
  exec::FreeModuleLinkData(this);
  FreeNodeList(ExportedGlobals);
  FreeNodeList(SharedGlobals);
  ExportedGlobals = 0;
  SharedGlobals = 0;

  for (ExecPageBlock* block = StackCacheHead; block != nullptr;) {
    auto* next = reinterpret_cast<ExecPageBlock*>(block->Link);
    FreeExecPages(block);
    block = next;
  }
  StackCacheHead = nullptr;
  StackCacheCount = 0;
  for (uint64_t block = ModuleDataFree; block != 0;) {
    uint64_t next = *reinterpret_cast<const uint64_t*>(block);
    FreeS(reinterpret_cast<void*>(block));
    block = next;
  }
  ModuleDataFree = 0;

  if (StackBlock != 0) {
    if (GuardedStack != 0)
      FreeExecPages(reinterpret_cast<ExecPageBlock*>(StackBlock));
    else
      DeleteStackData(reinterpret_cast<StackDataRecord*>(StackBlock));
    StackBlock = 0;
  }

  for (uint64_t i = 0; i < ModuleCount && ModuleTable != nullptr; ++i) {
    ModuleRecord& record = ModuleTable[i];
    if ((record.nameOwned & 0xFF) != 0) FreeS(const_cast<char*>(record.name));
    if (record.classes != 0) FreeS(reinterpret_cast<void*>(record.classes));
    if (record.classNames != 0) FreeS(reinterpret_cast<void*>(record.classNames));
    if (record.funcTable != nullptr) FreeExecFuncTable(record.funcTable);
  }
  if (ModuleTable != nullptr) FreeS(ModuleTable);
  ModuleTable = nullptr;
  ModuleCount = 0;

  // Every executive is given a node for each plug-in class and a semaphore
  // of the pool: a host that makes and ends executives would keep them all.
  exec::FreeBinaryClassList(this);
  if (Semaphore != 0) (void)CeDeleteSemaphore(Semaphore);
  Semaphore = 0;

  FreeS(this);
}

const char* TThread::GetClassName() { return "TThread"; }

}  // namespace zav
