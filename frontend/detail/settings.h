// Private to frontend/: the readers of the front end's environment switches.
//
// They are the only code of frontend/ that reads the environment; each
// switch is read when its step first needs it.
#pragma once

#include <cstdint>

namespace zav {

// ZAV_TRACE_IMPORT_CLASS begins with '1': the shared class import traces.
bool EnvTraceImportClass();
// NAT_OLDFOLD set: native member chains keep their old offset folding.
bool EnvOldMemberFold();

}  // namespace zav
