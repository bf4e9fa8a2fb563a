// Binary, assignment and unary operators, the conditional operator and
// short-circuit logic.
#include "codegen/codegen.h"
