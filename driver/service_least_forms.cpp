// Least forms of the services of later pieces that the driver's road
// reaches through g_DriverServices (driver/services.cpp): the toolchain's
// image writers that this build does not have.
// Each answers as a build without that piece must: what cannot be done yet
// is said on the error stream and fails; the owning piece replaces it.
#include "driver/detail/service_defaults.h"

#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

int64_t NoLinker(const char* tool) {
  platform_fprintf(platform_stderr, "%s: this build has no linker or image writers yet\n", tool);
  return 0;
}

}  // namespace

// Least form: the AArch64 shared-object writer; says it is not there.
int64_t SbinToSoArm64Least(const char*, const char*, const char*, const char*) {
  return NoLinker("SbinToSoArm64");
}

}  // namespace zav
