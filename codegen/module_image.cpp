// The module image: its header, function records, name entries, class tables,
// data section and initialisers.
#include "codegen/codegen.h"
