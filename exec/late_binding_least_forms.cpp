// Least forms of the routines of later parts of the engine that the late-
// bound lookups call.
#include "exec/exec.h"

extern "C" {

// The fault layer raises a memory fault here under -segv, so that a catch
// block may take over; until it comes, the stop ends the process.
uint64_t FatalScriptStop() {
  FlushExecLog(1);
  platform_exit(1);
}

}  // extern "C"
