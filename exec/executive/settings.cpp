// The executive's switches from the environment, read in one place and all
// together: ExecModuleStart reads them once at process start, and a process
// that uses the executive without running its module start (a test, a
// benchmark) reads them at the first use; tests that change the
// environment make the executive forget them. Each switch keeps the reading it
// always had (what counts as set, its range and its default).
#include <algorithm>
#include <cstdlib>

#include "exec/detail/exec_internal.h"

namespace zav {
namespace {

bool Set(const char* name) { return std::getenv(name) != nullptr; }

bool StartsWithOne(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '1';
}

// The number a switch holds (as atoll reads it), or fallback when unset.
int64_t Number(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? static_cast<int64_t>(std::atoll(v)) : fallback;
}

// The quarantine's words are read by the housekeeping thread's sweep
// while a test that changed the environment reads the switches again on
// its own thread: they are stored whole, and the sweep loads them whole.
void Put(int64_t& word, int64_t value) { __atomic_store_n(&word, value, __ATOMIC_RELAXED); }

void Read(ExecSettings& s) {
  const int64_t quar = Number("ZAV_ARR_QUAR_MS", 1000);
  const int64_t delay = quar >= 0 && quar <= 600000 ? quar : 1000;
  Put(s.arrQuarMs, delay);
  Put(s.arrQuarDupCheck, StartsWithOne("ZAV_ARR_QUAR_DUPCHECK") ? 1 : 0);
  const int64_t diag = static_cast<int32_t>(Number("ZAV_ARR_BACKING_DIAG", 0));
  Put(s.arrBackingDiag, diag < 0 ? 0 : diag);
  s.arrLockFreeOff = static_cast<int32_t>(Number("ZAV_ARR_LF_OFF", 0));
  const int64_t defer = Number("ZAV_VARRAY_DEFER_N", 16);
  s.varrayDeferN = defer < 0 ? 0 : defer > 16 ? 16 : defer;
  s.ownEnforce = Number("ZAV_OWN_ENFORCE", 0);
  s.strGrow = Set("ZAV_NO_STRGROW") ? 0 : 1;
  s.signedIntText = static_cast<int32_t>(Number("ZAV_SIGNED_INTTEXT", 1)) != 0 ? 1 : 0;
  s.noObj2IntLog = Set("ZAV_NO_OBJ2INT") ? 1 : 0;
  s.noDivNegLog = Set("ZAV_NO_DIVNEG") ? 1 : 0;
  const int64_t cap = Number("ZAV_ARR_QUAR_CAP_MB", 1);
  Put(s.arrQuarCapBytes, (cap >= 0 && cap <= 65536 ? cap : 1) << 20);
  const int64_t floor = Number("ZAV_ARR_QUAR_FLOOR_MS", 200);
  Put(s.arrQuarFloorMs, floor >= 0 && floor <= delay ? floor : std::min<int64_t>(200, delay));
  s.noNegTextLog = Set("ZAV_NO_NEGTEXT_LOG") ? 1 : 0;
  s.dbgFreeObj = StartsWithOne("ZAV_DBG_FREEOBJ") ? 1 : 0;
  s.eqObjFastPath = Set("ZAV_EQOBJ_FASTPATH") ? 1 : 0;
  s.wedgeBacktrace = StartsWithOne("ZAV_WEDGE_BT") ? 1 : 0;
  s.protectDataSegment = StartsWithOne("ZAV_PROTECT_IDATASEG") ? 1 : 0;
  s.noStrDelFree = StartsWithOne("ZAV_NO_STRDEL_FREE") ? 1 : 0;
  s.arrDiag = Set("ZAV_ARRDIAG") ? 1 : 0;
}

}  // namespace

// One thread reads; a thread that comes while it does waits for the words.
// The words made from the switches are in place before they are said to
// hold: a thread that waited reads them after, and the reading thread
// touches none of the switches once another may read them again.
void ExecReadSwitches() {
  uint64_t expected = 0;
  if (__atomic_compare_exchange_n(&g_ExecSettings.switchesRead, &expected, 1, false, __ATOMIC_ACQUIRE,
                                  __ATOMIC_ACQUIRE)) {
    Read(g_ExecSettings);
    __atomic_store_n(&g_ExecSettings.appendGrows, g_ExecSettings.strGrow != 0 ? 1 : 0, __ATOMIC_RELEASE);
    __atomic_store_n(&g_ExecSettings.countsPlain,
                     g_ExecSettings.dbgFreeObj == 0 && g_ExecSettings.eqObjFastPath != 1 ? 1 : 0,
                     __ATOMIC_RELEASE);
    __atomic_store_n(&g_ExecSettings.switchesRead, 2, __ATOMIC_RELEASE);
    return;
  }
  while (__atomic_load_n(&g_ExecSettings.switchesRead, __ATOMIC_ACQUIRE) != 2) platform_cpu_relax(0);
}

void ExecForgetSwitches() {
  __atomic_store_n(&g_ExecSettings.countsPlain, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&g_ExecSettings.appendGrows, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&g_ExecSettings.switchesRead, 0, __ATOMIC_RELEASE);
}

}  // namespace zav
