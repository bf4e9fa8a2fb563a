// ARM64 code of the generator: the operand forms: loads, stores and
// addresses.
#include "codegen/detail/target.h"
