// Routines of later families that the front end's handlers call, in the
// least form those handlers need.
#include "frontend/frontend.h"
#include "text/text.h"

namespace zav {

// Least form: the compiler's print routine; standard output.
void CompilerPrint(const char* text) { PrintfStdout("%s", text != nullptr ? text : ""); }

}  // namespace zav
