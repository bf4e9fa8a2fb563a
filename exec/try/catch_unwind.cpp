// Catch and unwind across modules: the long jump into a catch block
// restores registers but not what the thread call stack changed since the
// try. CatchUnwindModules, which the fault handler calls on its recovery
// path (after dropping the records of returned frames and force-releasing
// the semaphores, before the resume), puts the module context of the catch
// back from the first module-switch frame above the try's height, cuts the
// call stack back to that height and clears the semaphore bookkeeping.
// FatalScriptStop ends the script after a failed late-bound lookup.
//
// Runs on the faulting thread, on the signal stack. The two diagnostic
// counters are process-wide and raised without a lock; a lost increment
// only changes how many lines appear.
#include "exec/detail/exec_internal.h"
#include "exec/detail/object_internal.h"
#include "text/text.h"

namespace zav {

volatile int64_t ExecFaultSwitch = 0;

namespace {

constexpr uint64_t kDetailLimit = 30;
constexpr uint64_t kSummaryLimit = 20;

// The words of a thread-call-stack frame (thread_call_stack.cpp).
enum : uint64_t {
  kFrameKind = 0, kFrameModuleData = 1, kFrameConstBase = 2, kFrameDataBase = 3, kFrameFI = 4,
  kFrameCodeBase = 5, kFrameExtLoc = 6, kFrameFpt = 7, kFrameActive = 8, kFrameLink = 9,
};

bool Usable(uint64_t word) { return word != 0 && word > kPlausibleAddressMin; }

void* P(uint64_t word) { return reinterpret_cast<void*>(word); }

}  // namespace
}  // namespace zav

using namespace zav;

extern "C" {

uint64_t CatchUnwindModules() {
  ExecTableBlock* g = ExecThreadGlobals();
  if (static_cast<int64_t>(g->TryDepth) <= 0 || g->TryDepth > kMaxTryRecords) return 0;
  const TryRecord& rec = g->TryRecords[g->TryDepth - 1];
  const uint64_t fault_fi = g->CurModuleFI;
  const uint64_t height = rec.Saved[kTryThrStackTop];

  if (g->ThrStackBuf != 0 && g->ThrStackTop > height) {
    for (uint64_t i = height; i + kThrFrameBytes <= g->ThrStackTop; i += kThrFrameBytes) {
      const auto* f = reinterpret_cast<const uint64_t*>(g->ThrStackBuf + i);
      if (f[kFrameKind] == 1) continue;
      if (f[kFrameKind] != 0) continue;
      const uint64_t tc_word = rec.Saved[kTryContext];
      if (Usable(tc_word)) {
        auto* tc = reinterpret_cast<ThreadContext*>(tc_word);
        if (g_ExecState.reports.UnwindDetails < kDetailLimit) {
          platform_fprintf(platform_stderr,
                           "[CATCH-UNWIND diag] TC slots now/old: MODULE %p/%p CONST %p/%p FPT %p/%p "
                           "CODE %p/%p FI %lu/%lu LOC %p/%p\n",
                           P(tc->ModuleData), P(f[kFrameModuleData]), P(tc->ConstBase),
                           P(f[kFrameConstBase]), P(tc->FptPtr), P(f[kFrameFpt]), P(tc->CodeBase),
                           P(f[kFrameCodeBase]), static_cast<unsigned long>(tc->CurFI),
                           static_cast<unsigned long>(f[kFrameFI]), P(tc->FrameLink), P(f[kFrameLink]));
          platform_fflush(platform_stderr);
        }
        g_ExecState.reports.UnwindDetails = g_ExecState.reports.UnwindDetails + 1;
        tc->ModuleData = f[kFrameModuleData];
        tc->ConstBase = f[kFrameConstBase];
        tc->FptPtr = f[kFrameFpt];
        tc->CodeBase = f[kFrameCodeBase];
        tc->CurFI = f[kFrameFI];
        tc->FrameLink = f[kFrameLink];
      }
      const uint64_t table_word = rec.Saved[kTryFuncTable];
      if (Usable(table_word)) {
        auto* t = reinterpret_cast<ExecFuncTable*>(table_word);
        t->ModuleDataBase = f[kFrameDataBase];
        t->ModuleFI = f[kFrameFI];
        t->ModuleCodeBase = f[kFrameCodeBase];
        t->ExtLocData = f[kFrameExtLoc];
        t->ActiveFrame = f[kFrameActive];
        t->PushMark = 0;
      }
      g->CurModuleFI = f[kFrameFI];
      if (g_ExecState.reports.UnwindSummaries < kSummaryLimit) {
        g_ExecState.reports.UnwindSummaries = g_ExecState.reports.UnwindSummaries + 1;
        platform_fprintf(platform_stderr,
                         "[CATCH-UNWIND] cross-FI switch unwound: fault in FI%lu, catch resumes in "
                         "FI%lu (tc=%p)\n",
                         static_cast<unsigned long>(fault_fi), static_cast<unsigned long>(f[kFrameFI]),
                         P(tc_word));
        platform_fflush(platform_stderr);
      }
      break;
    }
  }
  g->ThrStackTop = height;
  g->DontSetSem = 0;
  g->ExecSemHeld = 0;
  // A fault inside an object window of the thread alone left it open; a
  // thread started later would wait for it for ever. It closes here, as
  // the semaphore is given back.
  if (exec::g_ObjAlone.owner == g && exec::g_ObjAlone.busy != 0) exec::ObjAloneLeave();
  return 0;
}

uint64_t CatchRestoreSite() {
  ExecTableBlock* g = ExecThreadGlobals();
  if (static_cast<int64_t>(g->TryDepth) <= 0 || g->TryDepth > kMaxTryRecords) return 0;
  const TryRecord& rec = g->TryRecords[g->TryDepth - 1];
  const uint64_t site_fi = rec.Saved[kTrySiteFI];
  const TScriptExec* exec = GetCurExec();
  if (g->SiteFI == site_fi || exec == nullptr || exec->ModuleTable == nullptr || site_fi >= exec->ModuleCount ||
      exec->ModuleTable[site_fi].name == nullptr) {
    return 0;
  }
  g->SiteFI = site_fi;
  g->SiteCodeOff = rec.Saved[kTrySiteCodeOff];
  g->SiteCodeBase = exec->ModuleTable[site_fi].codeBase;
  g->SiteSource = reinterpret_cast<uint64_t>(exec->ModuleTable[site_fi].name);
  return 1;
}

uint64_t FatalScriptStop() {
  if (ExecFaultSwitch != 0) {
    (void)platform_raise(PLATFORM_SIGNAL_SEGV);
    return 0;
  }
  ExecExitBuiltin(1);
  return 0;
}

}  // extern "C"
