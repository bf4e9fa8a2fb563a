// x86-64 code of the generator: the emission primitives: register transfers,
// widening, tests and jumps.
#include "codegen/detail/target.h"
