// Constructor and destructor runs in a private context: the destructor of
// an object whose count reached zero and the constructor that Factory runs
// on an object it made run through ExecPrivateCall, on a private function
// table, a module data block made from the image and a stack block from the
// executive's cache, with the object as the frame's `this` (word 2). As the
// module runner does for every private call, word 229 of the table keeps
// the data area and the thread's CurFuncTable is restored afterwards; the
// context of the call and its tables are released once it returns. A
// destructor's run takes the function table and external-location block
// that its thread keeps for such runs (exec::PrivateCallOn).
#include "exec/detail/exec_internal.h"
#include "exec/detail/object_internal.h"
#include "text/text.h"

namespace zav::exec {
namespace {

// A frame must hold the `this` word.
constexpr uint64_t kMinRunFrame = 24;

// The module data blocks' free list is the executive's: a run takes and
// gives back its block under the semaphore its caller holds (a destructor's
// release), or, on the thread alone, inside a window of its own; where
// neither is to be had (another thread runs, or the alone state ended
// meanwhile), under the semaphore taken for the step. Inside the window
// the steps pass over the locks of the stack blocks' cache and of the
// kept globals (TScriptExec::kInAloneWindow).
class DataBlockStep {
 public:
  explicit DataBlockStep(uint64_t lock) : lock_(lock) {
    if (lock_ != 0) return;
    ExecTableBlock* g = ExecThreadGlobalsHere();
    if (g->ExecSemHeld != 0 || g->DontSetSem != 0) return;
    window_ = ObjAloneEnter(g);
    if (!window_) lock_ = 1;
  }
  DataBlockStep(const DataBlockStep&) = delete;
  DataBlockStep& operator=(const DataBlockStep&) = delete;
  ~DataBlockStep() {
    if (window_) ObjAloneLeave();
  }
  uint64_t lock() const { return window_ ? TScriptExec::kInAloneWindow : lock_; }
  // The stack block's step takes no semaphore.
  uint64_t stackLock() const { return window_ ? TScriptExec::kInAloneWindow : 0; }

 private:
  uint64_t lock_;
  bool window_ = false;
};

// Runs code (an address in module fi's code) on body in a private context;
// data_lock is the lock flag of the module data block's allocation, 0 for
// a destructor (whose block is taken as DataBlockStep says), 1 for a
// constructor. Either gives its block back as DataBlockStep says.
void PrivateRun(TScriptExec* exec, uint64_t body, uint64_t code, uint64_t size, uint64_t fi,
                uint64_t data_lock) {
  if (exec == nullptr || fi >= exec->ModuleCount) return;
  const ModuleRecord& m = exec->ModuleTable[fi];
  ExecPageBlock* block = nullptr;
  ModuleDataBlock* data = nullptr;
  {
    const DataBlockStep step(data_lock);
    block = exec->GetStackBlock(step.stackLock());
    data = exec->AllocModuleDataBlock(0, fi, step.lock());
  }
  uint64_t frame = 0;
  if (block != nullptr) {
    frame = reinterpret_cast<uint64_t>(
        AllocStackDataGuardedFor(block, size > kMinRunFrame ? size : kMinRunFrame, 0, nullptr));
    if (frame != 0) reinterpret_cast<uint64_t*>(frame)[2] = body;
  }
  if (block != nullptr && data != nullptr) {
    ThreadContext* tc = PrivateCallOn(exec, reinterpret_cast<uint64_t>(block), code - m.codeBase,
                                      frame, data, fi, 0, data_lock == 0);
    ReleaseContextTables(tc);
  }
  if (frame != 0) FreeStackDataGuarded(block);
  {
    // A constructor holds no semaphore here either: its block goes back as
    // a destructor's does, never onto a list that other threads may be
    // taking from under the semaphore meanwhile.
    const DataBlockStep step(0);
    exec->FreeModuleDataBlock(data, step.lock());
    exec->PutStackBlock(block, step.stackLock());
  }
}

}  // namespace

void RunObjectDtor(TScriptExec* exec, uint64_t body, const ModuleClassRecord* record) {
  if (exec == nullptr) return;
  const uint64_t table = BodyWord(body, 3);
  const uint64_t fi =
      table >= kPlausibleAddressMin ? reinterpret_cast<const ExecFuncTable*>(table)->ModuleFI : record->module;
  PrivateRun(exec, body, record->dtor, record->dtorStackSize, fi, 0);
}

void RunLaterPartDestructors(TScriptExec* exec, uint64_t body, ModuleClassRecord* c) {
  if (exec == nullptr || c == nullptr || ClassBaseCount(c) == 0) return;
  const uint64_t fi = c->module;
  if ((LaterPartRuns(exec, c, fi) & kLaterPartDestructor) == 0) return;
  EachLaterParentPart(exec, c, fi, 0, true, [&](const ModuleClassRecord* p, uint64_t part, uint64_t, int) {
    if (p->dtor != 0 && p->dtor != ~uint64_t{0}) RunObjectDtor(exec, body + part, p);
  });
}

}  // namespace zav::exec

using namespace zav;
using namespace zav::exec;

extern "C" {

void RunObjectCtor(uint64_t body, uint64_t ctor, uint64_t size, uint64_t fi) {
  if (ctor == 0 || ctor == ~uint64_t{0}) return;
  PrivateRun(GetCurExec(), body, ctor, size, fi, 1);
}

}  // extern "C"
