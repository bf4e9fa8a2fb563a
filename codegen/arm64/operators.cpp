// ARM64 code of the generator: the instruction sequences of the operators.
#include "codegen/detail/target.h"
