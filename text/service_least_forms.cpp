// Least forms of services that later subsystems own: the print hooks. Each
// keeps the results its callers here rely on; the owning subsystem
// replaces it.
#include "text/text.h"

extern "C" {

// Least form: the hook printf calls before formatting (the debugger's); empty.
void PrintHook() {}

// Least form: the print module's line end; writes "\n".
int64_t PrintLineEnd(int64_t) { return PrintfStdout("\n"); }

}  // extern "C"
