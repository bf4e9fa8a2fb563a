// The front end's environment switches: every name the folder reads and how
// its text is taken.
#include "frontend/detail/settings.h"

#include "platform/platform.h"

namespace zav {

bool EnvTraceImportClass() {
  const char* v = platform_secure_getenv("ZAV_TRACE_IMPORT_CLASS");
  return v != nullptr && v[0] == '1';
}

bool EnvOldMemberFold() { return platform_secure_getenv("NAT_OLDFOLD") != nullptr; }

}  // namespace zav
