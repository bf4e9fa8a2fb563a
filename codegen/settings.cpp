// The code generator's environment switches: every name the folder reads and
// how its text is taken.
#include "codegen/detail/settings.h"

#include "platform/platform.h"

namespace zav {

const char* EnvEmitMapPath() { return platform_secure_getenv("ZAV_EMITMAP"); }

bool EnvNoBss() { return platform_secure_getenv("D530_NOBSS") != nullptr; }

const char* EnvNatLayoutDbg() { return platform_secure_getenv("NATLAYOUTDBG"); }

}  // namespace zav
