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
// ZAV_NO_BYVAL_INC: set (to anything, the empty text included) leaves out
// the entry stub of object parameters received by value.
bool EnvNoByValInc();
// ZAV_VARAND_CENSUS: set (to anything) prints a census line for every
// variant condition compiled.
bool EnvVarandCensus();
// ZAV_NO_DIVNEG: set (to anything) leaves out the report of integer
// divisions by a negative number in the default form.
bool EnvNoDivNeg();
// ZAV_NO_ATOMINLINE: set (to anything, the empty text included) writes
// every atomic built-in as a call of its routine.
bool EnvNoAtomInline();
// NAT_NOSKIP64: set (to anything) keeps the native right-operand
// conversion between two 64-bit operands of one size, which is skipped
// otherwise.
bool EnvNoSkip64();

}  // namespace zav
