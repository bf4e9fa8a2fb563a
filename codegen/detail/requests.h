// Private to codegen/: the request vocabulary of the assembler, which
// lives on codegen's lowest floor beside the back ends that use it
// (codegen/lowering/requests.h); the rooms keep including it from here.
#pragma once

#include "codegen/lowering/requests.h"
