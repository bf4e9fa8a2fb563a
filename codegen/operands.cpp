// Operand access: loading and storing variables, elements and members, and
// conversions between types.
#include "codegen/codegen.h"
