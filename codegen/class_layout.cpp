// The layout of classes and structs in both output forms, inheritance and
// external variables.
#include "codegen/codegen.h"
