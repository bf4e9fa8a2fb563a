// Least forms of the services of later pieces that the driver's road
// reaches through g_DriverServices (driver/services.cpp): the toolchain,
// and the native debugger.
// Each answers as a build without that piece must: what cannot be done yet
// is said on the error stream and fails; the owning piece replaces it.
#include "driver/detail/service_defaults.h"

#include "memory/memory.h"
#include "text/text.h"

namespace zav {

// Least form: the native debugger (-debug); says it is not there.
int64_t NativeDebuggerLeast(int64_t argc, char** argv) {
  platform_fprintf(platform_stderr, "zav: -debug %s: this build has no native debugger yet\n",
                   argc > 2 ? argv[2] : "");
  return 1;
}

namespace {

int64_t NoLinker(const char* tool) {
  platform_fprintf(platform_stderr, "%s: this build has no linker or image writers yet\n", tool);
  return 0;
}

}  // namespace

// Least form: the Mach-O image writer; says it is not there.
int64_t SbinToMachOLeast(const char*, const char*, const char*) { return NoLinker("SbinToMachO"); }

}  // namespace zav
