// Private to memory/: the readers of the memory manager's ZAV_ variables.
//
// These readers are the only code of memory/ that looks at the environment.
// The heaps may run before main and have no start-up step of their own, so
// each switch is read on its first use; its owner keeps the value in a
// state word (-1 until read), which a test may reset to read it again.
#pragma once

#include <cstdint>

namespace zav::mm {

int64_t EnvChDiag();         // ZAV_CHDIAG begins with '1': 1
int64_t EnvPgOverlap();      // ZAV_PG_OVERLAP begins with '1': 1
int64_t EnvPgTrack();        // ZAV_PGTRACK begins with '1': 1
int64_t EnvAlloc32kTrace();  // ZAV_ALLOC32K_TRACE set: 1
int64_t EnvMemCopyLock();    // ZAV_MEMCOPY_LOCK set: 1
int64_t EnvPgDecommit();     // 0 when ZAV_NO_PGDECOMMIT is set, else 1
// ZAV_PG_LAZY_MIN (atol): pages; unset or negative, 64.
int64_t EnvPgLazyMin();
// ZAV_PG_IDLE_TRIM_MS (atoi): milliseconds; unset or negative, 3000; 0
// (no trim) when ZAV_NO_PGDECOMMIT is set.
int64_t EnvPgIdleTrimMs();
// The fault-injection switches: 1 when the variable begins with '1'.
int64_t EnvFaultInStrCopy();  // ZAV_FAULT_IN_STRCOPY
int64_t EnvFaultInAlloc();    // ZAV_FAULT_IN_ALLOC
// The string quarantine's settings, read with atoi: text that is not a
// number counts as 0; unset, or outside [lo, hi], keeps the fallback.
int64_t EnvStrQuarLargeMs(int64_t fallback, int64_t hi);       // ZAV_STR_QUAR_LARGE_MS, from 0
int64_t EnvStrQuarLargeCapMb(int64_t fallback);                // ZAV_STR_QUAR_LARGE_CAP_MB, 0 to INT32_MAX
int64_t EnvStrQuarLargeFloorMs(int64_t fallback, int64_t hi);  // ZAV_STR_QUAR_LARGE_FLOOR_MS, from 0
int64_t EnvStrQuarRing(int64_t fallback);                      // ZAV_STR_QUAR_N, 16 to 1048576

}  // namespace zav::mm
