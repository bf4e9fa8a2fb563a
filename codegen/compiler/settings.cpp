// The code generator's environment switches: every name the folder reads and
// how its text is taken.
#include "codegen/compiler/settings.h"

#include "platform/platform.h"

namespace zav {

const char* EnvEmitMapPath() { return platform_secure_getenv("ZAV_EMITMAP"); }

bool EnvNoBss() { return platform_secure_getenv("D530_NOBSS") != nullptr; }

const char* EnvNatLayoutDbg() { return platform_secure_getenv("NATLAYOUTDBG"); }
bool EnvNoByValInc() { return platform_secure_getenv("ZAV_NO_BYVAL_INC") != nullptr; }

bool EnvVarandCensus() { return platform_secure_getenv("ZAV_VARAND_CENSUS") != nullptr; }

bool EnvNoDivNeg() { return platform_secure_getenv("ZAV_NO_DIVNEG") != nullptr; }

bool EnvNoAtomInline() { return platform_secure_getenv("ZAV_NO_ATOMINLINE") != nullptr; }

bool EnvNoSkip64() { return platform_secure_getenv("NAT_NOSKIP64") != nullptr; }

}  // namespace zav
