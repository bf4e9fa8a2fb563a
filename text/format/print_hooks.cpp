// The print hooks of the print module, as its callers here rely on them.
#include "text/text.h"

extern "C" {

// The hook printf calls before formatting: empty, by design.
void PrintHook() {}

// The print module's line end: "\n" through PrintfStdout, whose result it
// gives; the argument has no effect.
int64_t PrintLineEnd(int64_t) { return PrintfStdout("\n"); }

}  // extern "C"
