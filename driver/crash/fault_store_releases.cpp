// What the fault handling releases of the store for a faulting thread
// (driver/crash/fault_callees.h): its script transaction's gate, with the
// open transaction handed on for the rollback, and its busy marks.
#include "driver/crash/fault_callees.h"

#include "exec/library_builtins.h"
#include "store/collections/collection.h"
#include "store/collections/connections.h"

extern "C" {

void ReleaseTxnGate() { zav::ReleaseFaultedTxnGate(); }
int64_t ReleaseBusyMarksOfThread() { return zav::ReleaseFaultedThreadMarks(); }

}  // extern "C"

namespace {

// The script threads' exit path reaches the store through this word.
[[maybe_unused]] const bool g_ThreadDropInstalled = [] {
  g_ThreadStoreRelease = &zav::DropThreadConnections;
  return true;
}();

}  // namespace
