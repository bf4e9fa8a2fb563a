// Stand-ins for the phases of the AArch64 shared-object and PIE writer
// that its other pieces bring: the enter routine.
#include "link/elfpe/so_state.h"

namespace zav::elfpe {

// Least form: the enter routine and its thread-context table; writes nothing.
int64_t WriteEnterRoutine(SoWriter&) { return 1; }

// Least form: AddThreadKeyImports, the C imports with which the enter
// routine gives a thread's entry back; adds none.
int64_t AddThreadKeyImports(SoWriter&) { return 1; }

}  // namespace zav::elfpe
