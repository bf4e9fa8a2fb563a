// The routines that stand in the typed-operation cells and the service
// slots until the subsystems that own them supply their own: each one
// returns at once (the services with 0). They are distinct routines, so a
// table can be checked cell by cell; this file is built without identical
// code folding for that reason.
#include "exec/detail/exec_internal.h"

extern "C" {

#define ZAV_EMPTY_TYPED_OP(name) \
  void name(void*, void*, uint64_t, uint64_t) {}
ZAV_TYPED_OP_ROUTINES(ZAV_EMPTY_TYPED_OP)
ZAV_LOGNOT_ROUTINES(ZAV_EMPTY_TYPED_OP)
#undef ZAV_EMPTY_TYPED_OP

#define ZAV_EMPTY_SERVICE(name) \
  uint64_t name(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) { return 0; }
ZAV_EXEC_SERVICE_ROUTINES(ZAV_EMPTY_SERVICE)
ZAV_UPPER_EMPTY_ROUTINES(ZAV_EMPTY_SERVICE)
#undef ZAV_EMPTY_SERVICE

}  // extern "C"
