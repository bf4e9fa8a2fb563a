// Calls of every kind, member access, function pointers and the binding of
// arguments to parameters.
#include "codegen/codegen.h"
