// The compiler's print routine that the front end's handlers call.
#include "frontend/frontend.h"
#include "text/text.h"

namespace zav {

// The compiler's print routine for notes and warnings: the text unchanged
// on standard output, not counted as an error.
void CompilerPrint(const char* text) { PrintfStdout("%s", text != nullptr ? text : ""); }

}  // namespace zav
