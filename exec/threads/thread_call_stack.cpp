// The thread call stack: compiled code calls ThrCallPush before a call
// that may enter another module and ThrCallPop after it (function-table
// words 264 and 263). A push that enters another module saves the caller's
// module context in an 80-byte frame and switches the context and the
// function table in use to the callee's module; the pop undoes the
// innermost frame. Frame words:
//
//    0 kind (0 module switch, 1 same module: nothing else written)
//    8 ModuleData   16 ConstBase   24 table word 228   32 table word 260 (FI)
//   40 table word 230   48 table word 251   56 FptPtr   64 table word 227
//   72 FrameLink
//
// Generated code calls the assembly entries (thr_call_thunks.S) directly,
// so they read the caller's registers themselves: r12 the table, r13 the
// context, r14 the object body, rbx the data base.
#include "exec/detail/exec_internal.h"
#include "text/text.h"

namespace zav {
namespace {

struct ThrFrame {
  uint64_t kind;
  uint64_t moduleData;
  uint64_t constBase;
  uint64_t dataBase;   // table word 228
  uint64_t fi;         // table word 260
  uint64_t codeBase;   // table word 230
  uint64_t extLoc;     // table word 251
  uint64_t fpt;
  uint64_t activeFrame;  // table word 227
  uint64_t frameLink;
};
static_assert(sizeof(ThrFrame) == kThrFrameBytes);

constexpr uint64_t kFreedWord = 0xFDFDFDFDFDFDFDFDull;

bool Freed(uint64_t table) {
  return (table >> 32) == 0xFDFDFDFDull || *reinterpret_cast<const uint64_t*>(table) == kFreedWord;
}

// Raises the top by one frame; a full stack ends the run.
ThrFrame* PushFrame(ExecTableBlock* g) {
  g->ThrStackTop += kThrFrameBytes;
  if (g->ThrStackTop > g->ThrStackCap) {
    PrintfStdout("ThrStack overflow\n");
    platform_exit(1);
  }
  return reinterpret_cast<ThrFrame*>(g->ThrStackBuf + g->ThrStackTop - kThrFrameBytes);
}

// Points the context and the function table at the module that words
// names (its data words, its number, its code and the thread object): the
// callee's on a push that switches, the caller's again on its pop.
void UseModuleWords(ExecTableBlock* g, ExecFuncTable* t, ThreadContext* tc, const ThrFrame& words) {
  const uint64_t thread_object = reinterpret_cast<uint64_t>(&g->ThreadObject);
  tc->ModuleData = words.moduleData;
  tc->ConstBase = words.constBase;
  t->ModuleDataBase = words.dataBase;
  t->ModuleFI = words.fi;
  g->CurModuleFI = words.fi;
  t->ModuleCodeBase = words.codeBase;
  t->ExtLocData = words.extLoc;
  t->ThreadObjectVar = thread_object;
  tc->CodeBase = words.codeBase;
  tc->ThreadObjPtr = thread_object;
  tc->CurFI = words.fi;
}

// The module index that the called method's virtual slot names, or -1.
int64_t SlotOwner(uint64_t body, uint64_t slot) {
  if (body == 0 || slot == 0) return -1;
  const uint64_t info = reinterpret_cast<const uint64_t*>(body)[4];
  if (info == 0) return -1;
  const auto* owners = reinterpret_cast<const uint64_t*>(reinterpret_cast<const uint64_t*>(info)[3]);
  if (owners == nullptr) return -1;
  return static_cast<int64_t>(owners[slot - 1]);
}

}  // namespace
}  // namespace zav

using namespace zav;

extern "C" {

void ThrCallPushRegs(ThrCallRegs* regs) {
  ExecTableBlock* g = ExecThreadGlobals();
  auto* t = reinterpret_cast<ExecFuncTable*>(regs->table);
  auto* tc = reinterpret_cast<ThreadContext*>(regs->context);
  auto* exec = reinterpret_cast<TScriptExec*>(g->CurExec);
  const uint64_t caller_fi = t->ModuleFI;
  const uint64_t body = regs->body;

  uint64_t target = 0;
  uint64_t target_table = 0;
  bool lookup = false;  // step 2: find the target module's table
  bool check = false;   // step 3: the target table is known
  if (g->PendingTargetFI != -1) {
    target = static_cast<uint64_t>(g->PendingTargetFI);
    g->PendingTargetFI = -1;
    lookup = target != caller_fi;
  } else if (body != 0) {
    const uint64_t object_table = reinterpret_cast<const uint64_t*>(body)[3];
    if (object_table != 0 && (object_table >> 32) == 0xFDFDFDFDull) {
      // A table word read from freed memory: nothing of it is read.
      target_table = object_table;
      check = true;
    } else if (object_table != 0 &&
               reinterpret_cast<const ExecFuncTable*>(object_table)->ModuleFI != caller_fi) {
      target_table = object_table;
      target = reinterpret_cast<const ExecFuncTable*>(object_table)->ModuleFI;
      check = true;
    } else {
      const int64_t owner = SlotOwner(body, tc->PendingVirtualSlot);
      if (owner >= 0 && static_cast<uint64_t>(owner) != caller_fi) {
        target = static_cast<uint64_t>(owner);
        lookup = true;
      }
    }
  }
  if (lookup && exec != nullptr && target < exec->ModuleCount &&
      exec->ModuleTable[target].funcTable != nullptr) {
    target_table = reinterpret_cast<uint64_t>(exec->ModuleTable[target].funcTable);
    check = true;
  }
  bool switch_module = false;
  if (check) {
    if (target_table != 0 && Freed(target_table)) {
      platform_fprintf(platform_stderr, "ThrCallPush: ObjExTable=%p is FREED! r14=%p Body[3]=%p\n",
                       reinterpret_cast<void*>(target_table), reinterpret_cast<void*>(body),
                       reinterpret_cast<void*>(body != 0 ? reinterpret_cast<const uint64_t*>(body)[3] : 0));
      platform_fflush(platform_stderr);
    } else {
      switch_module = exec != nullptr;
    }
  }

  if (!switch_module) {
    if (g->ThrStackBuf != 0) PushFrame(g)->kind = 1;
  } else {
    if (g->ThrStackBuf == 0) {
      g->ThrStackBuf = reinterpret_cast<uint64_t>(PgMemoryAlloc(2));
      g->ThrStackTop = 0;
      g->ThrStackCap = kThrStackCapacity;
    }
    ThrFrame* f = PushFrame(g);
    f->kind = 0;
    f->moduleData = tc->ModuleData;
    f->constBase = tc->ConstBase;
    f->dataBase = t->ModuleDataBase;
    f->fi = t->ModuleFI;
    f->codeBase = t->ModuleCodeBase;
    f->extLoc = t->ExtLocData;
    f->fpt = tc->FptPtr;
    f->activeFrame = t->ActiveFrame;
    f->frameLink = tc->FrameLink;
    const int64_t owner = SlotOwner(body, tc->PendingVirtualSlot);
    if (owner >= 0 && static_cast<uint64_t>(owner) < exec->ModuleCount) target = static_cast<uint64_t>(owner);
    if (target < exec->ModuleCount) {
      const ModuleRecord& m = exec->ModuleTable[target];
      ThrFrame callee{};
      callee.moduleData = exec->GetThreadModuleData(CurThreadId(), target);
      callee.constBase = m.data;
      callee.dataBase = m.data;
      callee.fi = target;
      callee.codeBase = m.codeBase;
      callee.extLoc = m.extLocData;
      UseModuleWords(g, t, tc, callee);
    }
  }
  t->PushMark = 0;
  tc->PendingVirtualSlot = 0;
}

void ThrCallPopRegs(ThrCallRegs* regs) {
  ExecTableBlock* g = ExecThreadGlobals();
  auto* t = reinterpret_cast<ExecFuncTable*>(regs->table);
  auto* tc = reinterpret_cast<ThreadContext*>(regs->context);
  if (g->ThrStackBuf != 0 && g->ThrStackTop != 0) {
    g->ThrStackTop -= kThrFrameBytes;
    const auto* f = reinterpret_cast<const ThrFrame*>(g->ThrStackBuf + g->ThrStackTop);
    if (f->kind != 1) {
      UseModuleWords(g, t, tc, *f);
      tc->FptPtr = f->fpt;
      t->ActiveFrame = f->activeFrame;
      tc->FrameLink = f->frameLink;
    }
  }
  regs->database = tc->ConstBase;
  tc->Result = tc->ConstBase;
}

}  // extern "C"
