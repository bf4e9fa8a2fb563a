// The compiler object's own routines, which need none of the rooms: the
// process's target and trace words, the hooks that do nothing at their
// points, and the idle and item resets. The construction that wires the
// rooms in and the release live in wiring/construction.cpp.
#include "codegen/compiler/compiler.h"

namespace zav {

// The target words start out as the host's: none chosen on x86-64 (a module
// compilation then takes Linux x86-64), ARM64 on AArch64. The driver sets
// them before each compilation; a compilation that nobody chose a target
// for makes code this machine runs.
#if defined(__aarch64__)
CompilerProcessState g_CompilerState = {1, 3, 1};
#else
CompilerProcessState g_CompilerState = {0, 0, 1};
#endif

void HandBackTraceNumber(uint64_t next) {
  const auto wanted = static_cast<int64_t>(next);
  int64_t seen = __atomic_load_n(&g_CompilerState.TraceCounter, __ATOMIC_RELAXED);
  while (seen < wanted && !__atomic_compare_exchange_n(&g_CompilerState.TraceCounter, &seen, wanted, true,
                                                      __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}

// ---- The hooks: nothing happens at these points here ---------------------------

int64_t TYantCompiler::OnClassEnd(ClassRecord*, const char*) { return 0; }
int64_t TYantCompiler::ResetCallState() {
  CurrentCallOperand = nullptr;
  return 0;
}
int64_t TYantCompiler::OnClassBegin(ClassRecord*, uint64_t, uint64_t, const char*) { return 0; }
int64_t TYantCompiler::OnFunctionEnd() { return 0; }
int64_t TYantCompiler::OnLocalsLaidOut() { return 0; }
int64_t TYantCompiler::OnFunctionPhase() { return 0; }
int64_t TYantCompiler::OnGlobalVariable(VarRecord*, uint64_t) { return 0; }
int64_t TYantCompiler::OnMember(VarRecord*) { return 0; }
int64_t TYantCompiler::OnFunctionRecordEnd(uint64_t) { return 0; }
int64_t TYantCompiler::OnFunctionCodeEnd(uint64_t) { return 0; }
int64_t TYantCompiler::OnFunctionCodeRange(uint64_t, uint64_t, uint64_t) { return 0; }
int64_t TYantCompiler::OnFunctionRangeOf(uint64_t, uint64_t, uint64_t, uint64_t) { return 0; }
int64_t TYantCompiler::OnRuntimeRoutine(const char*, uint64_t, uint64_t) { return 0; }

int64_t TYantCompiler::ResetExprItems() {
  CurrentCallOperand = nullptr;
  (void)TPardex::ResetExprItems();  // always 0
  return 0;
}

void CompilerIdle(TYantCompiler* compiler) { compiler->Idle(); }

}  // namespace zav
