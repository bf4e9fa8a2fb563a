// The fault-scope built-ins: ZAV_TryEnd pops the thread's innermost
// recovery point as the end of a try block does, ZAV_TryBegin pushes none
// (a try block's own code arms its point, with the place to resume), and
// ZAV_GetLastCrashSignal reads the signal of the last fault the handler
// resumed this thread from. ZAV_DumpTrace writes the trace rings now, as
// the flusher and the end of the run do.
#include "exec/detail/exec_internal.h"
#include "exec/library_builtins.h"

using namespace zav;

extern "C" {

ZAV_BUILTIN_ENTRY(Bi_ZAV_TryBegin) {
  (void)args, (void)count;
  BuiltinSetInt(result, 0);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_ZAV_TryEnd) {
  (void)args, (void)count, (void)result;
  (void)ZAV_TryDisarm();  // nothing happens without a recovery point
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_ZAV_DumpTrace) {
  (void)args, (void)count, (void)result;
  ZAV_DumpTrace();
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_ZAV_GetLastCrashSignal) {
  (void)args, (void)count;
  BuiltinSetInt(result, ExecThreadGlobals()->LastCrashSignal);
  return 0;
}

}  // extern "C"
