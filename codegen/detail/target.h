// Private to codegen/: what the target files of x64/ and arm64/ share with
// the generator's roles. Each role calls its target's file of the same name.
#pragma once

#include "codegen/codegen.h"
