// x86-64 code of the generator: the prologue, the epilogue and the calling
// convention of functions.
#include "codegen/detail/target.h"
