// Routines of other layers that the fault handling calls: the executive's
// release of script spin locks (kept in its private header), and the ones
// not in this build yet, whose least forms are in fault_least_forms.cpp.
#pragma once

#include <cstdint>

#include "exec/exec.h"

extern "C" {

// The script spin locks the thread holds; the number released.
uint64_t ReleaseHeldSpinLocks();

// Engine services, the general library and the stores.
void ShmNoteSignal(int64_t signal_number, const void* info, const void* context);
void ReleaseTxnGate();
int64_t ReleaseBusyMarksOfThread();

}  // extern "C"
