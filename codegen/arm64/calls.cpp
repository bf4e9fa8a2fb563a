// ARM64 code of the generator: the C ABI lowering of native calls and the
// inline atomic sequences.
#include "codegen/detail/target.h"
