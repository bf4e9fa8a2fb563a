// The compiler object: construction, the parse and compile phases, the error
// report and module compilation.
#include "codegen/codegen.h"
