// The statement compiler: the walk of block nodes, jumps, loops, switch, try
// and catch.
#include "codegen/codegen.h"
