// Least forms of the routines of other layers that the fault handling
// calls (driver/detail/fault_callees.h), each answering as a build
// without its layer must:
//
// - the store's transaction gate and busy marks (ReleaseTxnGate,
//   ReleaseBusyMarksOfThread): no stores, nothing held.
#include "driver/detail/fault_callees.h"

#include "driver/driver.h"

using namespace zav;

extern "C" {

// Least form: the store's transaction gate and busy marks; nothing held.
void ReleaseTxnGate() {}
int64_t ReleaseBusyMarksOfThread() { return 0; }

}  // extern "C"
