// Stand-ins for the parts of the x86-64 writer that a later piece brings.
#include "link/elfpe/detail/least_forms.h"

#include "platform/files.h"

namespace zav::elfpe {

// Least form: the AArch64 ELF executable writer; says it is not there.
int64_t SbinToElfArm64Least(const char*, const char*, const char*) {
  platform_fprintf(platform_stderr, "SbinToElf: this build has no AArch64 executable writer yet\n");
  return 0;
}

}  // namespace zav::elfpe
