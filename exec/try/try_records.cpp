// Try records: the per-thread stack of the 16 records that compiled code
// arms when it enters a try block and disarms when it leaves it by any
// road. The fault handler resumes a faulting thread through the innermost
// record (CurTryRecord), after it has dropped the records of frames that
// already returned (UnwindTryRecordsBelow) and let the record roll its
// stack data back (RestoreGuardRecord). The frames the roll-back takes off
// are noted, and the catch entry's disarm gives back what they hold
// (UnwoundFramesRelease, unwound_frames.cpp).
//
// Compiled code calls ZAV_TryArm (service 872, an assembly entry that
// passes the arming code's return address, stack pointer and r12 on to
// TryArmFrom), then, when it got a record, the set-jump service (888)
// on the record's jump context; it calls ZAV_TryDisarm (880) at the
// normal end of the block, at the entry of the catch part and before a
// return inside the block. Everything works on the calling thread's own
// execTable; no lock is taken.
#include "exec/detail/exec_internal.h"
#include "text/text.h"

using namespace zav;

namespace {

bool Usable(uint64_t word) { return word > kPlausibleAddressMin; }

TryRecord* Innermost(ExecTableBlock* g) { return &g->TryRecords[g->TryDepth - 1]; }

void ForgetUnwoundFrames(ExecTableBlock* g) {
  g->UnwindRecord = 0;
  g->UnwindBlock = 0;
  g->UnwindArmTop = 0;
  g->UnwindFaultTop = 0;
}

// The frames a roll-back of a guarded stack block takes off, for the catch
// entry's disarm (a block of another kind has no frames to walk).
void NoteUnwoundFrames(ExecTableBlock* g, const TryRecord* record, uint64_t block, uint64_t fault_top) {
  const TScriptExec* exec = GetCurExec();
  if (exec == nullptr || exec->GuardedStack == 0) return;
  g->UnwindRecord = reinterpret_cast<uint64_t>(record);
  g->UnwindBlock = block;
  g->UnwindArmTop = record->Saved[kTryStackDataTop];
  g->UnwindFaultTop = fault_top;
}

}  // namespace

extern "C" {

TryRecord* TryArmFrom(uint64_t return_address, uint64_t caller_sp, ExecFuncTable* table) {
  ExecTableBlock* g = ExecThreadGlobals();
  const uint64_t code_base = Usable(reinterpret_cast<uint64_t>(table)) ? table->ModuleCodeBase : 0;
  const uint64_t native_frame = NativeCallerFrameSize(return_address, code_base);
  const uint64_t context = reinterpret_cast<uint64_t>(platform_current_tc());
  uint64_t stack_pos = caller_sp;
  // A native-form caller keeps its function table (r12) and thread context
  // (r13) in their registers as the default form does; its record stands
  // for its whole frame.
  if (native_frame != 0) stack_pos = caller_sp + native_frame;
  if (g->TryDepth >= kMaxTryRecords) {
    // Records of frames that returned without their disarm make no room
    // for anyone: drop them before deciding the stack is full.
    (void)UnwindTryRecordsBelow(stack_pos);
    // A run-time error: the full stack always has an armed record, the
    // innermost, whose catch takes it as it would a fault in its body.
    if (g->TryDepth >= kMaxTryRecords) {
      PrintfStdout("\nRun-time error:ZAV-More than 16 nested try blocks\n");
      ExecRaiseFault();
    }
  }

  TryRecord* r = &g->TryRecords[g->TryDepth];
  // Frames noted for a record that is armed anew are long gone.
  if (g->UnwindRecord == reinterpret_cast<uint64_t>(r)) ForgetUnwoundFrames(g);
  const uint64_t table_word = reinterpret_cast<uint64_t>(table);
  const uint64_t stack_data = Usable(table_word) ? table->StackBlock : 0;
  r->Saved[kTryStackData] = stack_data;
  r->Saved[kTryStackDataTop] = Usable(stack_data) ? reinterpret_cast<const uint64_t*>(stack_data)[1] : 0;
  r->Saved[kTryPrevRecord] = g->CurTryRecord;
  r->Saved[kTryThrStackTop] = g->ThrStackTop;
  r->Saved[kTryDontSetSem] = g->DontSetSem;
  r->Saved[kTryExecSemHeld] = g->ExecSemHeld;
  r->Saved[kTryStackPos] = stack_pos;
  r->Saved[kTrySiteFI] = g->SiteFI;
  r->Saved[kTrySiteCodeOff] = g->SiteCodeOff;
  r->Saved[kTryContext] = context;
  r->Saved[kTryFuncTable] = table_word;

  ++g->TryDepth;
  g->CurTryRecord = reinterpret_cast<uint64_t>(r);
  return r;
}

ZAV_ENTRY uint64_t ZAV_TryDisarm() {
  ExecTableBlock* g = ExecThreadGlobals();
  if (g->TryDepth == 0 || g->TryDepth > kMaxTryRecords) return 0;
  TryRecord* r = Innermost(g);
  --g->TryDepth;
  g->CurTryRecord = r->Saved[kTryPrevRecord];
  if (g->UnwindRecord != 0) {
    // The first disarm after a recovery is the catch entry's: the frames
    // the fault unwound are given back, with the record already dropped, so
    // that a fault in a destructor goes to the enclosing try block.
    const bool resumed = g->UnwindRecord == reinterpret_cast<uint64_t>(r);
    auto* block = reinterpret_cast<ExecPageBlock*>(g->UnwindBlock);
    const uint64_t arm_top = g->UnwindArmTop;
    const uint64_t fault_top = g->UnwindFaultTop;
    ForgetUnwoundFrames(g);
    if (resumed) {
      (void)UnwoundFramesRelease(block, arm_top, fault_top);
      (void)InterruptedResultsRelease(platform_current_tc());
    }
  }
  return 0;
}

uint64_t UnwindTryRecordsBelow(uint64_t address) {
  ExecTableBlock* g = ExecThreadGlobals();
  uint64_t dropped = 0;
  while (g->TryDepth > 0 && g->TryDepth <= kMaxTryRecords &&
         Innermost(g)->Saved[kTryStackPos] < address) {
    (void)ZAV_TryDisarm();
    ++dropped;
  }
  return dropped;
}

uint64_t RestoreGuardRecord(TryRecord* record) {
  ExecTableBlock* g = ExecThreadGlobals();
  if (g->TryDepth == 0 || g->TryDepth > kMaxTryRecords || record != Innermost(g)) return 0;
  const uint64_t stack_data = record->Saved[kTryStackData];
  if (Usable(stack_data)) {
    auto* top = reinterpret_cast<uint64_t*>(stack_data) + 1;
    // Noted also when no frame was unwound: the catch entry then still
    // gives back the results the fault interrupted.
    NoteUnwoundFrames(g, record, stack_data, *top > record->Saved[kTryStackDataTop] ? *top : record->Saved[kTryStackDataTop]);
    if (*top > record->Saved[kTryStackDataTop]) *top = record->Saved[kTryStackDataTop];
  }
  return 1;
}

}  // extern "C"
