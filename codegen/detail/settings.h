// Private to codegen/: the readers of the code generator's environment
// switches.
//
// They are the only code of codegen/ that reads the environment; each switch
// is read when its step first needs it.
#pragma once

namespace zav {

// ZAV_EMITMAP: the path of the emit map to write, or null (none asked for).
const char* EnvEmitMapPath();
// D530_NOBSS: set (to anything) keeps large native variables in the
// ordinary variable space.
bool EnvNoBss();
// NATLAYOUTDBG: the name of the record whose inheritance-step offsets are
// traced on standard error, or null; read on every layout.
const char* EnvNatLayoutDbg();

}  // namespace zav
