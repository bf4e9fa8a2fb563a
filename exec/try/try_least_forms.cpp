// Least forms of the fault recovery that the fault handler calls (a whole
// unwinder that also gives back what the unwound frames hold only in
// temporaries), as far as try records, protected calls and their tests
// need it now:
//
// - ExecFaultRecover, the recovery road of the fault handler: a fault with
//   a recovery point resumes there (a try record after the records of
//   returned frames are dropped, the thread's holds are released and the
//   module context of the catch is restored; or the base net of a
//   protected call); without one the signal ends the process as it would
//   without a handler.
#include "exec/detail/exec_internal.h"

using namespace zav;

extern "C" {

// Least form: the fault handler's recovery road, as far as try records
// and protected calls need it (see the list above).
void ExecFaultRecover(int32_t signal_number, void*, void* context) {
  ExecTableBlock* g = ExecThreadGlobals();
  FaultRegs regs = {};
  const uint64_t fault_sp = platform_fault_regs(context, &regs) != 0 ? regs.sp : 0;
  if (g->CurTryRecord != 0 && fault_sp != 0) (void)UnwindTryRecordsBelow(fault_sp);
  const uint64_t target = g->CurTryRecord;
  if (target == 0) {
    (void)platform_signal_default(signal_number);
    (void)platform_raise(signal_number);
    return;
  }
  char line[256];
  (void)DescribeTryChain(line, sizeof line, fault_sp);
  platform_fprintf(platform_stderr, "RECOVER-TO %s\n", line);
  platform_fflush(platform_stderr);
  g->CurTryRecord = 0;
  if (auto* exec = reinterpret_cast<TScriptExec*>(g->CurExec); exec != nullptr && g->ExecSemHeld != 0)
    exec->ForceReleaseSemaphore();
  (void)CeReleaseThreadSemaphores();
  ReleaseStackDataSem();
  (void)AddrStripeReleaseAll();
  (void)StrStripeReleaseAll();
  ReleaseExecLogLockIfOwner();
  ArrQuarStampForget();
  const bool is_record = g->TryDepth > 0 && g->TryDepth <= kMaxTryRecords &&
                         target == reinterpret_cast<uint64_t>(&g->TryRecords[g->TryDepth - 1]);
  if (is_record) {
    auto* record = reinterpret_cast<TryRecord*>(target);
    (void)CatchUnwindModules();
    (void)CatchRestoreSite();  // 0 when the site was the try's already
    (void)RestoreGuardRecord(record);
    // The catch runs on the context that armed the try.
    if (record->Saved[kTryContext] > kPlausibleAddressMin)
      platform_set_current_tc(reinterpret_cast<ThreadContext*>(record->Saved[kTryContext]));
  }
  platform_siglongjmp(reinterpret_cast<JumpContext*>(target), 1);
}

}  // extern "C"
