// Function compilation: frames, parameters, locals, returns and the release
// of temporaries.
#include "codegen/codegen.h"
