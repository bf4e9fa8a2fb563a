// CallWithFuncTable: a call of compiled code with the function table and
// the context of generated code in their registers.
#include "exec/exec.h"

extern "C" uint64_t ExecCallWithRegs(uint64_t target, zav::ExecFuncTable* table,
                                     zav::ThreadContext* context, const uint64_t* args);

extern "C" uint64_t CallWithFuncTable(uint64_t target, zav::ExecFuncTable* table, uint64_t a0,
                                      uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                                      uint64_t a5) {
  const uint64_t args[6] = {a0, a1, a2, a3, a4, a5};
  // The block may come with the thread's own context, installed on the way:
  // the code runs on the context current after it.
  zav::ExecGiveBlock(zav::platform_current_tc());
  return ExecCallWithRegs(target, table, zav::platform_current_tc(), args);
}
