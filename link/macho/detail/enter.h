// The fixed shape of the enter routine's block (private to link/macho/):
// the destructor's first word, the message of a full context table and the
// check of the form's length.
#pragma once

#include <cstdint>

#include "link/macho/macho_state.h"

namespace zav::macho {

constexpr uint32_t kEnterDestructorWord = kTcDestructorOffset / 4;

// Written to standard error when every context slot belongs to a live
// thread; the process then ends with status 1.
inline constexpr char kEnterFullMessage[] = "ZAV: no free thread context (256 threads in compiled code)\n";

// 1 when words fit the limit, else 0 after "SbinToMachO: <what> too long
// (<words>)".
int64_t EnterLengthFits(uint32_t words, uint32_t limit, const char* what);

}  // namespace zav::macho
